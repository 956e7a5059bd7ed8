'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

const opens = async (p) => (await p.calls()).filter((c) => c.cmd === 'open_hub').length;

test('splash page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('retries after 5, 10, 20, then 30 s, counting down each second', async () => {
    const p = await browser.open('splash.html', { clock: true, answers: { open_hub: [{ error: 'unreachable' }] } });
    await p.page.waitForFunction(() => document.getElementById('retry').textContent !== '');
    assert.equal(await p.text('#status'), 'The server cannot be reached.');
    assert.equal(await p.page.isVisible('#actions'), true);
    assert.equal(await p.page.isVisible('#spinner'), false);
    for (const n of [5, 4, 3, 2, 1]) {
      assert.equal(await p.text('#retry'), `Retrying in ${n} s.`);
      await p.page.clock.runFor(1000);
    }
    await p.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'open_hub').length === 2);
    for (const [delay, tries] of [[10, 3], [20, 4], [30, 5], [30, 6]]) {
      assert.equal(await p.text('#retry'), `Retrying in ${delay} s.`);
      await p.page.clock.runFor(delay * 1000 - 1000);
      assert.equal(await opens(p), tries - 1, `no try before ${delay} s`);
      await p.page.clock.runFor(1000);
      await p.page.waitForFunction((n) => window.__stub.calls.filter((c) => c.cmd === 'open_hub').length === n, tries);
    }
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('"Try now" cancels the countdown, tries at once and starts again at 5 s', async () => {
    const p = await browser.open('splash.html', { clock: true, answers: { open_hub: [{ error: 'unreachable' }] } });
    await p.page.waitForFunction(() => document.getElementById('retry').textContent !== '');
    await p.page.clock.runFor(5000);  // second failure: 10 s countdown
    await p.page.waitForFunction(() => document.getElementById('retry').textContent === 'Retrying in 10 s.');
    await p.page.clock.runFor(3000);
    await p.page.click('#now');
    await p.page.waitForFunction(() => document.getElementById('retry').textContent === 'Retrying in 5 s.');
    assert.equal(await opens(p), 3);
    await p.page.clock.runFor(7000);  // the cancelled countdown must not fire a fourth try early
    assert.equal(await opens(p), 4);
    await p.close();
  });

  await t.test('a pending try shows the spinner and no actions', async () => {
    const p = await browser.open('splash.html', { answers: { open_hub: [{ pending: true }] } });
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub'));
    assert.equal(await p.page.isVisible('#spinner'), true);
    assert.equal(await p.page.isVisible('#actions'), false);
    assert.equal(await p.text('#status'), 'Connecting…');
    await p.close();
  });

  await t.test('a server page that does not come within 20 s: the user may try again or change the server', async () => {
    const p = await browser.open('splash.html', { clock: true, answers: { open_hub: [{ ok: null }] } });
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub'));
    await p.page.clock.runFor(19000);
    assert.equal(await p.page.isVisible('#spinner'), true);
    assert.equal(await p.page.isVisible('#actions'), false);
    await p.page.clock.runFor(1000);
    await p.page.waitForFunction(() => !document.getElementById('actions').hidden);
    assert.equal(await p.text('#status'), 'The server did not answer in time.');
    await p.page.clock.runFor(120000);
    assert.equal(await opens(p), 1, 'the load goes on; no try of its own');
    await p.page.click('#now');
    await p.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'open_hub').length === 2);
    assert.equal(await p.page.isVisible('#actions'), false);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('no-server goes to the connect page at once', async () => {
    const staying = await browser.open('splash.html', { answers: { open_hub: [{ pending: true }] } });
    const entries = await staying.page.evaluate(() => history.length);
    await staying.close();
    const p = await browser.open('splash.html', { answers: { open_hub: [{ error: 'no-server' }] } });
    await p.page.waitForURL(/\/index\.html$/);
    assert.equal(await p.page.evaluate(() => history.length), entries, 'the splash page left no history entry');
    await p.close();
  });

  await t.test('brand: icon, initial on the accent colour, or the product mark', async () => {
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    const cases = [
      [{ name: 'Acme', icon }, { img: icon, letter: '', product: true }],
      [{ name: '  zeta corp', icon: null }, { img: null, letter: 'Z', product: false }],
      [{ name: 'Varnisk Hub', icon: null }, { img: 'brand-icon.png', letter: '', product: true }],
    ];
    for (const [brand, expected] of cases) {
      const p = await browser.open('splash.html', { answers: { get_brand: [{ ok: brand }], open_hub: [{ pending: true }] } });
      await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'get_brand'));
      await p.page.waitForFunction((n) => document.title === n.trim(), brand.name);
      const seen = await p.page.evaluate(() => {
        const logo = document.getElementById('logo');
        const img = logo.querySelector('img');
        return { img: img ? img.getAttribute('src') : null, letter: img ? '' : logo.textContent,
          product: logo.classList.contains('varnisk') };
      });
      assert.deepEqual(seen, expected, brand.name);
      assert.equal(await p.text('#name'), brand.name);
      await p.close();
    }
  });

  await t.test('a locked server leaves only "Try now"', async () => {
    const p = await browser.open('splash.html', {
      answers: { get_settings: [{ ok: { locked: true } }], open_hub: [{ error: 'unreachable' }] } });
    await p.page.waitForFunction(() => document.getElementById('change').hidden);
    assert.equal(await p.page.isVisible('#now'), true);
    assert.equal(await p.page.isVisible('#change'), false);
    await p.close();
  });

  await t.test('without the page API every try fails as unreachable and keeps retrying', async () => {
    const p = await browser.open('splash.html', { api: false, clock: true, locale: 'tr-TR' });
    await p.page.waitForFunction(() => document.getElementById('retry').textContent !== '');
    assert.equal(await p.text('#status'), 'Sunucuya ulaşılamıyor.');
    assert.equal(await p.text('#retry'), '5 sn sonra yeniden denenecek.');
    await p.page.clock.runFor(5000);
    await p.page.waitForFunction(() => document.getElementById('retry').textContent === '10 sn sonra yeniden denenecek.');
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('names the server it opens, without "https://"', async () => {
    for (const [server, shown] of [['https://hub.example.org', 'hub.example.org'], ['http://127.0.0.1:8080', 'http://127.0.0.1:8080']]) {
      const p = await browser.open('splash.html', { answers: { get_brand: [{ ok: { name: 'Varnisk Hub', icon: null, server } }],
        open_hub: [{ pending: true }] } });
      await p.page.waitForFunction(() => !document.getElementById('server').hidden);
      assert.equal(await p.text('#server'), shown);
      await p.close();
    }
    const none = await browser.open('splash.html', { answers: { get_brand: [{ ok: { name: 'Varnisk Hub', icon: null, server: null } }],
      open_hub: [{ pending: true }] } });
    await none.page.waitForFunction(() => document.title === 'Varnisk Hub' && window.__stub.calls.some((c) => c.cmd === 'get_brand'));
    assert.equal(await none.page.isVisible('#server'), false);
    await none.close();
  });

  await t.test('a server page that failed: the cause, "Try now" and "Change server", and no try of its own', async () => {
    // Each cause's text in each language is local.test.js's; here the page around it.
    const cases = [
      ['tls', 'No secure (HTTPS) connection to the server could be made.'],
      ['certificate', "The server's security certificate is not trusted, so the connection was stopped."],
      ['toString', "The server's page could not be loaded."],
    ];
    for (const [code, expected] of cases) {
      const p = await browser.open(`splash.html?error=${code}`, { clock: true, answers: {
        get_brand: [{ ok: { name: 'Varnisk Hub', icon: null, server: 'https://hub.example.org' } }],
        get_settings: [{ ok: { locked: false } }], open_hub: [{ pending: true }] } });
      await p.page.waitForFunction(() => !document.getElementById('server').hidden);
      assert.equal(await p.text('#status'), expected, code);
      assert.equal(await p.text('#server'), 'hub.example.org');
      assert.equal(await p.page.isVisible('#spinner'), false);
      assert.equal(await p.page.isVisible('#now'), true);
      assert.equal(await p.page.isVisible('#change'), true);
      await p.page.clock.runFor(60000);
      assert.equal(await opens(p), 0, 'it waits for the user');
      assert.equal(await p.text('#retry'), '');
      assert.deepEqual(p.problems, []);
      await p.close();
    }
  });

  await t.test('"Try now" on a failed page opens the server again; a failure there counts down as usual', async () => {
    const p = await browser.open('splash.html?error=tls', { clock: true, answers: { open_hub: [{ error: 'unreachable' }] } });
    await p.page.click('#now');
    await p.page.waitForFunction(() => document.getElementById('retry').textContent === 'Retrying in 5 s.');
    assert.equal(await opens(p), 1);
    assert.equal(await p.text('#status'), 'The server cannot be reached.');
    await p.close();
  });

  await t.test('in another window "Try now" goes back to the address that failed; no "Change server"', async () => {
    const failed = `${browser.base}about.html?x=1`;  // stands in for the server page
    const p = await browser.open(`splash.html?error=reset&retry=${encodeURIComponent(failed)}`, { answers: {
      get_settings: [{ ok: { locked: false } }] } });
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'get_settings'));
    assert.equal(await p.text('#status'), 'The connection to the server was cut off.');
    assert.equal(await p.page.isVisible('#change'), false);
    const history = await p.page.evaluate(() => history.length);
    await p.page.click('#now');
    await p.page.waitForURL(failed);
    assert.equal(await p.page.evaluate(() => history.length), history, 'the error page left no history entry');
    assert.equal(await opens(p), 0);
    await p.close();
    // Only a web address is tried again.
    const odd = await browser.open(`splash.html?error=reset&retry=${encodeURIComponent('javascript:alert(1)')}`);
    await odd.page.click('#now');
    await odd.page.click('#now');
    assert.match(odd.page.url(), /splash\.html\?error=reset/);
    assert.deepEqual(odd.problems, []);
    await odd.close();
  });

  await t.test('the failed page in German, Turkish and Arabic (right to left, the address left to right)', async () => {
    const cases = [
      ['de-DE', 'de', 'ltr', 'Dem Sicherheitszertifikat des Servers wird nicht vertraut; die Verbindung wurde abgebrochen.', 'Jetzt versuchen', 'Server ändern'],
      ['tr-TR', 'tr', 'ltr', 'Sunucunun güvenlik sertifikasına güvenilmiyor; bağlantı durduruldu.', 'Şimdi dene', 'Sunucuyu değiştir'],
      ['ar-SA', 'ar', 'rtl', 'شهادة الأمان الخاصة بالخادم غير موثوقة، لذا أُوقف الاتصال.', 'حاول الآن', 'تغيير الخادم'],
    ];
    for (const [locale, lang, dir, status, now, change] of cases) {
      const p = await browser.open('splash.html?error=certificate', { locale, answers: {
        get_brand: [{ ok: { name: 'Varnisk Hub', icon: null, server: 'https://hub.example.org' } }] } });
      await p.page.waitForFunction(() => !document.getElementById('server').hidden);
      assert.equal(await p.page.getAttribute('html', 'lang'), lang);
      assert.equal(await p.page.getAttribute('html', 'dir'), dir);
      assert.equal(await p.page.getAttribute('#server', 'dir'), 'ltr');
      assert.equal(await p.text('#status'), status);
      assert.equal(await p.text('#now'), now);
      assert.equal(await p.text('#change'), change);
      await p.close();
    }
  });

  await t.test('Tab and Shift+Tab go round the shown buttons; with none shown the focus stays', async () => {
    const focused = (p) => p.page.evaluate(() => (document.hasFocus() ? document.activeElement.id || document.activeElement.tagName : ''));
    for (const [locked, order] of [[false, ['now', 'change']], [true, ['now']]]) {
      const p = await browser.open('splash.html?error=tls', { answers: { get_settings: [{ ok: { locked } }] } });
      await p.page.waitForFunction((hidden) => document.getElementById('change').hidden === hidden, locked);
      const seen = [];
      for (let i = 0; i < order.length * 2 + 1; i++) {
        await p.page.keyboard.press('Tab');
        seen.push(await focused(p));
      }
      assert.deepEqual(seen, seen.map((_, i) => order[i % order.length]), `locked ${locked}`);
      await p.page.keyboard.press('Shift+Tab');
      assert.equal(await focused(p), order[order.length - 1], 'Shift+Tab from the first goes to the last');
      await p.close();
    }
    const busy = await browser.open('splash.html', { answers: { open_hub: [{ pending: true }] } });
    await busy.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_hub'));
    await busy.page.keyboard.press('Tab');
    await busy.page.keyboard.press('Tab');
    assert.equal(await focused(busy), 'BODY');
    await busy.close();
  });

  await t.test('Arabic splash is right to left', async () => {
    const p = await browser.open('splash.html', { locale: 'ar', answers: { open_hub: [{ pending: true }] } });
    assert.equal(await p.page.getAttribute('html', 'dir'), 'rtl');
    assert.equal(await p.text('#status'), 'جارٍ الاتصال…');
    await p.close();
  });
});
