// Checks of the shared catalogue's pure functions: node --test local.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const L = require('./local.js');

test('the four catalogues have the same 50 keys and none is empty', () => {
  const keys = Object.keys(L.LOCAL_MESSAGES.en).sort();
  assert.equal(keys.length, 50);
  for (const lang of ['tr', 'en', 'de', 'ar']) {
    assert.deepEqual(Object.keys(L.LOCAL_MESSAGES[lang]).sort(), keys, lang);
    for (const key of keys) assert.ok(L.LOCAL_MESSAGES[lang][key].length > 0, `${lang}.${key}`);
  }
});

test('localLang', () => {
  assert.equal(L.localLang(['ar-SA']), 'ar');
  assert.equal(L.localLang(['fr-FR', 'tr']), 'tr');
  assert.equal(L.localLang([]), 'en');
});

test('msg fills placeholders and falls back to English, then to the key', () => {
  assert.equal(L.msg('tr', 'retryIn', { n: 5 }), '5 sn sonra yeniden denenecek.');
  assert.equal(L.msg('xx', 'send'), 'Send');
  assert.equal(L.msg('tr', 'yok-anahtar'), 'yok-anahtar');
  assert.equal(L.msg('en', 'updAvailable', { version: '$& {n}' }), 'New version $& {n} is ready.');
});

test('loadErrorText: each cause in each language, an unknown cause as a failure of the network', () => {
  const causes = ['tls', 'certificate', 'refused', 'reset', 'timeout', 'dns', 'network'];
  for (const lang of ['tr', 'en', 'de', 'ar']) {
    const texts = causes.map((code) => L.loadErrorText(lang, code));
    assert.equal(new Set(texts).size, causes.length, `${lang}: one text per cause`);
    for (const [i, code] of causes.entries()) assert.equal(texts[i], L.LOCAL_MESSAGES[lang]['loadErr_' + code]);
    for (const odd of ['', 'toString', '__proto__', 'TLS', null]) {
      assert.equal(L.loadErrorText(lang, odd), L.LOCAL_MESSAGES[lang].loadErr_network, `${lang} ${odd}`);
    }
  }
  assert.equal(L.loadErrorText('xx', 'certificate'), L.LOCAL_MESSAGES.en.loadErr_certificate);
});

test('serverLabel drops "https://" and trailing slashes, keeps any other scheme', () => {
  const cases = [
    ['https://hub.example.org', 'hub.example.org'], ['HTTPS://Hub.example.org:8443/', 'Hub.example.org:8443'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'], ['hub.example.org', 'hub.example.org'], [null, ''], ['', ''],
  ];
  for (const [address, label] of cases) assert.equal(L.serverLabel(address), label, String(address));
});

test('wrapFocus sends Tab from the last control to the first and Shift+Tab from the first to the last', () => {
  const [a, b] = ['now', 'change'];
  const cases = [
    // controls, the focused element, backwards, where the focus goes (null: the browser's own step)
    [[a, b], b, false, a], [[a, b], a, true, b], [[a, b], a, false, null], [[a, b], b, true, null],
    [[a, b], 'body', false, a], [[a, b], 'body', true, b], [[a], a, false, a], [[a], a, true, a], [[], 'body', true, null],
  ];
  for (const [controls, active, backwards, expected] of cases) {
    assert.equal(L.wrapFocus(controls, active, backwards), expected, JSON.stringify([controls, active, backwards]));
  }
});

test('retryDelay', () => {
  assert.deepEqual([0, 1, 2, 3, 9, -1].map(L.retryDelay), [5, 10, 20, 30, 30, 5]);
});

test('cleanReply', () => {
  assert.equal(L.cleanReply('   '), null);
  assert.equal(L.cleanReply('  merhaba \n'), 'merhaba');
  assert.equal(L.cleanReply('a'.repeat(5000)).length, 4000);
});

test('updateText per phase and language', () => {
  const tr = (s) => L.updateText('tr', s);
  assert.equal(tr({ phase: 'checking' }), 'Denetleniyor…');
  assert.equal(tr({ phase: 'up_to_date' }), 'Varnisk Hub güncel.');
  assert.equal(tr({ phase: 'available', version: '1.0.8' }), 'Yeni sürüm 1.0.8 hazır.');
  assert.equal(tr({ phase: 'failed', reason: 'network' }), 'Güncelleme denetlenemedi. Sunucuya ulaşılamıyor.');
  assert.equal(tr({ phase: 'downloading', percent: 42 }), 'İndiriliyor… %42');
  assert.equal(tr({ phase: 'idle' }), '');
  assert.equal(tr(undefined), '');
  assert.equal(L.updateText('en', { phase: 'failed', reason: 'bilinmeyen' }),
    'Could not check for updates. Details are in the log folder.');
  assert.equal(L.updateText('en', { phase: 'failed', reason: 'toString' }),
    'Could not check for updates. Details are in the log folder.');
  assert.equal(L.updateText('en', { phase: 'downloading' }), 'Downloading…');
  assert.match(L.updateText('de', { phase: 'install_failed', reason: 'signature' }), /Paketsignatur/);
  assert.equal(L.updateText('en', { phase: 'available' }), 'New version  is ready.');
});

test('no language and no phase leaves a placeholder behind', () => {
  const phases = ['idle', 'checking', 'up_to_date', 'available', 'managed', 'failed', 'downloading', 'installing',
    'install_failed'];
  for (const lang of ['tr', 'en', 'de', 'ar']) {
    for (const phase of phases) {
      const text = L.updateText(lang, { phase, version: '2.0.0', percent: 7, reason: 'server' });
      assert.ok(!text.includes('{'), `${lang} ${phase}: ${text}`);
    }
  }
});

test('updateBusy', () => {
  for (const phase of ['checking', 'downloading', 'installing']) assert.equal(L.updateBusy({ phase }), true);
  assert.equal(L.updateBusy({ phase: 'failed' }), false);
  assert.equal(L.updateBusy(undefined), false);
});

test('checkResultState', () => {
  assert.deepEqual(L.checkResultState(undefined, undefined), { phase: 'up_to_date' });
  assert.deepEqual(L.checkResultState(null, null), { phase: 'up_to_date' });
  assert.deepEqual(L.checkResultState(null, { version: '1.0.8', notes: null }), { phase: 'available', version: '1.0.8' });
  assert.deepEqual(L.checkResultState('managed'), { phase: 'managed' });
  assert.deepEqual(L.checkResultState('network'), { phase: 'failed', reason: 'network' });
  assert.equal(L.checkResultState('busy'), null);
  assert.equal(L.checkResultState(new Error('busy')), null);
});

test('msg never answers with an inherited property', () => {
  assert.equal(L.msg('en', 'toString'), 'toString');
  assert.equal(L.msg('constructor', 'send'), 'Send');
});
