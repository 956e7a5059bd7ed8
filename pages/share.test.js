// Checks of the share panel's pure functions: node --test share.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('./share.js');
const I = require('./share-icons.js');

test('the sharing time reads m:ss below an hour and h:mm:ss from one', () => {
  const cases = [[0, '00:00'], [309000, '05:09'], [3599999, '59:59'], [3600000, '1:00:00'], [3909000, '1:05:09'],
    [36000000 + 61000, '10:01:01'], [-1, '00:00'], [NaN, '00:00'], [Infinity, '00:00']];
  for (const [ms, shown] of cases) assert.equal(S.formatElapsed(ms), shown, String(ms));
});

test('the sharing time counts on from when the state was sent, never backwards', () => {
  assert.equal(S.elapsedMs({ elapsedMs: 1000, sentAt: 5000 }, 8000), 4000);
  assert.equal(S.elapsedMs({ elapsedMs: 1000, sentAt: 9000 }, 8000), 1000);  // the sender's clock is ahead
  assert.equal(S.elapsedMs({ elapsedMs: 1000 }, 8000), 1000);
  assert.equal(S.elapsedMs({ sentAt: 5000 }, 8000), 3000);
  assert.equal(S.elapsedMs({ elapsedMs: '7', sentAt: '1' }, 8000), 0);
});

test('each view asks for its own size; the expanded one widens for its texts, up to 720', () => {
  const cases = [
    [{ collapsed: true, people: true, tray: 'react' }, undefined, [236, 56]],
    [{ collapsed: false, people: false, tray: null }, undefined, [560, 56]],
    [{ collapsed: false, people: false, tray: 'leave' }, undefined, [560, 104]],
    [{ collapsed: false, people: true, tray: null }, undefined, [560, 140]],
    [{ collapsed: false, people: true, tray: 'react' }, undefined, [560, 188]],
    [{ collapsed: false, people: false, tray: null }, 412, [560, 56]],
    [{ collapsed: false, people: false, tray: null }, 627.2, [628, 56]],
    [{ collapsed: false, people: false, tray: 'leave' }, 900, [720, 104]],
    [{ collapsed: false, people: false, tray: null }, NaN, [560, 56]],
    [{ collapsed: true, people: false, tray: null }, 640, [236, 56]],
  ];
  for (const [view, needed, [width, height]] of cases) {
    assert.deepEqual(S.viewSize(view, needed), { width, height }, JSON.stringify([view, needed]));
  }
});

test('stored preferences: anything unreadable counts as false', () => {
  assert.deepEqual(S.readPrefs('{"collapsed":true,"people":true}'), { collapsed: true, people: true });
  assert.deepEqual(S.readPrefs('{"collapsed":"yes","people":1}'), { collapsed: false, people: false });
  for (const bad of [null, '', 'not json', '[]', '7']) assert.deepEqual(S.readPrefs(bad), { collapsed: false, people: false });
});

test('a payload is drawn only with an object "state"', () => {
  assert.equal(S.acceptPayload({ state: {} }), true);
  for (const bad of [null, 5, 'x', [], { state: 'on' }, { state: null }, {}]) assert.equal(S.acceptPayload(bad), false);
});

test('placeholders take the values, a missing one nothing', () => {
  assert.equal(S.fill('{name} speaks, {name}!', { name: 'Ayşe' }), 'Ayşe speaks, Ayşe!');
  assert.equal(S.fill('{n} unread', {}), ' unread');
  assert.equal(S.fill('{n} {x}', { n: '$&' }), '$& {x}');
  assert.equal(S.fill(undefined, {}), '');
});

test('microphone and camera buttons follow their state', () => {
  const labels = { micOn: 'Turn on', micOff: 'Turn off', micBlocked: 'Blocked', camOn: 'Cam on', camOff: 'Cam off', camBlocked: 'No cam' };
  assert.deepEqual(S.micButton({ mic: true }, labels), { label: 'Turn off', off: false, disabled: false, pressed: false });
  assert.deepEqual(S.micButton({ mic: false }, labels), { label: 'Turn on', off: true, disabled: false, pressed: true });
  assert.deepEqual(S.micButton({ mic: false, canMic: false }, labels), { label: 'Blocked', off: true, disabled: true, pressed: true });
  assert.deepEqual(S.camButton({ cam: true, canCam: true }, labels), { label: 'Cam off', off: false, disabled: false, pressed: false });
});

test('chat label, badge and speaker line', () => {
  const labels = { chat: 'Chat', chatUnread: 'Chat, {n} unread', speaking: '{name} is speaking', quiet: 'Nobody speaks' };
  assert.equal(S.chatLabel({ unread: 0 }, labels), 'Chat');
  assert.equal(S.chatLabel({ unread: 3 }, labels), 'Chat, 3 unread');
  assert.deepEqual([0, 5, 99, 100, 250].map(S.badgeText), ['0', '5', '99', '99+', '99+']);
  assert.equal(S.speakerLine({ speaker: 'Ali' }, labels), 'Ali is speaking');
  assert.equal(S.speakerLine({ speaker: '' }, labels), 'Nobody speaks');
  // The name apart from the label's own words, which are never cut.
  assert.deepEqual(S.speakerParts({ speaker: 'Ali' }, labels), ['', 'Ali', ' is speaking']);
  assert.deepEqual(S.speakerParts({ speaker: 'Ali' }, { speaking: 'Now: {name} ({n})' }), ['Now: ', 'Ali', ' ()']);
  assert.deepEqual(S.speakerParts({ speaker: 'Ali' }, { speaking: 'Someone speaks' }), ['Someone speaks', '', '']);
  assert.deepEqual(S.speakerParts({}, labels), ['Nobody speaks', '', '']);
});

test('six reactions in their order, and one drawing for each icon name', () => {
  assert.deepEqual(S.REACTIONS, ['👍', '❤️', '👏', '😂', '😮', '🎉']);
  const names = ['mic', 'micOff', 'video', 'videoOff', 'hand', 'handOn', 'react', 'chat', 'stop', 'leave', 'collapse',
    'expand', 'people', 'focus', 'speaker', 'grip'];
  assert.deepEqual(Object.keys(I.ICONS).sort(), names.slice().sort());
  for (const name of names) assert.match(I.ICONS[name], /^M[0-9.]/, name);
});
