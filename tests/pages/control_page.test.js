'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

test('remote-control banner', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('shows the warning, the shortcut and the stop button, which calls control_stop', async () => {
    const p = await browser.open('control.html?lang=en&text=Ay%C5%9Fe+is+controlling+your+screen&stop=Stop' +
      '&hotkey=Ctrl%2BAlt%2BShift%2BX', { answers: { control_stop: [{ error: 'forbidden' }] }, viewport: { width: 520, height: 48 } });
    assert.equal(await p.text('#text'), 'Ayşe is controlling your screen');
    assert.equal(await p.page.title(), 'Ayşe is controlling your screen');
    assert.equal(await p.text('#hotkey'), 'Ctrl+Alt+Shift+X');
    assert.equal(await p.text('#stop'), 'Stop');
    assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'en');
    // One row that fills the 48-pixel window, the button at least 32 pixels high.
    const box = await p.page.locator('#stop').boundingBox();
    assert.ok(box.height >= 32 && box.y + box.height <= 48, JSON.stringify(box));
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(91, 63, 209)');
    await p.page.click('#stop');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'control_stop'));
    assert.deepEqual((await p.calls()).map((c) => c.cmd), ['control_stop']);
    assert.deepEqual(p.problems, []);  // the refusal is ignored
    await p.close();
  });

  await t.test('defaults without a query, and Arabic right to left', async () => {
    const p = await browser.open('control.html');
    assert.equal(await p.text('#stop'), 'Durdur');
    assert.equal(await p.page.title(), 'Varnisk Hub');
    assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'tr');
    await p.close();
    const q = await browser.open('control.html?lang=ar&text=%D9%86%D8%B5&stop=%D8%A5%D9%8A%D9%82%D8%A7%D9%81');
    assert.equal(await q.page.evaluate(() => document.documentElement.dir), 'rtl');
    assert.equal(await q.text('#stop'), 'إيقاف');
    await q.close();
  });
});
