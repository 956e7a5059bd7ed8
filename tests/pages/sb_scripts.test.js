'use strict';
// The secure-browser window's restriction and overlay scripts in headless
// Chromium, on a routed "organisation site" with an embedded frame.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startBrowser } = require('./harness');

const INJECTED = path.resolve(__dirname, '../../pages/injected');
const fill = (file, config) =>
  fs.readFileSync(path.join(INJECTED, file), 'utf8').replace('__CFG__', JSON.stringify(config));
const LOCK_URL = 'varnisk://localhost/sb.html?state=locked&host=&reason=timeout';
const SITE = `<!doctype html><html><head><title>site</title></head><body>
  <p id="text">Some text</p><input id="field" value="editable"><textarea id="area">area</textarea>
  <div id="editable" contenteditable="true">edit me</div><label><input id="file" type="file"><span id="inner">pick</span></label>
  <iframe id="frame" src="https://site.test/frame"></iframe></body></html>`;
const FRAME = '<!doctype html><html><body><p id="ftext">frame</p><input id="ffile" type="file"></body></html>';

test('secure-browser page scripts', async (t) => {
  const harness = await startBrowser();
  t.after(() => harness.stop());

  async function site({ dlp = { clipboard: false, print: false, uploads: false }, overlay = null, clock = false } = {}) {
    const context = await harness.browser.newContext({ locale: 'en-US' });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    if (clock) await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await context.route('https://site.test/**', (route) => {
      const frame = route.request().url().endsWith('/frame');
      route.fulfill({ contentType: 'text/html', body: frame ? FRAME : SITE });
    });
    await context.route('varnisk://**', (route) => route.fulfill({ contentType: 'text/html', body: 'locked' }));
    // The test's own eyes inside the closed shadow root (a page never gets them).
    await page.addInitScript(() => {
      const attach = Element.prototype.attachShadow;
      window.__roots = [];
      Element.prototype.attachShadow = function (init) {
        const root = attach.call(this, init);
        window.__roots.push(root);
        return root;
      };
    });
    await page.addInitScript({ content: fill('sb-dlp.js', dlp) });
    if (overlay) await page.addInitScript({ content: fill('sb-overlay.js', overlay) });
    await page.goto('https://site.test/');
    await page.frameLocator('#frame').locator('#ftext').waitFor();
    return { page, problems, frame: () => page.frames().find((f) => f.url().endsWith('/frame')), close: () => context.close() };
  }

  // Dispatches an event and says whether the page's own listener saw it, and whether its default was prevented.
  const fire = (target, type) => target.evaluate(({ type }) => {
    let seen = false;
    window.addEventListener(type, () => { seen = true; });
    const ev = new Event(type, { bubbles: true, cancelable: true });
    const dispatched = (document.getElementById('text') || document.body).dispatchEvent(ev);
    return { seen, prevented: !dispatched };
  }, { type });

  await t.test('clipboard: events stopped in every frame, selection only in editable fields', async () => {
    const s = await site({ dlp: { clipboard: true, print: false, uploads: false } });
    for (const type of ['copy', 'cut', 'paste', 'contextmenu', 'dragstart']) {
      assert.deepEqual(await fire(s.page, type), { seen: false, prevented: true }, type);
      assert.deepEqual(await fire(s.frame(), type), { seen: false, prevented: true }, `frame ${type}`);
    }
    assert.equal(await s.page.evaluate(() => navigator.clipboard), undefined);
    const select = (id) => s.page.evaluate((i) => getComputedStyle(document.getElementById(i)).userSelect, id);
    assert.equal(await select('text'), 'none');
    assert.equal(await select('field'), 'text');
    assert.equal(await select('area'), 'text');
    assert.equal(await select('editable'), 'text');
    assert.deepEqual(s.problems, []);
    await s.close();
  });

  await t.test('nothing is restricted when the options are off; the guard runs the script once', async () => {
    const s = await site();
    assert.deepEqual(await fire(s.page, 'copy'), { seen: true, prevented: false });
    assert.notEqual(await s.page.evaluate(() => navigator.clipboard), undefined);
    assert.equal(await s.page.evaluate(() => window.__varniskSBf), 1);
    // A second run in the same document (guard set) adds nothing.
    await s.page.evaluate(fill('sb-dlp.js', { clipboard: true, print: true, uploads: true }));
    assert.deepEqual(await fire(s.page, 'copy'), { seen: true, prevented: false });
    await s.close();
  });

  await t.test('print: window.print does nothing, Ctrl+P and Meta+P are stopped, print media is empty', async () => {
    const s = await site({ dlp: { clipboard: false, print: true, uploads: false } });
    assert.equal(await s.page.evaluate(() => window.print()), undefined);
    const key = (init) => s.page.evaluate((i) => {
      let seen = false;
      window.addEventListener('keydown', () => { seen = true; });
      const ok = document.body.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ bubbles: true, cancelable: true }, i)));
      return { seen, prevented: !ok };
    }, init);
    assert.deepEqual(await key({ key: 'p', ctrlKey: true }), { seen: false, prevented: true });
    assert.deepEqual(await key({ key: 'P', metaKey: true }), { seen: false, prevented: true });
    assert.deepEqual(await key({ key: 'p' }), { seen: true, prevented: false });
    await s.page.emulateMedia({ media: 'print' });
    assert.equal(await s.page.evaluate(() => getComputedStyle(document.body).display), 'none');
    await s.close();
  });

  await t.test('uploads: no chooser, no dropped files, pickers gone; dragging text still works', async () => {
    const s = await site({ dlp: { clipboard: false, print: false, uploads: true } });
    const chooser = s.page.waitForEvent('filechooser', { timeout: 700 }).then(() => true, () => false);
    await s.page.click('#inner');
    assert.equal(await chooser, false);
    const drop = (types) => s.page.evaluate((ts) => {
      const dt = new DataTransfer();
      if (ts.includes('Files')) dt.items.add(new File(['x'], 'x.txt'));
      if (ts.includes('text')) dt.setData('text/plain', 'hello');
      let seen = false;
      window.addEventListener('drop', () => { seen = true; });
      const ok = document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return { seen, prevented: !ok };
    }, types);
    assert.deepEqual(await drop(['Files']), { seen: false, prevented: true });
    assert.deepEqual(await drop(['text']), { seen: true, prevented: false });
    assert.equal(await s.page.evaluate(() => window.showOpenFilePicker), undefined);
    assert.equal(await s.page.evaluate(() => window.showDirectoryPicker), undefined);
    assert.equal(await s.page.evaluate(() => document.getElementById('file').showPicker()), undefined);
    const frameChooser = s.page.waitForEvent('filechooser', { timeout: 700 }).then(() => true, () => false);
    await s.frame().click('#ffile');
    assert.equal(await frameChooser, false);
    await s.close();
  });

  const L = ['Back', 'Forward', 'Reload', 'Enter address'];

  await t.test('overlay: toolbar in a closed shadow root in the top frame only, watermark first', async () => {
    const s = await site({ overlay: { watermark: 'ACME — confidential', timeoutMs: 0, lockUrl: LOCK_URL, l: L } });
    const hosts = await s.page.evaluate(() => document.querySelectorAll('varnisk-secure-browser').length);
    assert.equal(hosts, 1);
    assert.equal(await s.page.evaluate(() => document.querySelector('varnisk-secure-browser').shadowRoot), null);
    assert.equal(await s.frame().evaluate(() => document.querySelectorAll('varnisk-secure-browser').length), 0);
    assert.equal(await s.frame().evaluate(() => window.__varniskSBm), undefined);
    const labels = await s.page.evaluate(() => [...window.__roots[0].querySelectorAll('button')].map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(labels, L);
    const marks = await s.page.evaluate(() => [...window.__roots[0].querySelectorAll('span')].map((x) => x.textContent));
    assert.equal(marks.length, 120);
    assert.equal(marks[0], 'ACME — confidential');
    // A page script removes the host: it is back at once.
    await s.page.evaluate(() => document.querySelector('varnisk-secure-browser').remove());
    await s.page.waitForFunction(() => document.querySelectorAll('varnisk-secure-browser').length === 1);
    // Something else put first in the shadow root: the watermark moves back to the front.
    await s.page.evaluate(() => window.__roots[0].prepend(document.createElement('i')));
    await s.page.waitForFunction(() => window.__roots[0].firstChild.tagName === 'DIV' &&
      window.__roots[0].firstChild.querySelectorAll('span').length === 120);
    await s.close();
  });

  await t.test('overlay: no watermark layer when the text is empty', async () => {
    const s = await site({ overlay: { watermark: '', timeoutMs: 0, lockUrl: LOCK_URL, l: L } });
    assert.equal(await s.page.evaluate(() => window.__roots[0].querySelectorAll('span').length), 0);
    assert.equal(await s.page.evaluate(() => window.__roots[0].querySelectorAll('button').length), 4);
    await s.close();
  });

  const inShadow = (s, selector) => s.page.evaluateHandle((sel) => window.__roots[0].querySelector(sel), selector);

  await t.test('overlay: the address field opens a typed address, https added', async () => {
    const cases = [['b.test/x', 'https://b.test/x'], ['HTTP://c.test/', 'http://c.test/'], ['  HTTPS://D.test ', 'https://d.test/']];
    for (const [typed, expected] of cases) {
      const s = await site({ overlay: { watermark: '', timeoutMs: 0, lockUrl: LOCK_URL, l: L } });
      await s.page.route(/^https?:\/\/[bcd]\.test\//, (route) => route.fulfill({ contentType: 'text/html', body: 'ok' }));
      await (await inShadow(s, 'button[aria-label="Enter address"]')).click();
      const field = await inShadow(s, 'input');
      assert.equal(await field.evaluate((f) => f.value), 'https://site.test/');
      assert.equal(await field.evaluate((f) => f.getRootNode().activeElement === f), true);
      await field.fill(typed);
      await Promise.all([s.page.waitForURL(expected), field.press('Enter')]);
      await s.close();
    }
    const s = await site({ overlay: { watermark: '', timeoutMs: 0, lockUrl: LOCK_URL, l: L } });
    await (await inShadow(s, 'button[aria-label="Enter address"]')).click();
    const field = await inShadow(s, 'input');
    await field.fill('   ');
    await field.press('Enter');
    assert.equal(s.page.url(), 'https://site.test/');
    await field.press('Escape');
    assert.equal(await field.isVisible(), false);
    await s.close();
  });

  await t.test('idle lock: replaced by the lock page at the first check after the time', async () => {
    const s = await site({ overlay: { watermark: '', timeoutMs: 60000, lockUrl: LOCK_URL, l: L }, clock: true });
    const locked = [];
    s.page.on('request', (r) => { if (r.url().startsWith('varnisk:')) locked.push(r.url()); });
    await s.page.clock.runFor(59000);
    assert.deepEqual(locked, []);
    await s.page.mouse.move(5, 5);  // input restarts the count
    await s.page.clock.runFor(59000);
    assert.deepEqual(locked, []);
    await s.page.clock.runFor(30000);
    await s.page.waitForFunction(() => true).catch(() => {});
    assert.equal(locked[0], LOCK_URL);
    await s.close();
  });
});
