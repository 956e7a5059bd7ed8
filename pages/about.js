// About page: program facts, the organisation's brand, the live update status
// and the buttons to check for updates and open the log folder.
(function () {
  'use strict';
  var L = window.VarniskLocal;
  var lang = L.lang;
  var $ = function (id) { return document.getElementById(id); };
  var updateButton = $('update');
  var statusLine = $('update-status');

  // Values (paths, addresses) keep their own direction inside a right-to-left page.
  function put(id, value) {
    var cell = $(id);
    var isolated = document.createElement('bdi');
    isolated.textContent = value === undefined || value === null || value === '' ? '—' : String(value);
    cell.textContent = '';
    cell.appendChild(isolated);
  }

  function showStatus(s) {
    if (!s) return;
    var line = L.updateText(lang, s);
    statusLine.textContent = line;
    statusLine.hidden = line === '';
    updateButton.disabled = L.updateBusy(s);
  }

  function showBrand(brand) {
    if (!brand) return;
    if (brand.name) {
      $('name').textContent = brand.name;
      document.title = brand.name;
    }
    if (brand.icon) {
      var logo = $('logo');
      logo.textContent = '';
      logo.classList.add('varnisk');
      var img = document.createElement('img');
      img.src = brand.icon;
      img.alt = '';
      logo.appendChild(img);
    }
  }

  function showAbout(about) {
    if (!about) return;
    var brand = about.brand || {};
    put('version', about.version);
    put('platform', about.platform ? about.platform + ' / ' + about.arch : '');
    put('channel', about.channel);
    put('server', brand.server);
    put('user', about.user);
    put('connection', about.connection ? L.msg(lang, 'state_' + about.connection) : '');
    put('data', about.data_dir);
    $('managed').hidden = !about.managed;
    updateButton.hidden = !about.self_update;
    if (about.self_update) showStatus(about.update);
    showBrand(brand);
  }

  function checkNow() {
    if (updateButton.disabled) return;
    showStatus({ phase: 'checking' });
    L.invoke('check_update', {}).then(function (answer) {
      showStatus(L.checkResultState(null, answer));
    }, function (rejection) {
      var state = L.checkResultState(rejection, undefined);
      if (state) {
        showStatus(state);
        return;
      }
      // Another check or installation runs; its events keep the line current.
      L.invoke('get_about', {}).then(function (about) {
        showStatus(about && about.update);
      }, function () {
        updateButton.disabled = false;
      });
    });
  }

  L.apply(lang);
  L.invoke('get_about', {}).then(showAbout, function () {});
  L.listen('varnisk://update', showStatus);
  updateButton.addEventListener('click', checkNow);
  $('logs').addEventListener('click', function () {
    L.invoke('open_log_folder', {}).catch(function () {});
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') window.close();
  });
})();
