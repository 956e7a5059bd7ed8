'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

const QUERY = 'reply.html?key=chat%3Ac1&title=Ali%20%C2%B7%20Team&body=lunch%3F&lang=en';
const replies = async (p) => (await p.calls()).filter((c) => c.cmd === 'quick_reply').map((c) => c.args);

test('quick-reply page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('shows the notice, focuses the text and sends the trimmed reply with Enter', async () => {
    const p = await browser.open(QUERY, { answers: { quick_reply: [{ pending: true }] } });
    assert.equal(await p.text('#title'), 'Ali · Team');
    assert.equal(await p.text('#quote'), 'lunch?');
    assert.equal(await p.page.title(), 'Reply — Ali · Team');
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'text');
    await p.page.keyboard.type('  on my way');
    await p.page.keyboard.press('Shift+Enter');
    await p.page.keyboard.type('see you  ');
    await p.page.keyboard.press('Enter');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'quick_reply'));
    assert.deepEqual(await replies(p), [{ key: 'chat:c1', text: 'on my way\nsee you' }]);
    assert.equal(await p.page.isDisabled('#send'), true);
    await p.page.keyboard.press('Enter');  // a second Enter while sending sends nothing
    assert.equal((await replies(p)).length, 1);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('a blank reply is refused on the page; a failed send can be tried again', async () => {
    const p = await browser.open(QUERY, { answers: { quick_reply: [{ error: 'unknown' }] } });
    await p.page.fill('#text', '   \n ');
    await p.page.click('#send');
    assert.equal(await p.text('#error'), 'The reply cannot be empty.');
    assert.deepEqual(await replies(p), []);
    await p.page.fill('#text', 'ok');
    await p.page.click('#send');
    await p.page.waitForFunction(() => document.getElementById('error').textContent !== '');
    assert.equal(await p.text('#error'), 'Could not send. Try again.');
    assert.equal(await p.page.isDisabled('#send'), false);
    await p.close();
  });

  await t.test('the query language wins, Arabic turns the page right to left', async () => {
    const p = await browser.open(QUERY.replace('lang=en', 'lang=ar'), { locale: 'de-DE' });
    assert.equal(await p.page.evaluate(() => document.documentElement.dir), 'rtl');
    assert.equal(await p.text('#send'), 'إرسال');
    await p.close();
    const q = await browser.open(QUERY.replace('lang=en', 'lang=xx'), { locale: 'de-DE' });
    assert.equal(await q.text('#send'), 'Senden');
    await q.close();
  });
});
