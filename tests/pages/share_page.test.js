'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

const NOW = Date.parse('2026-01-01T00:00:01Z');  // the harness's paused clock
const LABELS = {
  title: 'Screen sharing', drag: 'Move', sharing: 'Sharing', speaking: '{name} is speaking', quiet: 'Nobody is speaking',
  micOn: 'Unmute', micOff: 'Mute', micBlocked: 'Microphone blocked', camOn: 'Camera on', camOff: 'Camera off',
  camBlocked: 'Camera blocked', handUp: 'Raise hand', handDown: 'Lower hand', react: 'React', reactions: 'Reactions',
  reactOff: 'Reactions are off', r0: 'Like', r1: 'Love', r2: 'Applause', r3: 'Laugh', r4: 'Surprised', r5: 'Celebrate',
  chat: 'Chat', chatUnread: 'Chat, {n} unread', peopleShow: 'Show people', peopleHide: 'Hide people',
  focus: 'Open meeting', stop: 'Stop sharing', leave: 'Leave', leaveAsk: 'Leave the meeting?', leaveYes: 'Leave now',
  cancel: 'Cancel', expand: 'Expand', collapse: 'Collapse',
};
const STATE = {
  elapsedMs: 309000, sentAt: NOW, speaker: 'Ayşe', mic: true, canMic: true, cam: false, canCam: true, hand: false,
  unread: 120, canReact: true,
  people: [{ name: 'Ayşe Öz', initials: 'AÖ', speaking: true }, { name: 'Ali', speaking: false }],
};
const payload = (state = {}, extra = {}) => ({ state: { ...STATE, ...state }, labels: LABELS, lang: 'en', ...extra });

const sizes = async (p) => (await p.calls()).filter((c) => c.cmd === 'share_panel_resize').map((c) => [c.args.width, c.args.height]);
const actions = async (p) => (await p.calls()).filter((c) => c.cmd === 'share_panel_action').map((c) => c.args);
const names = (p, selector) => p.page.$$eval(selector, (nodes) => nodes.map((n) => n.getAttribute('aria-label') || n.textContent));

