// Checks of the connect page's pure functions: node --test connect.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { MESSAGES, pickLang, precheck, messageFor, wrapFocus } = require('./connect.js');

test('pickLang takes the first supported language, else English', () => {
  assert.equal(pickLang(['tr-TR', 'en']), 'tr');
  assert.equal(pickLang(['fr-FR', 'de-DE']), 'de');
  assert.equal(pickLang(['ja']), 'en');
  assert.equal(pickLang([]), 'en');
  assert.equal(pickLang(['AR-sa']), 'ar');
  assert.equal(pickLang([undefined]), 'en');
});

test('the four catalogues have the same thirteen keys, none empty', () => {
  const keys = Object.keys(MESSAGES.en).sort();
  assert.equal(keys.length, 13);
  for (const lang of ['tr', 'en', 'de', 'ar']) {
    assert.deepEqual(Object.keys(MESSAGES[lang]).sort(), keys, lang);
    for (const key of keys) assert.ok(MESSAGES[lang][key].length > 0, `${lang}.${key}`);
  }
});

test('precheck complains only about obvious faults', () => {
  const cases = [
    ['', 'empty'], ['   ', 'empty'], ['ftp://x', 'invalid'], ['two words', 'invalid'], ['hub.example.org', ''],
    ['https://hub.example.org', ''], ['http://hub.example.org', ''], ['HTTPS://hub.example.org', ''],
    ['  hub.example.org  ', ''], ['javascript://alert(1)', 'invalid'], ['hub.example.org/a b', 'invalid'],
    ['hub\texample', 'invalid'],
  ];
  for (const [input, expected] of cases) assert.equal(precheck(input), expected, JSON.stringify(input));
});

test('messageFor looks rejection codes up as keys, unknown codes read as invalid', () => {
  assert.equal(messageFor('de', 'unreachable'), MESSAGES.de.unreachable);
  assert.equal(messageFor('xx', 'no-such-code'), 'Invalid address.');
  assert.equal(messageFor('en', 'https-required'), 'A secure (HTTPS) connection is required.');
  assert.equal(messageFor('en', 'http 500: boom'), 'Invalid address.');
  assert.equal(messageFor('en', 'toString'), 'Invalid address.');
  for (const code of ['empty', 'invalid', 'https-required', 'unreachable', 'locked']) {
    assert.equal(messageFor('tr', code), MESSAGES.tr[code]);
  }
});

test('wrapFocus sends Tab from the last control to the first and Shift+Tab from the first to the last', () => {
  const [a, b, c] = ['field', 'connect', 'cancel'];
  const cases = [
    // controls, the focused element, backwards, where the focus goes (null: the browser's own step)
    [[a, b, c], c, false, a], [[a, b, c], a, true, c], [[a, b, c], a, false, null], [[a, b, c], b, true, null],
    [[a, b, c], 'body', false, a], [[a, b, c], 'body', true, c], [[b], b, false, b], [[b], b, true, b],
    [[], 'body', false, null],
  ];
  for (const [controls, active, backwards, expected] of cases) {
    assert.equal(wrapFocus(controls, active, backwards), expected, JSON.stringify([controls, active, backwards]));
  }
});
