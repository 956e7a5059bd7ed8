'use strict';
// The secure browser's information page in headless Chromium.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');
const SB = require('../../pages/sb.js');

test('the four catalogues of the information page have the same keys', () => {
  const keys = Object.keys(SB.SB_MESSAGES.en).sort();
  assert.equal(keys.length, 9);
  for (const lang of ['tr', 'de', 'ar']) assert.deepEqual(Object.keys(SB.SB_MESSAGES[lang]).sort(), keys, lang);
  assert.deepEqual(['tr-TR', 'DE', 'ar', 'fr-FR', '', 'e'].map(SB.sbLang), ['tr', 'de', 'ar', 'en', 'en', 'en']);
});

test('secure-browser information page', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());
  const visible = (p, id) => p.page.evaluate((i) => !document.getElementById(i).hidden, id);

  await t.test('each state shows its texts, spinner and back button', async () => {
    const cases = [
      ['state=checking&host=a.test&reason=', 'Checking access…', '', true, false],
      ['state=unavailable&host=a.test&reason=', 'Access could not be verified',
        'Varnisk Hub is not responding. Check your connection and try again.', false, true],
      ['state=locked&host=&reason=timeout', 'Session ended', 'The secure browser session ended due to inactivity.',
        false, false],
      ['state=blocked&host=a.test&reason=gateway_required', 'This site is blocked',
        'This site can only be opened through the corporate gateway.', false, null],
      ['state=whatever&host=a.test&reason=policy', 'This site is blocked',
        "Your organization's secure browsing policy does not allow access to this address.", false, null],
      ['host=a.test', 'This site is blocked',
        "Your organization's secure browsing policy does not allow access to this address.", false, null],
    ];
    for (const [query, title, body, spinner, back] of cases) {
      const p = await browser.open('sb.html?' + query, { api: false });
      assert.equal(await p.text('#title'), title, query);
      assert.equal(await p.text('#body'), body, query);
      assert.equal(await visible(p, 'spinner'), spinner, query);
      // null: shown exactly when the tab has a page to go back to
      const expected = back === null ? await p.page.evaluate(() => history.length >= 2) : back;
      assert.equal(await visible(p, 'back'), expected, query);
      assert.equal(await p.page.title(), title, query);
      assert.deepEqual(p.problems, [], query);
      await p.close();
    }
  });

  await t.test('the host is plain text cut to 253 code units; the reason is never shown', async () => {
    const host = '<img src=x onerror=alert(1)>' + 'h'.repeat(300);
    const p = await browser.open('sb.html?state=blocked&reason=%3Cb%3Esecret%3C%2Fb%3E&host=' +
      encodeURIComponent(host), { api: false });
    assert.equal(await p.text('#host'), host.slice(0, 253));
    assert.equal(await p.page.evaluate(() => document.querySelectorAll('img, b').length), 0);
    assert.doesNotMatch(await p.page.evaluate(() => document.body.innerText), /secret/);
    await p.close();
  });

  await t.test('a blocked page alone in its tab has no back button', async () => {
    const context = await browser.browser.newContext();
    const page = await context.newPage();
    await page.evaluate(() => 0);
    await page.goto(browser.base + 'sb.html?state=blocked&host=a.test&reason=policy');
    const length = await page.evaluate(() => history.length);
    assert.equal(await page.evaluate(() => !document.getElementById('back').hidden), length >= 2);
    await context.close();
  });

  await t.test('a blocked page reached from another page goes back with its button', async () => {
    const p = await browser.open('about.html', { api: false });
    await p.page.goto(browser.base + 'sb.html?state=blocked&host=a.test&reason=policy');
    assert.equal(await visible(p, 'back'), true);
    await p.page.click('#back');
    await p.page.waitForURL(/about\.html$/);
    await p.close();
  });

  await t.test('the language follows the browser; Arabic runs right to left', async () => {
    const cases = [['de-DE', 'Diese Website ist gesperrt', 'ltr'], ['ar-SA', 'تم حظر هذا الموقع', 'rtl'],
      ['tr-TR', 'Bu site engellendi', 'ltr'], ['fr-FR', 'This site is blocked', 'ltr']];
    for (const [locale, title, dir] of cases) {
      const p = await browser.open('sb.html?state=blocked&host=a.test&reason=policy', { api: false, locale });
      assert.equal(await p.text('#title'), title, locale);
      assert.equal(await p.page.evaluate(() => document.documentElement.dir), dir, locale);
      assert.equal(await p.page.evaluate(() => document.documentElement.lang), locale.slice(0, 2) === 'fr' ? 'en' : locale.slice(0, 2));
      await p.close();
    }
  });
});
