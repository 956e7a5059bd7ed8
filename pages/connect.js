// Connect page: asks for the organisation's server address and hands it to
// the program. Carries its own texts; the pure functions are exported when
// the file is loaded as a module (Node's test runner).
(function (root) {
  'use strict';

  var MESSAGES = {
    tr: {
      title: "Varnisk Hub'a bağlan",
      intro: 'Kuruluşunuzun Varnisk Hub adresini girin. Yöneticiniz bu adresi size iletmiş olmalı.',
      server: 'Sunucu adresi',
      connect: 'Bağlan',
      connecting: 'Bağlanılıyor…',
      hint: 'HTTPS zorunludur. Adres kurumsal yönetimle önceden tanımlanmışsa bu ekran gösterilmez.',
      empty: 'Sunucu adresini girin.',
      invalid: 'Adres geçersiz.',
      'https-required': 'Güvenli bağlantı (HTTPS) zorunlu.',
      unreachable: 'Sunucuya ulaşılamadı. Adresi ve ağ bağlantınızı denetleyin.',
      locked: 'Sunucu adresi kuruluşunuz tarafından yönetiliyor.',
      version: 'Sürüm',
      cancel: 'Vazgeç'
    },
    en: {
      title: 'Connect to Varnisk Hub',
      intro: "Enter your organization's Varnisk Hub address. Your administrator should have sent it to you.",
      server: 'Server address',
      connect: 'Connect',
      connecting: 'Connecting…',
      hint: 'HTTPS is required. If the address is preset by your organization, this screen is skipped.',
      empty: 'Enter the server address.',
      invalid: 'Invalid address.',
      'https-required': 'A secure (HTTPS) connection is required.',
      unreachable: 'The server could not be reached. Check the address and your network.',
      locked: 'The server address is managed by your organization.',
      version: 'Version',
      cancel: 'Cancel'
    },
    de: {
      title: 'Mit Varnisk Hub verbinden',
      intro: 'Geben Sie die Varnisk-Hub-Adresse Ihrer Organisation ein. Ihre Administration sollte sie Ihnen geschickt haben.',
      server: 'Serveradresse',
      connect: 'Verbinden',
      connecting: 'Verbindung wird hergestellt…',
      hint: 'HTTPS ist erforderlich. Ist die Adresse von Ihrer Organisation vorgegeben, wird dieser Schritt übersprungen.',
      empty: 'Geben Sie die Serveradresse ein.',
      invalid: 'Ungültige Adresse.',
      'https-required': 'Eine sichere Verbindung (HTTPS) ist erforderlich.',
      unreachable: 'Der Server war nicht erreichbar. Prüfen Sie die Adresse und Ihre Netzwerkverbindung.',
      locked: 'Die Serveradresse wird von Ihrer Organisation verwaltet.',
      version: 'Version',
      cancel: 'Abbrechen'
    },
    ar: {
      title: 'الاتصال بـ Varnisk Hub',
      intro: 'أدخل عنوان Varnisk Hub الخاص بمؤسستك. من المفترض أن يكون المسؤول قد أرسله إليك.',
      server: 'عنوان الخادم',
      connect: 'اتصال',
      connecting: 'جارٍ الاتصال…',
      hint: 'يلزم اتصال HTTPS. إذا حدّدت مؤسستك العنوان مسبقًا، فلن تظهر هذه الشاشة.',
      empty: 'أدخل عنوان الخادم.',
      invalid: 'العنوان غير صالح.',
      'https-required': 'يلزم اتصال آمن (HTTPS).',
      unreachable: 'تعذّر الوصول إلى الخادم. تحقّق من العنوان ومن اتصالك بالشبكة.',
      locked: 'تدير مؤسستك عنوان الخادم.',
      version: 'الإصدار',
      cancel: 'إلغاء'
    }
  };

  function pickLang(tags) {
    var list = tags || [];
    for (var i = 0; i < list.length; i++) {
      var code = String(list[i] || '').slice(0, 2).toLowerCase();
      if (Object.prototype.hasOwnProperty.call(MESSAGES, code)) return code;
    }
    return 'en';
  }

  function precheck(value) {
    var text = String(value == null ? '' : value).trim();
    if (text === '') return 'empty';
    var scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(text);
    if (scheme && !/^https?$/i.test(scheme[1])) return 'invalid';
    if (/\s/.test(text)) return 'invalid';
    return '';
  }

  // Where Tab goes from `active` among the page's `controls` (in page order, only those that take
  // the focus): past the last one back to the first, before the first one to the last, so the focus
  // never leaves for nothing visible. Null: the browser's own order is right.
  function wrapFocus(controls, active, backwards) {
    if (controls.length === 0) return null;
    var at = controls.indexOf(active);
    if (at < 0) return backwards ? controls[controls.length - 1] : controls[0];
    if (!backwards && at === controls.length - 1) return controls[0];
    if (backwards && at === 0) return controls[controls.length - 1];
    return null;
  }

  function messageFor(lang, code) {
    var catalogue = Object.prototype.hasOwnProperty.call(MESSAGES, lang) ? MESSAGES[lang] : MESSAGES.en;
    return Object.prototype.hasOwnProperty.call(catalogue, code) ? catalogue[code] : catalogue.invalid;
  }

  if (typeof module === 'object' && module.exports && typeof window === 'undefined') {
    module.exports = { MESSAGES: MESSAGES, pickLang: pickLang, precheck: precheck, messageFor: messageFor,
      wrapFocus: wrapFocus };
    return;
  }

  var doc = root.document;
  var nav = root.navigator || {};
  // The program's own language when it handed one to its pages, else the engine's preferences.
  var lang = pickLang([root.__varniskLanguage].concat(nav.languages && nav.languages.length ? nav.languages
    : [nav.language]));
  var api = root.__varnisk;
  var hasApi = !!(api && typeof api.invoke === 'function');
  var form = doc.getElementById('connect');
  var field = doc.getElementById('server');
  var error = doc.getElementById('error');
  var submit = doc.getElementById('submit');
  var version = doc.getElementById('version');
  var cancel = doc.getElementById('cancel');

  function text(key) { return MESSAGES[lang][key]; }

  function applyLang() {
    doc.documentElement.lang = lang;
    doc.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
    var marked = doc.querySelectorAll('[data-i18n]');
    for (var i = 0; i < marked.length; i++) marked[i].textContent = text(marked[i].getAttribute('data-i18n'));
  }

  function addingAccount() {
    return /[?&]add=1(?:&|$)/.test(root.location.search);
  }

  function loadSettings() {
    if (!hasApi) return;
    api.invoke('get_settings', {}).then(function (settings) {
      if (!settings) return;
      if (settings.version) {
        version.textContent = text('version') + ' ' + settings.version;
        version.hidden = false;
      }
      if (settings.server && !addingAccount()) field.value = settings.server;
      // With an account there is somewhere to go back to.
      if (settings.server || (settings.accounts && settings.accounts.length > 0)) cancel.hidden = false;
      if (settings.locked) {
        field.disabled = true;
        error.textContent = text('locked');
      }
    }, function () {});
  }

  function onSubmit(event) {
    event.preventDefault();
    if (submit.disabled) return;
    var complaint = precheck(field.value);
    if (complaint) {
      error.textContent = messageFor(lang, complaint);
      return;
    }
    error.textContent = '';
    submit.disabled = true;
    // While the program takes the address there is no going back: it may already be switching.
    cancel.disabled = true;
    submit.textContent = text('connecting');
    var call = hasApi ? api.invoke('set_server', { url: field.value }) : Promise.reject('unreachable');
    call.then(function () {
      // The program moves the window to the server; stay busy until then.
    }, function (rejection) {
      var code = rejection && rejection.message !== undefined ? rejection.message : rejection;
      error.textContent = messageFor(lang, String(code));
      submit.disabled = false;
      cancel.disabled = false;
      submit.textContent = text('connect');
    });
  }

  // Back to where the window was (the application, the splash page); a window that began here
  // has nothing behind it and opens the server.
  function goBack() {
    if (cancel.hidden || cancel.disabled) return;
    if (root.history.length > 1) {
      root.history.back();
    } else {
      root.location.replace('splash.html');
    }
  }

  function focusable() {
    return [field, submit, cancel].filter(function (control) { return !control.hidden && !control.disabled; });
  }

  function onKey(event) {
    if (event.key === 'Escape') {
      goBack();
      return;
    }
    // WebKitGTK names Shift+Tab's key "Unidentified" (GTK's left tab); the key itself is the Tab key.
    if (event.key !== 'Tab' && event.code !== 'Tab') return;
    var next = wrapFocus(focusable(), doc.activeElement, event.shiftKey);
    if (!next) return;
    event.preventDefault();
    next.focus();
  }

  applyLang();
  form.addEventListener('submit', onSubmit);
  cancel.addEventListener('click', goBack);
  doc.addEventListener('keydown', onKey);
  loadSettings();
  field.focus();
})(typeof window !== 'undefined' ? window : this);
