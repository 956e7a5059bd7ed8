// The secure browser's own controls over the page, in the top frame only: a
// small toolbar (back, forward, reload, address), the optional watermark and
// the idle lock. The program puts the configuration {"watermark", "timeoutMs",
// "lockUrl", "l"} in place of the placeholder below. Everything lives in a
// closed shadow root that page scripts can neither style nor reach.
(function (c) {
  'use strict';
  if (window.top !== window || window.__varniskSBm) return;
  window.__varniskSBm = 1;

  var FONT = 'system-ui,-apple-system,"Segoe UI",Roboto,sans-serif';

  function el(tag, css) {
    var node = document.createElement(tag);
    if (css) node.style.cssText = css;
    return node;
  }

  function watermarkLayer() {
    var layer = el('div', 'position:absolute;top:-50%;left:-50%;width:200%;height:200%;display:flex;' +
      'flex-wrap:wrap;row-gap:150px;column-gap:220px;align-content:center;justify-content:center;' +
      'transform:rotate(-30deg);font:500 14px ' + FONT + ';color:rgba(0,0,0,.09);' +
      'text-shadow:0 0 1px rgba(255,255,255,.12);white-space:nowrap;-webkit-user-select:none;user-select:none;' +
      'pointer-events:none;overflow:hidden');
    layer.setAttribute('aria-hidden', 'true');
    for (var i = 0; i < 120; i++) {
      var span = el('span');
      span.textContent = c.watermark;
      layer.appendChild(span);
    }
    return layer;
  }

  function button(symbol, label, action) {
    var b = el('button', 'width:26px;height:26px;border-radius:50%;border:0;padding:0;margin:0;cursor:pointer;' +
      'background:transparent;color:#fff;font:16px/26px ' + FONT + ';display:inline-flex;align-items:center;' +
      'justify-content:center');
    b.type = 'button';
    b.textContent = symbol;
    b.title = label;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', function (e) {
      e.stopPropagation();
      action();
    });
    return b;
  }

  function toolbar() {
    var bar = el('div', 'position:absolute;bottom:12px;inset-inline-end:12px;display:flex;align-items:center;' +
      'gap:4px;pointer-events:auto;background:rgba(32,33,36,.88);border-radius:18px;padding:4px 6px;' +
      'box-shadow:0 2px 8px rgba(0,0,0,.3);font:13px ' + FONT + ';color:#fff');
    var address = el('input', 'display:none;width:280px;max-width:50vw;color:#fff;background:rgba(255,255,255,.12);' +
      'border:0;outline:0;border-radius:12px;padding:3px 10px;font:13px ' + FONT);
    address.type = 'url';
    address.placeholder = c.l[3];
    address.setAttribute('aria-label', c.l[3]);
    address.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Enter') {
        var value = address.value.trim();
        if (!value) return;
        window.location.href = /^https?:\/\//i.test(value) ? value : 'https://' + value;
      } else if (e.key === 'Escape') {
        address.style.display = 'none';
      }
    });
    ['keyup', 'keypress'].forEach(function (type) {
      address.addEventListener(type, function (e) { e.stopPropagation(); });
    });
    bar.appendChild(button('\u2039', c.l[0], function () { history.back(); }));
    bar.appendChild(button('\u203A', c.l[1], function () { history.forward(); }));
    bar.appendChild(button('\u21BB', c.l[2], function () { location.reload(); }));
    bar.appendChild(button('\u2316', c.l[3], function () {
      if (address.style.display === 'none') {
        address.style.display = '';
        address.value = location.href;
        address.focus();
        address.select();
      } else {
        address.style.display = 'none';
      }
    }));
    bar.appendChild(address);
    return bar;
  }

  function build() {
    var host = document.createElement('varnisk-secure-browser');
    host.style.cssText = 'all:initial;position:fixed;inset:0;pointer-events:none;z-index:2147483647';
    var root = host.attachShadow({ mode: 'closed' });
    var mark = c.watermark ? watermarkLayer() : null;
    if (mark) root.appendChild(mark);
    root.appendChild(toolbar());
    var html = document.documentElement;
    html.appendChild(host);
    new MutationObserver(function () {
      if (host.parentNode !== document.documentElement && document.documentElement) {
        document.documentElement.appendChild(host);
      }
    }).observe(html, { childList: true });
    if (mark) {
      new MutationObserver(function () {
        if (root.firstChild !== mark) root.insertBefore(mark, root.firstChild);
      }).observe(root, { childList: true });
    }
  }

  if (document.body) {
    build();
  } else {
    document.addEventListener('DOMContentLoaded', build, { once: true });
  }

  if (c.timeoutMs > 0) {
    var last = Date.now();
    var touch = function () { last = Date.now(); };
    ['mousemove', 'mousedown', 'keydown', 'wheel', 'scroll', 'touchstart'].forEach(function (type) {
      window.addEventListener(type, touch, { capture: true, passive: true });
    });
    setInterval(function () {
      if (Date.now() - last > c.timeoutMs) location.replace(c.lockUrl);
    }, 15000);
  }
})(__CFG__);
