// Remote-control banner: says who controls this desktop and stops it. The
// program opens it with the query lang, text (the warning line), stop (the
// button's label) and hotkey (the stop shortcut's label).
(function () {
  'use strict';
  var query = new URLSearchParams(window.location.search);
  var $ = function (id) { return document.getElementById(id); };
  var lang = query.get('lang') || 'tr';
  var text = query.get('text') || '';

  document.documentElement.lang = lang;
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
  document.title = text || 'Varnisk Hub';
  $('text').textContent = text;
  $('text').title = text;
  $('hotkey').textContent = query.get('hotkey') || '';
  var stop = query.get('stop');
  $('stop').textContent = stop === null ? 'Durdur' : stop;

  $('stop').addEventListener('click', function () {
    var api = window.__varnisk;
    if (!api || typeof api.invoke !== 'function') return;
    api.invoke('control_stop').catch(function () {});
  });
})();
