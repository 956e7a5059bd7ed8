// Restrictions of a secure-browser window, run in every frame before the
// page's own scripts: clipboard and selection, printing, file uploads. The
// program puts the configuration {"clipboard", "print", "uploads"} in place of
// the placeholder below.
(function (c) {
  'use strict';
  if (window.__varniskSBf) return;
  window.__varniskSBf = 1;

  function stop(e) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  function addCss(text) {
    var style = document.createElement('style');
    style.textContent = text;
    (document.head || document.documentElement).appendChild(style);
  }
  function whenReady(step) {
    if (document.documentElement) {
      step();
      return;
    }
    document.addEventListener('readystatechange', step, { once: true });
  }
  function isFileInput(target) {
    var el = target && target.closest ? target : target && target.parentElement;
    var input = el && el.closest ? el.closest('input') : null;
    return !!input && String(input.type).toLowerCase() === 'file';
  }
  function carriesFiles(e) {
    var types = e.dataTransfer && e.dataTransfer.types;
    return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
  }

  if (c.clipboard) {
    ['copy', 'cut', 'paste', 'contextmenu', 'dragstart'].forEach(function (type) {
      document.addEventListener(type, stop, true);
    });
    try {
      Object.defineProperty(navigator, 'clipboard', { get: function () { return undefined; }, configurable: true });
    } catch (e) { /* the page made it fixed; the events stay blocked */ }
    whenReady(function () {
      addCss('*{-webkit-user-select:none!important;user-select:none!important}' +
        'input,textarea,[contenteditable],[contenteditable] *{-webkit-user-select:text!important;user-select:text!important}');
    });
  }

  if (c.print) {
    window.print = function () {};
    document.addEventListener('keydown', function (e) {
      if ((e.key === 'p' || e.key === 'P') && (e.ctrlKey || e.metaKey)) stop(e);
    }, true);
    whenReady(function () {
      addCss('@media print{html,body{display:none!important}}');
    });
  }

  if (c.uploads) {
    document.addEventListener('click', function (e) {
      if (isFileInput(e.target)) stop(e);
    }, true);
    ['dragover', 'drop'].forEach(function (type) {
      document.addEventListener(type, function (e) {
        if (carriesFiles(e)) stop(e);
      }, true);
    });
    document.addEventListener('change', function (e) {
      if (!isFileInput(e.target)) return;
      try { e.target.value = ''; } catch (err) { /* read-only value */ }
      stop(e);
    }, true);
    var proto = window.HTMLInputElement && HTMLInputElement.prototype;
    if (proto && typeof proto.showPicker === 'function') {
      var showPicker = proto.showPicker;
      proto.showPicker = function () {
        if (String(this.type).toLowerCase() === 'file') return undefined;
        return showPicker.apply(this, arguments);
      };
    }
    try { window.showOpenFilePicker = undefined; } catch (e) { /* fixed by the page */ }
    try { window.showDirectoryPicker = undefined; } catch (e) { /* fixed by the page */ }
  }
})(__CFG__);
