'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

test('page API script', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());
  // The connect page subscribes to nothing, so the scripted listen answers are ours.
  const p = await browser.open('index.html', {
    answers: {
      echo: [{ ok: { a: [1, 'ü'] } }],
      refused: [{ error: 'Command refused not allowed by ACL' }],
      'plugin:event|listen': [{ error: 'Command plugin:event|listen not allowed by ACL' }, { ok: null }],
    },
  });
  t.after(() => p.close());

  await t.test('invoke resolves with the answer and rejects with the error text', async () => {
    const outcome = await p.page.evaluate(async () => {
      const answer = await window.__varnisk.invoke('echo', { x: 1 });
      const refused = await window.__varnisk.invoke('refused').catch((e) => e);
      return { answer, refused, request: window.__stub.calls.find((c) => c.cmd === 'echo') };
    });
    assert.deepEqual(outcome.answer, { a: [1, 'ü'] });
    assert.equal(outcome.refused, 'Command refused not allowed by ACL');
    assert.deepEqual(outcome.request, { cmd: 'echo', args: { x: 1 } });
  });

  await t.test('a handler hears events only after the program admitted the subscription', async () => {
    const heard = await p.page.evaluate(async () => {
      const seen = [];
      const first = await window.__varnisk.listen('varnisk://x', (v) => seen.push(['first', v])).catch((e) => e);
      window.__varnisk.deliver('varnisk://x', 1);
      const unlisten = await window.__varnisk.listen('varnisk://x', (v) => seen.push(['second', v]));
      window.__varnisk.deliver('varnisk://x', 2);
      window.__varnisk.deliver('varnisk://other', 3);
      unlisten();
      window.__varnisk.deliver('varnisk://x', 4);
      return { first, seen };
    });
    assert.equal(heard.first, 'Command plugin:event|listen not allowed by ACL');
    assert.deepEqual(heard.seen, [['second', 2]]);
  });

  await t.test('transport faults reject instead of hanging; the global cannot be replaced', async () => {
    const outcome = await p.page.evaluate(async () => {
      const saved = window.__varniskTransport;
      window.__varniskTransport = () => Promise.resolve('not json');
      const bad = await window.__varnisk.invoke('x').catch((e) => e);
      window.__varniskTransport = () => Promise.reject(new Error('gone'));
      const gone = await window.__varnisk.invoke('x').catch((e) => e);
      window.__varniskTransport = undefined;
      const missing = await window.__varnisk.invoke('x').catch((e) => e);
      const cyclic = {};
      cyclic.self = cyclic;
      window.__varniskTransport = saved;
      const unserialisable = await window.__varnisk.invoke('x', cyclic).catch((e) => e);
      try { window.__varnisk = null; } catch (e) { /* strict pages throw */ }
      return { bad, gone, missing, unserialisable, kept: typeof window.__varnisk.invoke };
    });
    assert.deepEqual(outcome, { bad: 'invalid reply', gone: 'gone', missing: 'no-transport',
      unserialisable: 'invalid arguments', kept: 'function' });
  });
});
