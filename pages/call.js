// Incoming-call window: the caller, answer and decline. The program opens it
// with the query id, caller, video ("1"), lang, ring ("1": ring here, the
// page's own tone) and the labels "l_{key}"; a button hands the decision to
// the main window through "call_action".
(function () {
  'use strict';
  var query = new URLSearchParams(window.location.search);
  var $ = function (id) { return document.getElementById(id); };
  var callId = query.get('id') || '';
  var caller = query.get('caller') || '';
  var video = query.get('video') === '1';
  var lang = query.get('lang') || 'tr';
  var label = function (key, fallback) {
    var value = query.get('l_' + key);
    return value === null ? fallback : value;
  };

  document.documentElement.lang = lang;
  document.documentElement.dir = lang === 'ar' ? 'rtl' : 'ltr';
  var incoming = label('incoming', '');
  document.title = (incoming || 'Varnisk Hub') + ' \u2014 ' + caller;
  $('caller').textContent = caller;
  $('incoming').textContent = incoming;
  var first = Array.from(caller.trim())[0];
  $('avatar').textContent = first ? first.toUpperCase() : '?';
  $('answer').textContent = label('answer', 'Yanıtla');
  $('video').textContent = label('video', 'Görüntülü');
  $('decline').textContent = label('decline', 'Reddet');
  $('video').hidden = !video;

  var sent = false;
  function send(action) {
    if (sent) return;
    sent = true;
    ['answer', 'video', 'decline'].forEach(function (id) { $(id).disabled = true; });
    stopRinging();
    var api = window.__varnisk;
    if (!api || typeof api.invoke !== 'function') return;
    api.invoke('call_action', { callId: callId, action: action }).catch(function () {});
  }
  $('answer').addEventListener('click', function () { send('answer'); });
  $('video').addEventListener('click', function () { send('answer-video'); });
  $('decline').addEventListener('click', function () { send('decline'); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') send('decline');
    if (e.key === 'Enter') {
      e.preventDefault();  // Enter answers whichever button has the focus
      send('answer');
    }
  });
  $('answer').focus();

  // --- the ring: two pulses of 440 + 480 Hz a burst, a burst every 3 s, for at most 60 s ---
  var BURST_EVERY_MS = 3000;
  var RING_FOR_MS = 60000;
  var PULSE_STARTS = [0, 0.45];
  var audio = null;
  var bursts = null;
  var ringEnd = null;

  function pulse(at) {
    var gain = audio.createGain();
    gain.gain.setValueAtTime(0, at);
    gain.gain.linearRampToValueAtTime(0.18, at + 0.02);
    gain.gain.setValueAtTime(0.18, at + 0.35);
    gain.gain.linearRampToValueAtTime(0, at + 0.4);
    gain.connect(audio.destination);
    [440, 480].forEach(function (frequency) {
      var tone = audio.createOscillator();
      tone.frequency.value = frequency;
      tone.connect(gain);
      tone.start(at);
      tone.stop(at + 0.4);
    });
  }

  function burst() {
    try {
      var now = audio.currentTime;
      PULSE_STARTS.forEach(function (offset) { pulse(now + offset); });
    } catch (e) {
      stopRinging();
    }
  }

  function stopRinging() {
    if (bursts !== null) clearInterval(bursts);
    if (ringEnd !== null) clearTimeout(ringEnd);
    bursts = ringEnd = null;
    if (audio) {
      var closing = audio;
      audio = null;
      try { Promise.resolve(closing.close()).catch(function () {}); } catch (e) { /* already gone */ }
    }
  }

  function startRinging() {
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;  // silent: the notification's own sound remains
    try {
      audio = new Context();
      if (audio.state === 'suspended' && audio.resume) Promise.resolve(audio.resume()).catch(function () {});
    } catch (e) {
      audio = null;
      return;
    }
    // The end is set first, so a burst due at the same moment does not play.
    ringEnd = setTimeout(stopRinging, RING_FOR_MS);
    burst();
    bursts = setInterval(burst, BURST_EVERY_MS);
  }

  window.addEventListener('pagehide', stopRinging);
  if (query.get('ring') === '1') startRinging();
})();
