// The secure browser's information page: a site is blocked, access is being
// checked, the check failed, or the session was locked. The program opens it
// with the query keys "state", "host" and "reason"; it calls no command.
(function (root) {
  'use strict';

  var SB_MESSAGES = {
    tr: {
      blocked: 'Bu site engellendi',
      blockedBody: 'Kuruluşunuzun güvenli tarama politikası bu adrese erişime izin vermiyor.',
      gateway: 'Bu site yalnızca kurumsal ağ geçidi üzerinden açılabilir.',
      checking: 'Erişim denetleniyor…',
      unavailable: 'Erişim doğrulanamadı',
      unavailableBody: 'Varnisk Hub şu an yanıt vermiyor. Bağlantınızı denetleyip yeniden deneyin.',
      locked: 'Oturum kapandı',
      lockedBody: 'Hareketsizlik nedeniyle güvenli tarayıcı oturumu sona erdi.',
      back: 'Geri dön'
    },
    en: {
      blocked: 'This site is blocked',
      blockedBody: "Your organization's secure browsing policy does not allow access to this address.",
      gateway: 'This site can only be opened through the corporate gateway.',
      checking: 'Checking access…',
      unavailable: 'Access could not be verified',
      unavailableBody: 'Varnisk Hub is not responding. Check your connection and try again.',
      locked: 'Session ended',
      lockedBody: 'The secure browser session ended due to inactivity.',
      back: 'Go back'
    },
    de: {
      blocked: 'Diese Website ist gesperrt',
      blockedBody: 'Die Richtlinie Ihrer Organisation für sicheres Surfen erlaubt keinen Zugriff auf diese Adresse.',
      gateway: 'Diese Website kann nur über das Unternehmens-Gateway geöffnet werden.',
      checking: 'Zugriff wird geprüft…',
      unavailable: 'Zugriff konnte nicht geprüft werden',
      unavailableBody: 'Varnisk Hub antwortet nicht. Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.',
      locked: 'Sitzung beendet',
      lockedBody: 'Die Sitzung des sicheren Browsers wurde wegen Inaktivität beendet.',
      back: 'Zurück'
    },
    ar: {
      blocked: 'تم حظر هذا الموقع',
      blockedBody: 'لا تسمح سياسة التصفح الآمن في مؤسستك بالوصول إلى هذا العنوان.',
      gateway: 'لا يمكن فتح هذا الموقع إلا عبر بوابة المؤسسة.',
      checking: 'جارٍ التحقق من الوصول…',
      unavailable: 'تعذّر التحقق من الوصول',
      unavailableBody: 'لا يستجيب Varnisk Hub حاليًا. تحقّق من اتصالك وحاول مرة أخرى.',
      locked: 'انتهت الجلسة',
      lockedBody: 'انتهت جلسة المتصفح الآمن بسبب عدم النشاط.',
      back: 'رجوع'
    }
  };
  var HOST_LIMIT = 253;  // UTF-16 code units

  function sbLang(language) {
    var two = String(language || '').slice(0, 2).toLowerCase();
    return Object.prototype.hasOwnProperty.call(SB_MESSAGES, two) ? two : 'en';
  }

  // What the page shows for a query: the texts' keys, the spinner and the back button.
  function sbView(state, reason, historyLength) {
    switch (state) {
      case 'checking': return { title: 'checking', body: null, spinner: true, back: false };
      case 'unavailable': return { title: 'unavailable', body: 'unavailableBody', spinner: false, back: true };
      case 'locked': return { title: 'locked', body: 'lockedBody', spinner: false, back: false };
      default:
        return { title: 'blocked', body: reason === 'gateway_required' ? 'gateway' : 'blockedBody', spinner: false,
          back: historyLength >= 2 };
    }
  }

  if (typeof module === 'object' && module.exports) {
    module.exports = { SB_MESSAGES: SB_MESSAGES, sbLang: sbLang, sbView: sbView };
    return;
  }

  var doc = root.document;
  var query = new URLSearchParams(root.location.search);
  // The program's own language when it handed one to its pages, else the engine's.
  var lang = sbLang(typeof root.__varniskLanguage === 'string' ? root.__varniskLanguage : root.navigator.language);
  var texts = SB_MESSAGES[lang];
  var view = sbView(query.has('state') ? query.get('state') : 'blocked', query.get('reason') || '', root.history.length);
  var $ = function (id) { return doc.getElementById(id); };

  doc.documentElement.lang = lang;
  doc.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
  $('spinner').hidden = !view.spinner;
  $('title').textContent = texts[view.title];
  $('host').textContent = (query.get('host') || '').slice(0, HOST_LIMIT);
  $('body').textContent = view.body ? texts[view.body] : '';
  $('body').hidden = !view.body;
  $('back').textContent = texts.back;
  $('back').hidden = !view.back;
  $('back').addEventListener('click', function () { root.history.back(); });
  doc.title = texts[view.title];
})(this);
