'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');

function about(overrides = {}) {
  return {
    version: '1.1.12', platform: 'linux', arch: 'x86_64',
    brand: { name: 'Varnisk Hub', icon: null, server: 'https://hub.example.org' },
    channel: 'stable', user: 'Ayşe', connection: 'connected', data_dir: '/home/a/.local/share/com.varnisk.hub',
    managed: false, self_update: true, update: { phase: 'idle' }, ...overrides,
  };
}

const statusLine = (p) => p.page.evaluate(() => {
  const line = document.getElementById('update-status');
  return { text: line.hidden ? null : line.textContent, busy: document.getElementById('update').disabled };
});
const deliver = (p, payload) => p.page.evaluate((s) => window.__varnisk.deliver('varnisk://update', s), payload);
const loaded = (p) => p.page.waitForFunction(() => document.getElementById('version').textContent !== '');

test('about page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('shows the record; empty values as a dash; connection state texts', async () => {
    for (const [state, text] of [['offline', 'Offline — retrying'], ['signed_out', 'Signed out'], ['idle', 'Off']]) {
      const p = await browser.open('about.html', { answers: { get_about: [{ ok: about({ user: '', channel: '', connection: state }) }] } });
      await loaded(p);
      assert.equal(await p.text('#user'), '—');
      assert.equal(await p.text('#channel'), '—');
      assert.equal(await p.text('#connection'), text);
      assert.equal(await p.text('#platform'), 'linux / x86_64');
      assert.equal(await p.text('#server'), 'https://hub.example.org');
      assert.equal(await p.page.isVisible('#managed'), false);
      assert.deepEqual(p.problems, []);
      await p.close();
    }
  });

  await t.test('a running download shows at once with a disabled button', async () => {
    const p = await browser.open('about.html', {
      answers: { get_about: [{ ok: about({ managed: true, update: { phase: 'downloading', percent: 37 } }) }] } });
    await loaded(p);
    assert.deepEqual(await statusLine(p), { text: 'Downloading… 37%', busy: true });
    assert.equal(await p.page.isVisible('#managed'), true);
    await p.close();
  });

  await t.test('without self-update no button; events still update the line', async () => {
    const p = await browser.open('about.html', {
      answers: { get_about: [{ ok: about({ self_update: false, update: { phase: 'available', version: '9' } }) }] } });
    await loaded(p);
    assert.equal(await p.page.isVisible('#update'), false);
    assert.equal((await statusLine(p)).text, null);
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:event|listen'));
    await deliver(p, { phase: 'installing' });
    assert.equal((await statusLine(p)).text, 'Installing; the app will restart…');
    await p.close();
  });

  await t.test('check outcomes', async () => {
    const cases = [
      [{ ok: null }, { text: 'Varnisk Hub is up to date.', busy: false }],
      [{ ok: { version: '1.0.8', notes: null } }, { text: 'New version 1.0.8 is ready.', busy: false }],
      [{ error: 'managed' }, { text: 'Updates are managed by your organization.', busy: false }],
      [{ error: 'bilinmeyen' }, { text: 'Could not check for updates. Details are in the log folder.', busy: false }],
      [{ error: 'network' }, { text: 'Could not check for updates. The server cannot be reached.', busy: false }],
    ];
    for (const [answer, expected] of cases) {
      const p = await browser.open('about.html', { answers: { get_about: [{ ok: about() }], check_update: [answer] } });
      await loaded(p);
      await p.page.click('#update');
      await p.page.waitForFunction(() => !document.getElementById('update').disabled);
      assert.deepEqual(await statusLine(p), expected, JSON.stringify(answer));
      await p.close();
    }
  });

  await t.test('busy keeps "Checking…" until the re-read record or an event replaces it', async () => {
    const p = await browser.open('about.html', {
      answers: { get_about: [{ ok: about() }, { pending: true }], check_update: [{ error: 'busy' }] } });
    await loaded(p);
    await p.page.click('#update');
    await p.page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'get_about').length === 2);
    assert.deepEqual(await statusLine(p), { text: 'Checking…', busy: true });
    await deliver(p, { phase: 'downloading', percent: 5 });
    assert.deepEqual(await statusLine(p), { text: 'Downloading… 5%', busy: true });
    await deliver(p, { phase: 'failed', reason: 'signature' });
    assert.deepEqual(await statusLine(p), { text: 'Could not check for updates. The package signature could not be verified.', busy: false });
    await p.close();
  });

  await t.test('busy with a failing re-read enables the button again', async () => {
    const p = await browser.open('about.html', {
      answers: { get_about: [{ ok: about() }, { error: 'x' }], check_update: [{ error: 'busy' }] } });
    await loaded(p);
    await p.page.click('#update');
    await p.page.waitForFunction(() => !document.getElementById('update').disabled);
    assert.equal((await statusLine(p)).text, 'Checking…');
    await p.close();
  });

  await t.test('logs button, brand and Escape', async () => {
    const icon = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    const p = await browser.open('about.html', {
      answers: { get_about: [{ ok: about({ brand: { name: 'Acme', icon, server: null } }) }], open_log_folder: [{ error: 'x' }] } });
    await loaded(p);
    assert.equal(await p.text('#name'), 'Acme');
    assert.equal(await p.page.title(), 'Acme');
    assert.equal(await p.page.getAttribute('#logo img', 'src'), icon);
    assert.equal(await p.text('#server'), '—');
    await p.page.click('#logs');
    await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'open_log_folder'));
    await p.page.evaluate(() => { window.close = () => { window.__closed = true; }; });
    await p.page.keyboard.press('Escape');
    assert.equal(await p.page.evaluate(() => window.__closed === true), true);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('without the page API: empty list, no update button, no errors', async () => {
    const p = await browser.open('about.html', { api: false, locale: 'de-DE' });
    await p.page.waitForLoadState('load');
    assert.equal(await p.text('#version'), '');
    assert.equal(await p.page.isVisible('#update'), false);
    assert.equal(await p.text('#logs'), 'Protokollordner öffnen');
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  await t.test('Arabic about page mirrors its description list', async () => {
    const p = await browser.open('about.html', { locale: 'ar-EG', answers: { get_about: [{ ok: about() }] } });
    await loaded(p);
    const layout = await p.page.evaluate(() => {
      const dt = document.querySelector('dt').getBoundingClientRect();
      const dd = document.querySelector('dd').getBoundingClientRect();
      return { dir: document.documentElement.dir, termRight: dt.left > dd.left,
        font: getComputedStyle(document.body).fontFamily };
    });
    assert.equal(layout.dir, 'rtl');
    assert.equal(layout.termRight, true);
    assert.match(layout.font, /^"Noto Sans Arabic"/);
    await p.close();
  });

  // The window is 420 x 460: in every language each button keeps its label on one line and the
  // result of a check lies inside the window, with a long server address, a long result or a
  // shorter window too.
  await t.test('the update result is in view in every language, without scrolling', async () => {
    const long = 'https://' + 'a-very-long-organisation-name.'.repeat(4) + 'example.org';
    const cases = [
      // language, about record changes, update status, viewport height
      ['tr', {}, { phase: 'failed', reason: 'server' }, 460],
      ['en', {}, { phase: 'failed', reason: 'server' }, 460],
      ['de', {}, { phase: 'failed', reason: 'server' }, 460],
      ['ar', {}, { phase: 'failed', reason: 'server' }, 460],
      ['de', { brand: { name: 'Varnisk Hub', icon: null, server: long }, managed: true }, { phase: 'install_failed', reason: 'signature' }, 460],
      ['tr', { brand: { name: 'Varnisk Hub', icon: null, server: long } }, { phase: 'available', version: '1.2.3-' + 'x'.repeat(300) }, 460],
      ['de', { managed: true }, { phase: 'failed', reason: 'server' }, 320],
    ];
    for (const [language, changes, update, height] of cases) {
      const name = `${language} ${JSON.stringify(update).slice(0, 40)} ${height}`;
      const p = await browser.open('about.html', { language, viewport: { width: 420, height },
        answers: { get_about: [{ ok: about(changes) }] } });
      await loaded(p);
      await p.page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'plugin:event|listen'));
      await deliver(p, update);
      const seen = await p.page.evaluate(() => {
        const inside = (el) => {
          const r = el.getBoundingClientRect();
          return r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
        };
        const main = document.querySelector('main');
        return {
          line: inside(document.getElementById('update-status')),
          buttons: inside(document.getElementById('update')) && inside(document.getElementById('logs')),
          oneLine: ['update', 'logs'].every((id) => document.getElementById(id).getBoundingClientRect().height <= 32),
          scrolled: main.scrollTop + document.scrollingElement.scrollTop,
          pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
        };
      });
      assert.deepEqual(seen, { line: true, buttons: true, oneLine: true, scrolled: 0, pageScrolls: false }, name);
      await p.close();
    }
  });
});