test('share panel page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());
  const open = (answers, options = {}) => browser.open('share.html', { clock: true, viewport: { width: 560, height: 188 },
    answers: { share_panel_state: [{ ok: payload() }], ...answers }, ...options });

  await t.test('draws the stored state, asks for its size and counts the sharing time', async () => {
    const p = await open();
    await p.page.waitForSelector('.status');
    assert.deepEqual(await sizes(p), [[560, 56]]);
    assert.equal(await p.page.title(), 'Screen sharing');
    assert.equal(await p.text('.status .line:not(.sub)'), 'Sharing\u00a0·\u00a005:09');
    assert.equal(await p.text('.status .line.sub'), 'Ayşe is speaking');
    assert.deepEqual(await names(p, '#bar button'), ['Mute', 'Camera on', 'Raise hand', 'React', 'Chat, 120 unread',
      'Show people', 'Open meeting', 'Stop sharing', 'Leave', 'Collapse']);
    assert.equal(await p.text('.badge'), '99+');
    assert.equal(await p.text('[data-id="stop"] .label'), 'Stop sharing');
    assert.equal(await p.page.getAttribute('[data-id="cam"]', 'class'), 'round off');
    await p.page.clock.runFor(61000);
    assert.equal(await p.text('.time'), '06:10');
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('buttons send panel actions; the reaction tray and the people row change the size', async () => {
    const p = await open();
    await p.page.waitForSelector('.status');
    await p.page.click('[data-id="mic"]');
    await p.page.click('[data-id="chat"]');
    await p.page.click('[data-id="react"]');
    assert.deepEqual(await names(p, '#tray button'), ['Like', 'Love', 'Applause', 'Laugh', 'Surprised', 'Celebrate']);
    await p.page.click('[data-id="r5"]');
    await p.page.click('[data-id="people"]');
    assert.deepEqual(await p.page.$$eval('.tile', (t) => t.map((x) => [x.className, x.textContent])),
      [['tile speaking', 'AÖAyşe Öz'], ['tile', '?Ali']]);
    await p.page.click('[data-id="collapse"]');
    assert.deepEqual(await names(p, '#bar button'), ['Mute', 'Stop sharing', 'Expand']);
    assert.equal(await p.text('.status .line'), '05:09');
    await p.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'share_panel_action').length === 3);
    assert.deepEqual(await actions(p), [{ action: 'toggle_mic', emoji: null }, { action: 'open_chat', emoji: null },
      { action: 'react', emoji: '🎉' }]);
    assert.deepEqual(await sizes(p), [[560, 56], [560, 104], [560, 188], [236, 56]]);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('varnisk.sharePanel')), '{"collapsed":true,"people":true}');

    // The view is remembered: a new panel starts collapsed.
    await p.page.reload();
    await p.page.waitForSelector('[data-id="expand"]');
    assert.deepEqual((await sizes(p)).slice(-1), [[236, 56]]);
    await p.close();
  });

  await t.test('leaving asks first; Escape closes a tray; focus stays on the button used', async () => {
    const p = await open();
    await p.page.waitForSelector('.status');
    await p.page.focus('[data-id="leave"]');
    await p.page.keyboard.press('Enter');
    assert.equal(await p.text('#tray .note'), 'Leave the meeting?');
    assert.equal(await p.page.evaluate(() => document.activeElement.getAttribute('data-id')), 'leave');
    await p.page.keyboard.press('Escape');
    assert.equal(await p.page.isHidden('#tray'), true);
    await p.page.click('[data-id="leave"]');
    await p.page.click('[data-id="leave-cancel"]');
    assert.equal(await p.page.isHidden('#tray'), true);
    await p.page.click('[data-id="leave"]');
    await p.page.click('[data-id="leave-yes"]');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'share_panel_action'));
    assert.deepEqual(await actions(p), [{ action: 'leave', emoji: null }]);
    await p.close();
  });

  await t.test('pushed states redraw; blocked devices, no reactions, a raised hand; right to left', async () => {
    const p = await open({ share_panel_state: [{ ok: null }] });
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'share_panel_resize'));
    assert.equal(await p.page.$$eval('#bar > *', (n) => n.length), 0);  // nothing drawn without a state
    await p.page.evaluate((next) => window.__varnisk.deliver('varnisk://share-panel-state', next),
      payload({ canMic: false, mic: false, hand: true, canReact: false, unread: 0, speaker: '' }, { lang: 'ar', rtl: true }));
    await p.page.evaluate(() => window.__varnisk.deliver('varnisk://share-panel-state', { state: 'broken' }));
    assert.equal(await p.page.evaluate(() => [document.documentElement.lang, document.documentElement.dir].join()), 'ar,rtl');
    assert.equal(await p.page.isDisabled('[data-id="mic"]'), true);
    assert.equal(await p.page.getAttribute('[data-id="mic"]', 'aria-label'), 'Microphone blocked');
    assert.equal(await p.page.getAttribute('[data-id="hand"]', 'class'), 'round raised');
    assert.equal(await p.page.getAttribute('[data-id="hand"]', 'aria-label'), 'Lower hand');
    assert.equal(await p.page.$('.badge'), null);
    assert.equal(await p.text('.status .line.sub'), 'Nobody is speaking');
    await p.page.click('[data-id="react"]');
    assert.equal(await p.text('#tray .note'), 'Reactions are off');
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('the status block drags the window; texts stay text', async () => {
    const p = await open({ share_panel_state: [{ ok: payload({ speaker: '<img src=x onerror=alert(1)>' },
      { labels: { ...LABELS, title: '<b>x</b>' } }) }] });
    await p.page.waitForSelector('.status');
    const box = await p.page.locator('.status').boundingBox();
    await p.page.mouse.move(box.x + 10, box.y + 10);
    await p.page.mouse.down();
    await p.page.mouse.up();
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:window|start_dragging'));
    assert.equal(await p.text('.status .line.sub'), '<img src=x onerror=alert(1)> is speaking');
    assert.equal(await p.page.$('img'), null);
    assert.equal(await p.page.title(), '<b>x</b>');
    await p.close();
  });
});
