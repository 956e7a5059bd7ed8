// Share panel: the always-on-top toolbar of a running screen share. The page
// that opened it (the owner) pushes its state through the program; the panel
// draws it and hands each button back to the owner as a panel command. Every
// text is set as plain text. In a page it runs the panel; loaded as a module
// (the check script) it exports the pure functions.
(function (root) {
  'use strict';

  var REACTIONS = ['\u{1F44D}', '\u2764\uFE0F', '\u{1F44F}', '\u{1F602}', '\u{1F62E}', '\u{1F389}'];
  var PREFS_KEY = 'varnisk.sharePanel';
  var SIZE = { width: 560, widest: 720, collapsedWidth: 236, bar: 56, tray: 48, people: 84 };

  // The stored view preferences; anything unreadable counts as false.
  function readPrefs(text) {
    var prefs = { collapsed: false, people: false };
    try {
      var stored = JSON.parse(text);
      if (stored && typeof stored === 'object') {
        prefs.collapsed = stored.collapsed === true;
        prefs.people = stored.people === true;
      }
    } catch (e) {
      // unreadable: the defaults
    }
    return prefs;
  }

  // The window size a view asks for, in logical pixels. The expanded bar is 560
  // wide, wider (up to 720) when `needed`, the width its texts take whole, is more:
  // the labels come in the user's language and some languages take more room.
  function viewSize(view, needed) {
    if (view.collapsed) return { width: SIZE.collapsedWidth, height: SIZE.bar };
    var width = Math.min(SIZE.widest, Math.max(SIZE.width, Math.ceil(finite(needed) || 0)));
    return { width: width, height: SIZE.bar + (view.tray ? SIZE.tray : 0) + (view.people ? SIZE.people : 0) };
  }

  function acceptPayload(payload) {
    return !!payload && typeof payload === 'object' && !Array.isArray(payload) &&
      !!payload.state && typeof payload.state === 'object';
  }

  function finite(value) { return typeof value === 'number' && isFinite(value) ? value : null; }

  // The sharing time now: the time when sent plus what passed since on our clock.
  function elapsedMs(state, now) {
    var elapsed = finite(state && state.elapsedMs);
    var sentAt = finite(state && state.sentAt);
    return (elapsed === null ? 0 : elapsed) + (sentAt === null ? 0 : Math.max(0, now - sentAt));
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  // "05:09" below one hour, "1:05:09" from one hour on, "00:00" for nonsense.
  function formatElapsed(ms) {
    if (!(ms >= 0) || !isFinite(ms)) return '00:00';
    var seconds = Math.floor(ms / 1000);
    var hours = Math.floor(seconds / 3600);
    var minutes = Math.floor((seconds % 3600) / 60);
    var rest = seconds % 60;
    return hours > 0 ? hours + ':' + pad(minutes) + ':' + pad(rest) : pad(minutes) + ':' + pad(rest);
  }

  // "{name}" and "{n}" replaced by the values; a missing value by nothing.
  function fill(text, values) {
    return String(text == null ? '' : text).replace(/\{(name|n)\}/g, function (_, key) {
      var value = values && values[key];
      return value == null ? '' : String(value);
    });
  }

  function text(labels, key) {
    var value = labels && labels[key];
    return typeof value === 'string' ? value : '';
  }

  function count(value) {
    var n = finite(value);
    return n === null || n < 0 ? 0 : Math.floor(n);
  }

  function badgeText(unread) { return unread > 99 ? '99+' : String(unread); }

  // Microphone and camera: what the button says and how it looks.
  function deviceButton(state, labels, on, can, names) {
    var isOn = state[on] === true;
    var allowed = state[can] !== false;
    if (!allowed) return { label: text(labels, names.blocked), off: !isOn, disabled: true, pressed: !isOn };
    return { label: text(labels, isOn ? names.turnOff : names.turnOn), off: !isOn, disabled: false, pressed: !isOn };
  }

  function micButton(state, labels) {
    return deviceButton(state, labels, 'mic', 'canMic', { blocked: 'micBlocked', turnOff: 'micOff', turnOn: 'micOn' });
  }

  function camButton(state, labels) {
    return deviceButton(state, labels, 'cam', 'canCam', { blocked: 'camBlocked', turnOff: 'camOff', turnOn: 'camOn' });
  }

  function chatLabel(state, labels) {
    var unread = count(state.unread);
    return unread > 0 ? fill(text(labels, 'chatUnread'), { n: unread }) : text(labels, 'chat');
  }

  function speakerLine(state, labels) {
    return speakerParts(state, labels).join('');
  }

  // The speaker line as [before, name, after]: the name may be cut, the label's
  // own words never are.
  function speakerParts(state, labels) {
    var speaker = typeof state.speaker === 'string' ? state.speaker : '';
    if (!speaker) return [text(labels, 'quiet'), '', ''];
    var label = text(labels, 'speaking');
    var at = label.indexOf('{name}');
    if (at < 0) return [fill(label, { name: speaker }), '', ''];
    var rest = fill(label.slice(at + 6), { name: speaker });
    return [fill(label.slice(0, at), { name: speaker }), speaker, rest];
  }

  var exported = {
    REACTIONS: REACTIONS,
    readPrefs: readPrefs,
    viewSize: viewSize,
    acceptPayload: acceptPayload,
    elapsedMs: elapsedMs,
    formatElapsed: formatElapsed,
    fill: fill,
    badgeText: badgeText,
    micButton: micButton,
    camButton: camButton,
    chatLabel: chatLabel,
    speakerLine: speakerLine,
    speakerParts: speakerParts
  };

  if (typeof module === 'object' && module.exports && typeof window === 'undefined') {
    module.exports = exported;
    return;
  }

  // --- the page ---
  var doc = root.document;
  var icons = root.VarniskShareIcons;
  var bar = doc.getElementById('bar');
  var tray = doc.getElementById('tray');
  var people = doc.getElementById('people');
  var payload = null;
  var view = readStoredPrefs();
  view.tray = null;  // "react" or "leave" while a tray is open
  var timeText = null;
  var asked = null;  // the size asked for last

  function api() { return root.__varnisk; }

  function invoke(cmd, args) {
    var a = api();
    if (!a || typeof a.invoke !== 'function') return Promise.reject(new Error('no page API'));
    return a.invoke(cmd, args);
  }

  function readStoredPrefs() {
    try {
      return readPrefs(root.localStorage.getItem(PREFS_KEY));
    } catch (e) {
      return readPrefs(null);
    }
  }

  function storePrefs() {
    try {
      root.localStorage.setItem(PREFS_KEY, JSON.stringify({ collapsed: view.collapsed, people: view.people }));
    } catch (e) {
      // storage refused: the view still changes
    }
  }

  // The width the expanded bar's texts take whole (the speaker's name left out: a
  // long name is cut rather than widening the panel); 0 when nothing is drawn.
  function neededWidth() {
    if (!payload || view.collapsed) return 0;
    doc.body.classList.add('measuring');
    var width = bar.getBoundingClientRect().width;
    doc.body.classList.remove('measuring');
    var panel = doc.getElementById('panel');
    return width + panel.offsetWidth - panel.clientWidth;
  }

  // Asks for the view's size when it differs from what was asked last.
  function askSize() {
    var size = viewSize(view, neededWidth());
    if (asked && asked.width === size.width && asked.height === size.height) return;
    asked = size;
    invoke('share_panel_resize', { width: size.width, height: size.height }).catch(function () {});
  }

  function send(action, emoji) {
    invoke('share_panel_action', { action: action, emoji: emoji === undefined ? null : emoji }).catch(function () {});
  }

  function changeView(change) {
    change();
    storePrefs();
    render();
    askSize();
  }

  function element(tag, className, content) {
    var node = doc.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function button(id, iconName, label, onClick, options) {
    options = options || {};
    var node = element('button', 'round' + (options.className ? ' ' + options.className : ''));
    node.type = 'button';
    node.setAttribute('data-id', id);
    node.setAttribute('aria-label', label);
    node.title = label;
    if (options.pressed !== undefined) node.setAttribute('aria-pressed', options.pressed ? 'true' : 'false');
    if (options.disabled) node.disabled = true;
    if (iconName) node.appendChild(icons.icon(doc, iconName));
    if (options.text) {
      node.classList.add('wide');
      node.appendChild(element('span', 'label', options.text));
    }
    if (options.badge) node.appendChild(element('span', 'badge', options.badge));
    node.addEventListener('click', onClick);
    return node;
  }

  function statusBlock(state, labels) {
    var block = element('div', 'status');
    block.setAttribute('data-drag', '');
    block.title = text(labels, 'drag');
    block.appendChild(icons.icon(doc, 'grip'));
    block.appendChild(element('span', 'live'));
    var lines = element('div', 'lines');
    var first = element('div', 'line');
    timeText = element('span', 'time', formatElapsed(elapsedMs(state, Date.now())));
    if (!view.collapsed) {
      // The label gives way before the time does.
      first.appendChild(element('span', 'what', text(labels, 'sharing')));
      first.appendChild(element('span', 'dot-sep', '\u00A0\u00B7\u00A0'));
    }
    first.appendChild(timeText);
    lines.appendChild(first);
    if (!view.collapsed) {
      lines.appendChild(speakerNode(speakerParts(state, labels), 'line sub'));
      // Both forms of the line count in the width the bar asks for, so the panel
      // keeps its width when someone starts or stops speaking.
      lines.appendChild(speakerNode(speakerParts({ speaker: '' }, labels), 'probe'));
      lines.appendChild(speakerNode(speakerParts({ speaker: '?' }, labels), 'probe'));
    }
    block.appendChild(lines);
    block.addEventListener('mousedown', function (e) {
      if (e.button === 0) invoke('plugin:window|start_dragging').catch(function () {});
    });
    return block;
  }

  function speakerNode(parts, className) {
    var sub = element('div', className);
    if (className === 'probe') sub.setAttribute('aria-hidden', 'true');
    sub.appendChild(element('span', 'said', parts[0]));
    if (parts[1]) sub.appendChild(element('span', 'name', parts[1]));
    if (parts[2]) sub.appendChild(element('span', 'said', parts[2]));
    return sub;
  }

  function deviceNode(id, look, on, off, action) {
    return button(id, look.off ? off : on, look.label, function () { send(action); },
      { className: look.off ? 'off' : '', pressed: look.pressed, disabled: look.disabled });
  }

  function toolbar(state, labels) {
    bar.appendChild(statusBlock(state, labels));
    bar.appendChild(deviceNode('mic', micButton(state, labels), 'mic', 'micOff', 'toggle_mic'));
    if (view.collapsed) {
      bar.appendChild(button('stop', 'stop', text(labels, 'stop'), function () { send('stop_share'); }, { className: 'danger' }));
      bar.appendChild(button('expand', 'expand', text(labels, 'expand'), function () {
        changeView(function () { view.collapsed = false; view.tray = null; });
      }));
      return;
    }
    bar.appendChild(deviceNode('cam', camButton(state, labels), 'video', 'videoOff', 'toggle_cam'));
    var raised = state.hand === true;
    bar.appendChild(button('hand', raised ? 'handOn' : 'hand', text(labels, raised ? 'handDown' : 'handUp'),
      function () { send('toggle_hand'); }, { className: raised ? 'raised' : '', pressed: raised }));
    bar.appendChild(button('react', 'react', text(labels, 'react'), function () {
      changeView(function () { view.tray = view.tray === 'react' ? null : 'react'; });
    }, { className: view.tray === 'react' ? 'active' : '', pressed: view.tray === 'react' }));
    var unread = count(state.unread);
    bar.appendChild(button('chat', 'chat', chatLabel(state, labels), function () { send('open_chat'); },
      { badge: unread > 0 ? badgeText(unread) : '' }));
    bar.appendChild(button('people', 'people', text(labels, view.people ? 'peopleHide' : 'peopleShow'), function () {
      changeView(function () { view.people = !view.people; });
    }, { className: view.people ? 'active' : '', pressed: view.people }));
    bar.appendChild(button('focus', 'focus', text(labels, 'focus'), function () { send('focus'); }));
    // The words alone, always whole: the bar is narrow.
    bar.appendChild(button('stop', null, text(labels, 'stop'), function () { send('stop_share'); },
      { className: 'danger', text: text(labels, 'stop') }));
    bar.appendChild(button('leave', 'leave', text(labels, 'leave'), function () {
      changeView(function () { view.tray = view.tray === 'leave' ? null : 'leave'; });
    }, { className: 'danger' + (view.tray === 'leave' ? ' active' : ''), pressed: view.tray === 'leave' }));
    bar.appendChild(button('collapse', 'collapse', text(labels, 'collapse'), function () {
      changeView(function () { view.collapsed = true; view.tray = null; });
    }));
  }

  function reactionTray(state, labels) {
    tray.setAttribute('aria-label', text(labels, 'reactions'));
    if (state.canReact === false) {
      tray.appendChild(element('span', 'note', text(labels, 'reactOff')));
      return;
    }
    REACTIONS.forEach(function (emoji, i) {
      var name = text(labels, 'r' + i) || emoji;
      var node = element('button', 'emoji', emoji);
      node.type = 'button';
      node.setAttribute('data-id', 'r' + i);
      node.setAttribute('aria-label', name);
      node.title = name;
      node.addEventListener('click', function () { send('react', emoji); });
      tray.appendChild(node);
    });
  }

  function leaveTray(labels) {
    tray.appendChild(element('span', 'note', text(labels, 'leaveAsk')));
    var yes = element('button', 'pill danger', text(labels, 'leaveYes'));
    yes.type = 'button';
    yes.setAttribute('data-id', 'leave-yes');
    yes.addEventListener('click', function () { send('leave'); });
    var cancel = element('button', 'pill', text(labels, 'cancel'));
    cancel.type = 'button';
    cancel.setAttribute('data-id', 'leave-cancel');
    cancel.addEventListener('click', function () { changeView(function () { view.tray = null; }); });
    tray.appendChild(yes);
    tray.appendChild(cancel);
  }

  function peopleRow(state) {
    var list = Array.isArray(state.people) ? state.people : [];
    list.forEach(function (person) {
      if (!person || typeof person !== 'object') return;
      var tile = element('div', 'tile' + (person.speaking === true ? ' speaking' : ''));
      var initials = typeof person.initials === 'string' && person.initials ? person.initials : '?';
      tile.appendChild(element('span', 'initials', initials));
      tile.appendChild(element('span', 'name', typeof person.name === 'string' ? person.name : ''));
      people.appendChild(tile);
    });
  }

  function render() {
    var focused = doc.activeElement && doc.activeElement.getAttribute && doc.activeElement.getAttribute('data-id');
    bar.textContent = '';
    tray.textContent = '';
    people.textContent = '';
    timeText = null;
    if (!payload) return;
    var state = payload.state;
    var labels = payload.labels && typeof payload.labels === 'object' ? payload.labels : {};
    var lang = typeof payload.lang === 'string' && payload.lang ? payload.lang : 'tr';
    doc.documentElement.lang = lang;
    doc.documentElement.dir = payload.rtl === true ? 'rtl' : 'ltr';
    doc.title = text(labels, 'title') || 'Varnisk Hub';
    doc.body.classList.toggle('collapsed', view.collapsed);
    toolbar(state, labels);
    tray.hidden = view.collapsed || !view.tray;
    if (!tray.hidden) {
      if (view.tray === 'react') reactionTray(state, labels);
      else leaveTray(labels);
    }
    people.hidden = view.collapsed || !view.people;
    if (!people.hidden) peopleRow(state);
    if (focused) {
      var again = doc.querySelector('[data-id="' + focused + '"]');
      if (again) again.focus();
    }
  }

  function accept(next) {
    if (!acceptPayload(next)) return;
    payload = next;
    render();
    askSize();
  }

  setInterval(function () {
    if (!payload || !timeText) return;
    timeText.textContent = formatElapsed(elapsedMs(payload.state, Date.now()));
    askSize();  // from one hour on the time takes more room
  }, 1000);

  doc.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && view.tray) changeView(function () { view.tray = null; });
  });

  var a = api();
  if (a && typeof a.listen === 'function') {
    Promise.resolve(a.listen('varnisk://share-panel-state', accept)).catch(function () {});
  }
  invoke('share_panel_state').then(function (answer) {
    if (!payload) accept(answer);
  }, function () {}).then(askSize);
})(typeof window !== 'undefined' ? window : this);
