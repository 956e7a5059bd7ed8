'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

const SETTINGS = { ok: { version: '1.1.12', server: 'https://hub.example.org', locked: false } };

test('connect page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('prefills the known server, shows the version and focuses the field', async () => {
    const p = await browser.open('index.html', { answers: { get_settings: [SETTINGS] } });
    await p.page.waitForFunction(() => document.getElementById('server').value !== '');
    assert.equal(await p.page.inputValue('#server'), 'https://hub.example.org');
    assert.equal(await p.text('#version'), 'Version 1.1.12');
    assert.equal(await p.page.isVisible('#version'), true);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), 'server');
    assert.equal(await p.text('h1'), 'Connect to Varnisk Hub');
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('add=1 starts empty; change=1 starts with the current server', async () => {
    const add = await browser.open('index.html?add=1', { answers: { get_settings: [SETTINGS] } });
    await add.page.waitForFunction(() => document.getElementById('version').textContent !== '');
    assert.equal(await add.page.inputValue('#server'), '');
    await add.close();
    const change = await browser.open('index.html?change=1', { answers: { get_settings: [SETTINGS] } });
    await change.page.waitForFunction(() => document.getElementById('server').value !== '');
    assert.equal(await change.page.inputValue('#server'), 'https://hub.example.org');
    await change.close();
  });

  await t.test('a locked server disables the field and the command refuses again', async () => {
    const locked = { ok: { version: '1.1.12', server: 'https://hub.example.org', locked: true } };
    const p = await browser.open('index.html', { answers: { get_settings: [locked], set_server: [{ error: 'locked' }] } });
    await p.page.waitForFunction(() => document.getElementById('server').disabled);
    assert.equal(await p.text('#error'), 'The server address is managed by your organization.');
    await p.page.evaluate(() => { document.getElementById('error').textContent = ''; });
    await p.page.click('#submit');
    await p.page.waitForFunction(() => document.getElementById('error').textContent !== '');
    assert.equal(await p.text('#error'), 'The server address is managed by your organization.');
    assert.equal(await p.page.isEnabled('#submit'), true);
    await p.close();
  });

  await t.test('each rejection code shows its text; others read as invalid', async () => {
    const cases = [
      ['https-required', 'A secure (HTTPS) connection is required.'],
      ['unreachable', 'The server could not be reached. Check the address and your network.'],
      ['invalid', 'Invalid address.'],
      ['empty', 'Enter the server address.'],
      ['http 500: internal', 'Invalid address.'],
    ];
    for (const [code, expected] of cases) {
      const p = await browser.open('index.html', { answers: { get_settings: [{ error: 'x' }], set_server: [{ error: code }] } });
      await p.page.fill('#server', 'hub.example.org');
      await p.page.press('#server', 'Enter');
      await p.page.waitForFunction(() => document.getElementById('error').textContent !== '');
      assert.equal(await p.text('#error'), expected, code);
      assert.equal(await p.text('#submit'), 'Connect');
      assert.equal(await p.page.isVisible('#version'), false);
      const calls = await p.calls();
      assert.deepEqual(calls.filter((c) => c.cmd === 'set_server').map((c) => c.args), [{ url: 'hub.example.org' }]);
      await p.close();
    }
  });

  await t.test('the page-side check stops obvious faults before the command', async () => {
    const p = await browser.open('index.html', { answers: { get_settings: [{ ok: null }] } });
    for (const [input, expected] of [['   ', 'Enter the server address.'], ['ftp://x', 'Invalid address.'], ['two words', 'Invalid address.']]) {
      await p.page.fill('#server', input);
      await p.page.click('#submit');
      assert.equal(await p.text('#error'), expected, input);
    }
    assert.equal((await p.calls()).some((c) => c.cmd === 'set_server'), false);
    await p.close();
  });

  await t.test('success keeps the button busy; the address goes as typed', async () => {
    const p = await browser.open('index.html', { answers: { get_settings: [{ ok: {} }], set_server: [{ ok: null }] } });
    await p.page.fill('#server', '  http://hub.example.org  ');
    await p.page.click('#submit');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'set_server'));
    // A later call answers after the page has taken the answer to set_server.
    await p.page.evaluate(() => window.__varnisk.invoke('get_settings'));
    assert.equal(await p.page.isDisabled('#submit'), true);
    assert.equal(await p.text('#submit'), 'Connecting…');
    assert.equal(await p.text('#error'), '');
    const call = (await p.calls()).find((c) => c.cmd === 'set_server');
    assert.deepEqual(call.args, { url: '  http://hub.example.org  ' });
    await p.close();
  });

  await t.test('a pending call blocks a second submission', async () => {
    const p = await browser.open('index.html', { answers: { set_server: [{ pending: true }] } });
    await p.page.fill('#server', 'hub.example.org');
    await p.page.press('#server', 'Enter');
    await p.page.press('#server', 'Enter');
    assert.equal((await p.calls()).filter((c) => c.cmd === 'set_server').length, 1);
    await p.close();
  });

  await t.test('without the page API a submission fails as unreachable', async () => {
    const p = await browser.open('index.html', { api: false });
    await p.page.fill('#server', 'hub.example.org');
    await p.page.click('#submit');
    await p.page.waitForFunction(() => document.getElementById('error').textContent !== '');
    assert.equal(await p.text('#error'), 'The server could not be reached. Check the address and your network.');
    assert.equal(await p.page.isVisible('#version'), false);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('German and Arabic texts; Arabic is right to left', async () => {
    const de = await browser.open('index.html', { locale: 'de-DE', answers: { set_server: [{ error: 'unreachable' }] } });
    assert.equal(await de.page.getAttribute('html', 'lang'), 'de');
    assert.equal(await de.text('#submit'), 'Verbinden');
    await de.page.fill('#server', 'hub.example.org');
    await de.page.click('#submit');
    await de.page.waitForFunction(() => document.getElementById('error').textContent !== '');
    assert.match(await de.text('#error'), /nicht erreichbar/);
    await de.close();
    const ar = await browser.open('index.html', { locale: 'ar-SA' });
    assert.equal(await ar.page.getAttribute('html', 'dir'), 'rtl');
    assert.equal(await ar.text('h1'), 'الاتصال بـ Varnisk Hub');
    assert.deepEqual(ar.problems, []);
    await ar.close();
  });

  await t.test('with an account, Cancel and Escape go back to where the window was', async () => {
    const withAccount = { ok: { version: '1.1.12', server: null, accounts: [{ server: 'https://hub.example.org' }] } };
    for (const [settings, shown] of [[SETTINGS, true], [withAccount, true], [{ ok: { version: '1.1.12' } }, false]]) {
      const p = await browser.open('index.html', { answers: { get_settings: [settings] } });
      // The version line comes from the same answer: once it shows, the answer was taken.
      await p.page.waitForFunction(() => document.getElementById('version').textContent !== '');
      assert.equal(await p.page.isVisible('#cancel'), shown, JSON.stringify(settings));
      await p.close();
    }
    for (const how of ['click', 'Escape']) {
      const p = await browser.open('splash.html?error=tls', { answers: { get_settings: [SETTINGS] } });
      const before = await p.page.evaluate(() => history.length);
      await p.page.click('#change');
      await p.page.waitForURL(/index\.html\?change=1$/);
      await p.page.waitForSelector('#cancel', { state: 'visible' });
      assert.equal(await p.text('#cancel'), 'Cancel');
      if (how === 'click') await p.page.click('#cancel');
      else await p.page.keyboard.press('Escape');
      await p.page.waitForURL(/splash\.html\?error=tls$/);
      assert.equal(await p.page.evaluate(() => history.length), before + 1, how);
      await p.close();
    }
    for (const [locale, text, dir] of [['tr-TR', 'Vazgeç', 'ltr'], ['de-DE', 'Abbrechen', 'ltr'], ['ar-SA', 'إلغاء', 'rtl']]) {
      const p = await browser.open('index.html?change=1', { locale, answers: { get_settings: [SETTINGS] } });
      await p.page.waitForSelector('#cancel', { state: 'visible' });
      assert.equal(await p.text('#cancel'), text, locale);
      assert.equal(await p.page.getAttribute('html', 'dir'), dir, locale);
      await p.close();
    }
    // A window that began on the connect page has nothing behind it: it opens the server.
    const alone = await browser.open('index.html?add=1', { firstEntry: true, answers: { get_settings: [SETTINGS] } });
    assert.equal(await alone.page.evaluate(() => history.length), 1);
    await alone.page.waitForSelector('#cancel', { state: 'visible' });
    await alone.page.keyboard.press('Escape');
    await alone.page.waitForURL(/splash\.html$/);
    await alone.close();
  });

  // Escape is pressed where it must do nothing; then the page itself goes to a marker page. Had the
  // Escape gone anywhere, its own request for the splash page would have left before the marker's.
  async function escapeGoesNowhere(p) {
    const asked = [];
    p.page.on('request', (r) => {
      const url = new URL(r.url());
      if (url.pathname === '/splash.html') asked.push(url.search);
    });
    await p.page.keyboard.press('Escape');
    await p.page.evaluate(() => window.location.assign('splash.html?marker'));
    await p.page.waitForURL(/splash\.html\?marker$/);
    assert.deepEqual(asked, ['?marker']);
  }

  await t.test('without an account, or while the address is being taken, there is no going back', async () => {
    const first = await browser.open('index.html', { answers: { get_settings: [{ ok: { version: '1.1.12' } }] } });
    await first.page.waitForFunction(() => document.getElementById('version').textContent !== '');
    assert.equal(await first.page.isVisible('#cancel'), false);
    await escapeGoesNowhere(first);
    await first.close();
    const busy = await browser.open('index.html?add=1', { answers: { get_settings: [SETTINGS], set_server: [{ pending: true }] } });
    await busy.page.waitForSelector('#cancel', { state: 'visible' });
    await busy.page.fill('#server', 'hub.example.org');
    await busy.page.press('#server', 'Enter');
    assert.equal(await busy.page.isDisabled('#cancel'), true);
    await escapeGoesNowhere(busy);
    await busy.close();
  });

  await t.test('Tab and Shift+Tab keep the focus among the page\'s controls', async () => {
    const cases = [
      // settings, the controls in Tab order
      [SETTINGS, ['server', 'submit', 'cancel']],
      [{ ok: { version: '1.1.12' } }, ['server', 'submit']],
      [{ ok: { version: '1.1.12', server: 'https://hub.example.org', locked: true } }, ['submit', 'cancel']],
    ];
    for (const [settings, order] of cases) {
      const p = await browser.open('index.html', { answers: { get_settings: [settings] } });
      await p.page.waitForFunction(() => document.getElementById('version').textContent !== '');
      await p.page.focus('#' + order[0]);
      const seen = [];
      for (let i = 0; i < order.length * 2; i++) {
        await p.page.keyboard.press('Tab');
        seen.push(await p.page.evaluate(() => document.activeElement.id));
      }
      const n = order.length;
      const step = (from, by) => order[(order.indexOf(from) + by + n) % n];
      assert.deepEqual(seen, seen.map((_, i) => order[(i + 1) % n]), JSON.stringify(settings));
      const back = [];
      for (let i = 0; i < n; i++) {
        await p.page.keyboard.press('Shift+Tab');
        back.push(await p.page.evaluate(() => document.activeElement.id));
      }
      const expectedBack = [];
      for (let i = 1, at = seen[seen.length - 1]; i <= n; i++) expectedBack.push((at = step(at, -1)));
      assert.deepEqual(back, expectedBack, JSON.stringify(settings));
      await p.close();
    }
  });

  await t.test('light and dark schemes show their own wordmark', async () => {
    for (const [scheme, shown, hidden] of [['light', '.wordmark.light', '.wordmark.dark'], ['dark', '.wordmark.dark', '.wordmark.light']]) {
      const p = await browser.open('index.html', { colorScheme: scheme });
      assert.equal(await p.page.isVisible(shown), true, scheme);
      assert.equal(await p.page.isVisible(hidden), false, scheme);
      await p.close();
    }
  });

  if (process.env.VARNISK_SCREENSHOTS) {
    await t.test('screenshots', async () => {
      const dir = process.env.VARNISK_SCREENSHOTS;
      for (const [name, options] of [['connect-light', { colorScheme: 'light' }], ['connect-dark', { colorScheme: 'dark' }],
        ['connect-ar', { colorScheme: 'light', locale: 'ar-SA' }]]) {
        const p = await browser.open('index.html', { ...options, answers: { get_settings: [SETTINGS], set_server: [{ error: 'unreachable' }] } });
        await p.page.waitForFunction(() => document.getElementById('server').value !== '');
        await p.page.click('#submit');
        await p.page.waitForFunction(() => document.getElementById('error').textContent !== '');
        await p.page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
        await p.page.screenshot({ path: `${dir}/${name}.png` });
        await p.close();
      }
    });
  }
});
