// Splash page: shows the cached brand, opens the server's web application and
// retries at growing intervals while the server cannot be reached.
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
  var attempt = 0;
  var timer = null;

  function cancelTimer() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function showBrand(brand) {
    if (!brand) return;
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
    L.invoke('open_hub', {}).then(function () {}, onFailure);
  }

  L.apply(lang);
  L.invoke('get_brand', {}).then(showBrand, function () {});
  L.invoke('get_settings', {}).then(function (settings) {
    if (settings && settings.locked) $('change').hidden = true;
  }, function () {});
  $('now').addEventListener('click', function () {
    attempt = 0;
    tryOpen();
  });
  tryOpen();
})();
