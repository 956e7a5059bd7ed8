'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

const QUERY = 'call.html?id=c-1&caller=+%C3%A7a%C4%9Fr%C4%B1+Ak&video=1&lang=en' +
  '&l_incoming=Incoming+call&l_answer=Answer&l_decline=Decline&l_video=Video';
const actions = async (p) => (await p.calls()).filter((c) => c.cmd === 'call_action').map((c) => c.args);

// A stand-in for Web Audio that records what the page plays.
function fakeAudio() {
  const audio = { contexts: 0, closed: 0, oscillators: [], gains: [] };
  window.__audio = audio;
  class Param {
    constructor(log) { this.log = log; }
    setValueAtTime(v, t) { this.log.push(['set', v, +t.toFixed(3)]); }
    linearRampToValueAtTime(v, t) { this.log.push(['ramp', v, +t.toFixed(3)]); }
  }
  window.AudioContext = class {
    constructor() { audio.contexts += 1; this.currentTime = 0; this.state = 'running'; this.destination = {}; }
    createGain() { const log = []; audio.gains.push(log); return { gain: new Param(log), connect() {} }; }
    createOscillator() {
      const o = { frequency: { value: 0 }, connect() {}, start(t) { o.start = +t.toFixed(3); }, stop(t) { o.stop = +t.toFixed(3); } };
      audio.oscillators.push(o);
      return o;
    }
    close() { audio.closed += 1; return Promise.resolve(); }
    resume() { return Promise.resolve(); }
  };
}

test('incoming-call page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('shows the caller and three buttons for a video call; Enter answers', async () => {
    const p = await browser.open(QUERY);
    assert.equal(await p.text('#caller'), ' çağrı Ak');
    assert.equal(await p.text('#avatar'), 'Ç');  // the first visible character
    assert.equal(await p.text('#incoming'), 'Incoming call');
    assert.equal(await p.page.title(), 'Incoming call — çağrı Ak');
    assert.deepEqual(await p.page.$$eval('.actions button:not([hidden])', (b) => b.map((x) => x.textContent)),
      ['Answer', 'Video', 'Decline']);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'answer');
    await p.page.keyboard.press('Enter');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'call_action'));
    assert.deepEqual(await actions(p), [{ callId: 'c-1', action: 'answer' }]);
    await p.page.keyboard.press('Escape');  // one decision per window
    assert.equal((await actions(p)).length, 1);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('an audio call has two buttons; Escape declines; the video button answers with video', async () => {
    const audio = await browser.open('call.html?id=a-2&caller=&video=0');
    assert.deepEqual(await audio.page.$$eval('.actions button:not([hidden])', (b) => b.map((x) => x.textContent)),
      ['Yanıtla', 'Reddet']);
    assert.equal(await audio.text('#avatar'), '?');
    assert.equal(await audio.page.title(), 'Varnisk Hub —');  // the browser trims the title
    assert.equal(await audio.page.evaluate(() => document.documentElement.lang), 'tr');
    await audio.page.keyboard.press('Escape');
    await audio.page.waitForFunction(() => window.__stub.calls.length > 0);
    assert.deepEqual(await actions(audio), [{ callId: 'a-2', action: 'decline' }]);
    await audio.close();

    const video = await browser.open(QUERY.replace('lang=en', 'lang=ar'), { answers: { call_action: [{ error: 'invalid' }] } });
    assert.equal(await video.page.evaluate(() => document.documentElement.dir), 'rtl');
    await video.page.click('#video');
    await video.page.waitForFunction(() => window.__stub.calls.length > 0);
    assert.deepEqual(await actions(video), [{ callId: 'c-1', action: 'answer-video' }]);
    assert.deepEqual(video.problems, []);  // the failed command is ignored
    await video.close();
  });

  await t.test('rings in bursts of two pulses every 3 s for 60 s', async () => {
    const p = await browser.open('call.html', { clock: true });
    await p.page.addInitScript(fakeAudio);
    await p.page.goto(browser.base + QUERY + '&ring=1');
    const audio = () => p.page.evaluate(() => ({
      contexts: window.__audio.contexts,
      closed: window.__audio.closed,
      bursts: window.__audio.oscillators.length / 4,
      first: window.__audio.oscillators.slice(0, 4).map((o) => [o.frequency.value, o.start, o.stop]),
      gain: window.__audio.gains[0],
    }));
    let a = await audio();
    assert.equal(a.contexts, 1);
    assert.equal(a.bursts, 1);  // at once
    assert.deepEqual(a.first, [[440, 0, 0.4], [480, 0, 0.4], [440, 0.45, 0.85], [480, 0.45, 0.85]]);
    assert.deepEqual(a.gain, [['set', 0, 0], ['ramp', 0.18, 0.02], ['set', 0.18, 0.35], ['ramp', 0, 0.4]]);
    await p.page.clock.runFor(2999);
    assert.equal((await audio()).bursts, 1);
    await p.page.clock.runFor(1);
    assert.equal((await audio()).bursts, 2);
    await p.page.clock.runFor(54000);  // 57 s
    assert.equal((await audio()).bursts, 20);
    await p.page.clock.runFor(3000);  // 60 s: the end comes first
    a = await audio();
    assert.equal(a.bursts, 20);
    assert.equal(a.closed, 1);
    await p.page.clock.runFor(9000);
    assert.equal((await audio()).bursts, 20);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('without ring=1, or when audio cannot start, the page stays silent', async () => {
    const p = await browser.open('call.html', { clock: true });
    await p.page.addInitScript(fakeAudio);
    await p.page.goto(browser.base + QUERY);
    assert.equal(await p.page.evaluate(() => window.__audio.contexts), 0);
    await p.close();

    const q = await browser.open('call.html');
    await q.page.addInitScript(() => { window.AudioContext = function () { throw new Error('no audio device'); }; });
    await q.page.goto(browser.base + QUERY + '&ring=1');
    assert.equal(await q.text('#answer'), 'Answer');
    assert.deepEqual(q.problems, []);
    await q.close();
  });

  await t.test('leaving the page stops the ring', async () => {
    const p = await browser.open('call.html', { clock: true });
    await p.page.addInitScript(fakeAudio);
    await p.page.goto(browser.base + QUERY + '&ring=1');
    await p.page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
    await p.page.clock.runFor(6000);
    assert.deepEqual(await p.page.evaluate(() => [window.__audio.closed, window.__audio.oscillators.length]), [1, 4]);
    await p.close();
  });
});
