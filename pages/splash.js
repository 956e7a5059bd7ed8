// Splash page: shows the cached brand and the server it opens, opens the
// server's web application and retries at growing intervals while the server
// cannot be reached; a server page that does not come within 20 s lets the user
// try again or change the server. With "?error=<cause>" it is the program's page in place of
// a server page that could not be loaded: it says why and waits for the user
// ("Try now", "Change server"); "&retry=<address>" (a window other than the
// main one) tries that address again instead.
(function () {
  'use strict';
  var L = window.VarniskLocal;
  var lang = L.lang;
  var $ = function (id) { return document.getElementById(id); };
  var logo = $('logo');
  var name = $('name');
  var spinner = $('spinner');
  var status = $('status');
  var retry = $('retry');
  var actions = $('actions');
  var serverLine = $('server');
  var query = new URLSearchParams(window.location.search);
  var loadError = query.get('error');
  var retryAddress = query.get('retry');
  var attempt = 0;
  var timer = null;
  // How long the server's page may take to come once the program loads it: a server that takes
  // the connection and never answers would otherwise hold the page on "Connecting…" for good.
  var SLOW_ANSWER_MS = 20000;

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function showBrand(brand) {
    if (!brand) return;
    if (typeof brand.server === 'string' && brand.server) {
      serverLine.textContent = L.serverLabel(brand.server);
      serverLine.hidden = false;
    }
    var title = typeof brand.name === 'string' ? brand.name : '';
    if (title) {
      name.textContent = title;
      document.title = title;
    }
    if (brand.icon) {
      logo.textContent = '';
      logo.classList.add('varnisk');
      var img = document.createElement('img');
      img.src = brand.icon;
      img.alt = '';
      logo.appendChild(img);
    } else if (title && title !== 'Varnisk Hub') {
      logo.classList.remove('varnisk');
      var initial = title.trim().charAt(0) || 'Varnisk Hub'.charAt(0);
      logo.textContent = initial.toUpperCase();
    }
  }

  function countdown(n) {
    retry.textContent = L.msg(lang, 'retryIn', { n: n });
    if (n <= 0) {
      tryOpen();
      return;
    }
    timer = setTimeout(function () {
      timer = null;
      countdown(n - 1);
    }, 1000);
  }

  function onFailure(rejection) {
    var code = rejection && rejection.message !== undefined ? rejection.message : rejection;
    spinner.hidden = true;
    actions.hidden = false;
    status.textContent = L.msg(lang, code === 'no-server' ? 'noServer' : 'unreachable');
    if (code === 'no-server') {
      window.location.replace('index.html');
      return;
    }
    var delay = L.retryDelay(attempt);
    attempt += 1;
    countdown(delay);
  }

  function tryOpen() {
    cancelTimer();
    spinner.hidden = false;
    actions.hidden = true;
    retry.textContent = '';
    status.textContent = L.msg(lang, 'connecting');
    L.invoke('open_hub', {}).then(waitForPage, onFailure);
  }

  // The program is loading the server's page, which replaces this one when it comes; until then
  // the user may try again or change the server.
  function waitForPage() {
    cancelTimer();
    timer = setTimeout(function () {
      timer = null;
      showLoadError('timeout');
    }, SLOW_ANSWER_MS);
  }

  // No automatic retry here: the address passed the reachability check, so what failed is
  // mostly the server's set-up (its TLS, its certificate), which trying again every few
  // seconds would not mend.
  function showLoadError(code) {
    cancelTimer();
    spinner.hidden = true;
    actions.hidden = false;
    retry.textContent = '';
    status.textContent = L.loadErrorText(lang, code);
  }

  function tryAgain() {
    if (retryAddress !== null) {
      if (/^https?:\/\//i.test(retryAddress)) window.location.replace(retryAddress);
      return;
    }
    attempt = 0;
    tryOpen();
  }

  L.apply(lang);
  // Changing the server is the main window's business.
  if (retryAddress !== null) $('change').hidden = true;
  L.invoke('get_brand', {}).then(showBrand, function () {});
  L.invoke('get_settings', {}).then(function (settings) {
    if (settings && settings.locked) $('change').hidden = true;
  }, function () {});
  $('now').addEventListener('click', tryAgain);
  if (loadError !== null) {
    showLoadError(loadError);
  } else {
    tryOpen();
  }
})();
