// Quick-reply window: answers one notice. The program opens it with the query
// "key", "title", "body" and "lang"; the command "quick_reply" sends the text
// and closes the window.
(function () {
  'use strict';
  var L = window.VarniskLocal;
  var query = new URLSearchParams(window.location.search);
  var lang = ['tr', 'en', 'de', 'ar'].indexOf(query.get('lang')) >= 0 ? query.get('lang') : L.lang;
  var $ = function (id) { return document.getElementById(id); };
  var key = query.get('key') || '';
  var title = query.get('title') || '';
  var text = $('text');
  var send = $('send');
  var error = $('error');

  L.apply(lang);
  $('title').textContent = title;
  $('quote').textContent = query.get('body') || '';
  document.title = L.msg(lang, 'reply') + ' — ' + title;

  function submit() {
    if (send.disabled) return;
    var reply = L.cleanReply(text.value);
    if (reply === null) {
      error.textContent = L.msg(lang, 'empty');
      return;
    }
    error.textContent = '';
    send.disabled = true;
    L.invoke('quick_reply', { key: key, text: reply }).catch(function () {
      error.textContent = L.msg(lang, 'sendFailed');
      send.disabled = false;
    });
  }

  $('form').addEventListener('submit', function (e) {
    e.preventDefault();
    submit();
  });
  text.addEventListener('keydown', function (e) {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      submit();
    }
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') window.close();
  });
  $('cancel').addEventListener('click', function () { window.close(); });
  text.focus();
})();
