// Shared texts and page functions of the splash, about and quick-reply pages.
// In a page it defines the global VarniskLocal and keeps Tab among the page's
// controls; loaded as a module (Node's test runner) it exports the catalogue
// and the pure functions instead.
(function (root) {
  'use strict';

  var LOCAL_MESSAGES = {
    tr: {
      connecting: 'Bağlanılıyor…',
      unreachable: 'Sunucuya ulaşılamıyor.',
      retryIn: '{n} sn sonra yeniden denenecek.',
      retryNow: 'Şimdi dene',
      changeServer: 'Sunucuyu değiştir',
      noServer: 'Sunucu seçilmedi.',
      about: 'Hakkında',
      version: 'Sürüm',
      platform: 'Platform',
      channel: 'Güncelleme kanalı',
      server: 'Sunucu',
      user: 'Kullanıcı',
      connection: 'Bildirim bağlantısı',
      managed: 'Ayarlar kuruluşunuz tarafından yönetiliyor.',
      openLogs: 'Günlük klasörünü aç',
      checkUpdate: 'Güncellemeleri denetle',
      licenses: 'Açık kaynak bileşenlerin lisansları uygulamayla birlikte gelir.',
      dataDir: 'Veri klasörü',
      state_connected: 'Bağlı',
      state_connecting: 'Bağlanıyor',
      state_offline: 'Çevrim dışı — yeniden deneniyor',
      state_signed_out: 'Oturum kapalı',
      state_idle: 'Kapalı',
      reply: 'Yanıtla',
      send: 'Gönder',
      cancel: 'Vazgeç',
      replyHint: 'Enter gönderir, Shift+Enter yeni satır ekler.',
      sendFailed: 'Gönderilemedi. Yeniden deneyin.',
      empty: 'Yanıt boş olamaz.',
      loadErr_tls: 'Sunucuyla güvenli (HTTPS) bağlantı kurulamadı.',
      loadErr_certificate: 'Sunucunun güvenlik sertifikasına güvenilmiyor; bağlantı durduruldu.',
      loadErr_refused: 'Sunucu bağlantıyı reddetti.',
      loadErr_reset: 'Sunucuyla bağlantı kesildi.',
      loadErr_timeout: 'Sunucu zamanında yanıt vermedi.',
      loadErr_dns: 'Sunucunun adresi bulunamadı.',
      loadErr_network: 'Sunucunun sayfası yüklenemedi.',
      updChecking: 'Denetleniyor…',
      updCurrent: 'Varnisk Hub güncel.',
      updAvailable: 'Yeni sürüm {version} hazır.',
      updManaged: 'Güncellemeler kuruluşunuz tarafından yönetiliyor.',
      updFailed: 'Güncelleme denetlenemedi.',
      updInstallFailed: 'Güncelleme kurulamadı.',
      updErr_no_server: 'Önce oturum açın.',
      updErr_network: 'Sunucuya ulaşılamıyor.',
      updErr_server: 'Sunucu geçerli bir güncelleme yanıtı vermedi.',
      updErr_signature: 'Paket imzası doğrulanamadı.',
      updErr_other: 'Ayrıntılar günlük klasöründe.',
      updDownloading: 'İndiriliyor…',
      updDownloadingPct: 'İndiriliyor… %{n}',
      updInstalling: 'Kuruluyor; uygulama yeniden başlayacak…'
    },
    en: {
      connecting: 'Connecting…',
      unreachable: 'The server cannot be reached.',
      retryIn: 'Retrying in {n} s.',
      retryNow: 'Try now',
      changeServer: 'Change server',
      noServer: 'No server selected.',
      about: 'About',
      version: 'Version',
      platform: 'Platform',
      channel: 'Update channel',
      server: 'Server',
      user: 'User',
      connection: 'Notification connection',
      managed: 'Settings are managed by your organization.',
      openLogs: 'Open log folder',
      checkUpdate: 'Check for updates',
      licenses: 'Licences of the open-source components ship with the app.',
      dataDir: 'Data folder',
      state_connected: 'Connected',
      state_connecting: 'Connecting',
      state_offline: 'Offline — retrying',
      state_signed_out: 'Signed out',
      state_idle: 'Off',
      reply: 'Reply',
      send: 'Send',
      cancel: 'Cancel',
      replyHint: 'Enter sends, Shift+Enter adds a line.',
      sendFailed: 'Could not send. Try again.',
      empty: 'The reply cannot be empty.',
      loadErr_tls: 'No secure (HTTPS) connection to the server could be made.',
      loadErr_certificate: "The server's security certificate is not trusted, so the connection was stopped.",
      loadErr_refused: 'The server refused the connection.',
      loadErr_reset: 'The connection to the server was cut off.',
      loadErr_timeout: 'The server did not answer in time.',
      loadErr_dns: "The server's address could not be found.",
      loadErr_network: "The server's page could not be loaded.",
      updChecking: 'Checking…',
      updCurrent: 'Varnisk Hub is up to date.',
      updAvailable: 'New version {version} is ready.',
      updManaged: 'Updates are managed by your organization.',
      updFailed: 'Could not check for updates.',
      updInstallFailed: 'The update could not be installed.',
      updErr_no_server: 'Sign in first.',
      updErr_network: 'The server cannot be reached.',
      updErr_server: 'The server did not return a valid update response.',
      updErr_signature: 'The package signature could not be verified.',
      updErr_other: 'Details are in the log folder.',
      updDownloading: 'Downloading…',
      updDownloadingPct: 'Downloading… {n}%',
      updInstalling: 'Installing; the app will restart…'
    },
    de: {
      connecting: 'Verbindung wird hergestellt…',
      unreachable: 'Der Server ist nicht erreichbar.',
      retryIn: 'Neuer Versuch in {n} s.',
      retryNow: 'Jetzt versuchen',
      changeServer: 'Server ändern',
      noServer: 'Kein Server ausgewählt.',
      about: 'Info',
      version: 'Version',
      platform: 'Plattform',
      channel: 'Update-Kanal',
      server: 'Server',
      user: 'Benutzer',
      connection: 'Benachrichtigungsverbindung',
      managed: 'Die Einstellungen werden von Ihrer Organisation verwaltet.',
      openLogs: 'Protokollordner öffnen',
      checkUpdate: 'Nach Updates suchen',
      licenses: 'Die Lizenzen der Open-Source-Komponenten liegen der App bei.',
      dataDir: 'Datenordner',
      state_connected: 'Verbunden',
      state_connecting: 'Verbindung wird hergestellt',
      state_offline: 'Offline — neuer Versuch läuft',
      state_signed_out: 'Abgemeldet',
      state_idle: 'Aus',
      reply: 'Antworten',
      send: 'Senden',
      cancel: 'Abbrechen',
      replyHint: 'Enter sendet, Umschalt+Enter fügt eine Zeile ein.',
      sendFailed: 'Senden fehlgeschlagen. Bitte erneut versuchen.',
      empty: 'Die Antwort darf nicht leer sein.',
      loadErr_tls: 'Es konnte keine sichere Verbindung (HTTPS) zum Server hergestellt werden.',
      loadErr_certificate: 'Dem Sicherheitszertifikat des Servers wird nicht vertraut; die Verbindung wurde abgebrochen.',
      loadErr_refused: 'Der Server hat die Verbindung abgelehnt.',
      loadErr_reset: 'Die Verbindung zum Server wurde unterbrochen.',
      loadErr_timeout: 'Der Server hat nicht rechtzeitig geantwortet.',
      loadErr_dns: 'Die Adresse des Servers wurde nicht gefunden.',
      loadErr_network: 'Die Seite des Servers konnte nicht geladen werden.',
      updChecking: 'Wird geprüft…',
      updCurrent: 'Varnisk Hub ist aktuell.',
      updAvailable: 'Neue Version {version} ist bereit.',
      updManaged: 'Updates werden von Ihrer Organisation verwaltet.',
      updFailed: 'Suche nach Updates fehlgeschlagen.',
      updInstallFailed: 'Das Update konnte nicht installiert werden.',
      updErr_no_server: 'Bitte zuerst anmelden.',
      updErr_network: 'Der Server ist nicht erreichbar.',
      updErr_server: 'Der Server hat keine gültige Update-Antwort geliefert.',
      updErr_signature: 'Die Paketsignatur konnte nicht überprüft werden.',
      updErr_other: 'Einzelheiten stehen im Protokollordner.',
      updDownloading: 'Wird heruntergeladen…',
      updDownloadingPct: 'Wird heruntergeladen… {n} %',
      updInstalling: 'Wird installiert; die App startet neu…'
    },
    ar: {
      connecting: 'جارٍ الاتصال…',
      unreachable: 'تعذّر الوصول إلى الخادم.',
      retryIn: 'إعادة المحاولة بعد {n} ث.',
      retryNow: 'حاول الآن',
      changeServer: 'تغيير الخادم',
      noServer: 'لم يتم اختيار خادم.',
      about: 'حول',
      version: 'الإصدار',
      platform: 'النظام',
      channel: 'قناة التحديث',
      server: 'الخادم',
      user: 'المستخدم',
      connection: 'اتصال الإشعارات',
      managed: 'تدير مؤسستك هذه الإعدادات.',
      openLogs: 'فتح مجلد السجلات',
      checkUpdate: 'التحقق من التحديثات',
      licenses: 'تُرفق تراخيص المكونات مفتوحة المصدر مع التطبيق.',
      dataDir: 'مجلد البيانات',
      state_connected: 'متصل',
      state_connecting: 'جارٍ الاتصال',
      state_offline: 'غير متصل — تجري إعادة المحاولة',
      state_signed_out: 'تم تسجيل الخروج',
      state_idle: 'متوقف',
      reply: 'رد',
      send: 'إرسال',
      cancel: 'إلغاء',
      replyHint: 'Enter للإرسال، وShift+Enter لسطر جديد.',
      sendFailed: 'تعذّر الإرسال. حاول مرة أخرى.',
      empty: 'لا يمكن أن يكون الرد فارغًا.',
      loadErr_tls: 'تعذّر إنشاء اتصال آمن (HTTPS) بالخادم.',
      loadErr_certificate: 'شهادة الأمان الخاصة بالخادم غير موثوقة، لذا أُوقف الاتصال.',
      loadErr_refused: 'رفض الخادم الاتصال.',
      loadErr_reset: 'انقطع الاتصال بالخادم.',
      loadErr_timeout: 'لم يستجب الخادم في الوقت المحدد.',
      loadErr_dns: 'تعذّر العثور على عنوان الخادم.',
      loadErr_network: 'تعذّر تحميل صفحة الخادم.',
      updChecking: 'جارٍ التحقق…',
      updCurrent: 'Varnisk Hub محدَّث.',
      updAvailable: 'الإصدار الجديد {version} جاهز.',
      updManaged: 'تدير مؤسستك التحديثات.',
      updFailed: 'تعذّر التحقق من التحديثات.',
      updInstallFailed: 'تعذّر تثبيت التحديث.',
      updErr_no_server: 'سجّل الدخول أولًا.',
      updErr_network: 'تعذّر الوصول إلى الخادم.',
      updErr_server: 'لم يُرجع الخادم ردًّا صالحًا للتحديث.',
      updErr_signature: 'تعذّر التحقق من توقيع الحزمة.',
      updErr_other: 'التفاصيل في مجلد السجلات.',
      updDownloading: 'جارٍ التنزيل…',
      updDownloadingPct: 'جارٍ التنزيل… {n}٪',
      updInstalling: 'جارٍ التثبيت؛ سيُعاد تشغيل التطبيق…'
    }
  };

  // The page API's own failure when it is missing; no command answers this.
  var NO_API = 'no-page-api';

  function localLang(tags) {
    var list = tags || [];
    for (var i = 0; i < list.length; i++) {
      var code = String(list[i] || '').slice(0, 2).toLowerCase();
      if (Object.prototype.hasOwnProperty.call(LOCAL_MESSAGES, code)) return code;
    }
    return 'en';
  }

  // The pages' language: the program's own choice when it handed one over (the language of its
  // window titles, tray and notices), else the first of the engine's preferred languages we speak.
  function pageLang(programLanguage, tags) {
    return localLang([programLanguage].concat(tags || []));
  }

  function msg(lang, key, vars) {
    var own = function (o, k) { return Object.prototype.hasOwnProperty.call(o, k); };
    var catalogue = own(LOCAL_MESSAGES, lang) ? LOCAL_MESSAGES[lang] : LOCAL_MESSAGES.en;
    var text = own(catalogue, key) ? catalogue[key] : own(LOCAL_MESSAGES.en, key) ? LOCAL_MESSAGES.en[key] : String(key);
    if (vars) {
      Object.keys(vars).forEach(function (k) {
        // A function keeps "$&" and friends in the value literal.
        text = text.replace('{' + k + '}', function () { return String(vars[k]); });
      });
    }
    return text;
  }

  function retryDelay(attempt) {
    return Math.min(30, 5 * Math.pow(2, Math.max(0, attempt)));
  }

  function cleanReply(text) {
    var trimmed = String(text == null ? '' : text).trim();
    return trimmed === '' ? null : trimmed.slice(0, 4000);
  }

  function reasonText(lang, reason) {
    var key = 'updErr_' + reason;
    return msg(lang, Object.prototype.hasOwnProperty.call(LOCAL_MESSAGES.en, key) ? key : 'updErr_other');
  }

  // The splash page's text for a server page that could not be loaded; an unknown cause reads as a
  // failure of the network.
  function loadErrorText(lang, code) {
    var key = 'loadErr_' + code;
    return msg(lang, Object.prototype.hasOwnProperty.call(LOCAL_MESSAGES.en, key) ? key : 'loadErr_network');
  }

  // A server address as the pages name it: without "https://", the usual case; any other scheme stays.
  function serverLabel(address) {
    var text = String(address == null ? '' : address).replace(/\/+$/, '');
    return /^https:\/\//i.test(text) ? text.slice('https://'.length) : text;
  }

  // Where Tab goes from `active` among the page's `controls` (in page order, only those that take
  // the focus): past the last one back to the first, before the first one to the last, so the focus
  // never leaves for nothing visible. Null: the browser's own step is right.
  function wrapFocus(controls, active, backwards) {
    if (controls.length === 0) return null;
    var at = controls.indexOf(active);
    if (at < 0) return backwards ? controls[controls.length - 1] : controls[0];
    if (!backwards && at === controls.length - 1) return controls[0];
    if (backwards && at === 0) return controls[controls.length - 1];
    return null;
  }

  function updateText(lang, s) {
    if (!s || !s.phase) return '';
    switch (s.phase) {
      case 'checking': return msg(lang, 'updChecking');
      case 'up_to_date': return msg(lang, 'updCurrent');
      case 'available': return msg(lang, 'updAvailable', { version: s.version == null ? '' : s.version });
      case 'managed': return msg(lang, 'updManaged');
      case 'failed': return msg(lang, 'updFailed') + ' ' + reasonText(lang, s.reason);
      case 'downloading':
        return typeof s.percent === 'number' ? msg(lang, 'updDownloadingPct', { n: s.percent }) : msg(lang, 'updDownloading');
      case 'installing': return msg(lang, 'updInstalling');
      case 'install_failed': return msg(lang, 'updInstallFailed') + ' ' + reasonText(lang, s.reason);
      default: return '';
    }
  }

  function updateBusy(s) {
    return !!s && (s.phase === 'checking' || s.phase === 'downloading' || s.phase === 'installing');
  }

  function checkResultState(err, value) {
    if (err !== undefined && err !== null) {
      var text = String(err && err.message !== undefined ? err.message : err);
      if (text === 'busy') return null;
      if (text === 'managed') return { phase: 'managed' };
      return { phase: 'failed', reason: text };
    }
    if (value && value.version) return { phase: 'available', version: value.version };
    return { phase: 'up_to_date' };
  }

  var exported = {
    LOCAL_MESSAGES: LOCAL_MESSAGES,
    localLang: localLang,
    pageLang: pageLang,
    msg: msg,
    retryDelay: retryDelay,
    cleanReply: cleanReply,
    updateText: updateText,
    updateBusy: updateBusy,
    checkResultState: checkResultState,
    loadErrorText: loadErrorText,
    serverLabel: serverLabel,
    wrapFocus: wrapFocus
  };

  if (typeof module === 'object' && module.exports && typeof window === 'undefined') {
    module.exports = exported;
    return;
  }

  function pageApi() {
    return root.__varnisk;
  }

  function invoke(cmd, args) {
    var api = pageApi();
    if (!api || typeof api.invoke !== 'function') return Promise.reject(new Error(NO_API));
    return api.invoke(cmd, args);
  }

  function listen(event, cb) {
    var api = pageApi();
    if (!api || typeof api.listen !== 'function') return;
    try {
      Promise.resolve(api.listen(event, function (payload) { cb(payload); })).catch(function () {});
    } catch (e) {
      // a failing subscription leaves the page as it is
    }
  }

  // The page's controls that take the focus now (shown, enabled, in the Tab order), in page order.
  function focusableControls(doc) {
    var all = doc.querySelectorAll('a[href], button, input, select, textarea, [tabindex]');
    return Array.prototype.filter.call(all, function (el) {
      return !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0;
    });
  }

  // Tab and Shift+Tab go round the page's controls; with none shown, the focus stays.
  function keepTabInside(doc) {
    doc.addEventListener('keydown', function (event) {
      // WebKitGTK names Shift+Tab's key "Unidentified" (GTK's left tab); the key itself is the Tab key.
      if (event.key !== 'Tab' && event.code !== 'Tab') return;
      var controls = focusableControls(doc);
      var next = controls.length === 0 ? doc.activeElement : wrapFocus(controls, doc.activeElement, event.shiftKey);
      if (!next) return;
      event.preventDefault();
      if (next.focus) next.focus();
    });
  }

  function apply(lang) {
    document.documentElement.lang = lang;
    document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
    var marked = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < marked.length; i++) marked[i].textContent = msg(lang, marked[i].getAttribute('data-i18n'));
  }

  var nav = root.navigator || {};
  root.VarniskLocal = {
    lang: pageLang(root.__varniskLanguage, nav.languages && nav.languages.length ? nav.languages : [nav.language]),
    msg: msg,
    retryDelay: retryDelay,
    cleanReply: cleanReply,
    updateText: updateText,
    updateBusy: updateBusy,
    checkResultState: checkResultState,
    loadErrorText: loadErrorText,
    serverLabel: serverLabel,
    invoke: invoke,
    listen: listen,
    apply: apply
  };
  keepTabInside(document);
})(typeof window !== 'undefined' ? window : this);
