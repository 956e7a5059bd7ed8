'use strict';
// The program's own pages speak the program's language, handed to them by the desktop backend,
// whatever the engine's locale says; without it they go by the engine's preferred languages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startBrowser } = require('./harness');
const CONNECT = require('../../pages/connect.js');
const L = require('../../pages/local.js');
const SB = require('../../pages/sb.js');

const SETTINGS = { ok: { version: '1.1.12', server: 'https://hub.example.org', locked: false } };
const ABOUT = {
  ok: {
    version: '1.1.12', platform: 'linux', arch: 'x86_64', brand: { name: 'Varnisk Hub', icon: null, server: 'https://hub.example.org' },
    channel: 'stable', user: 'Ayşe', connection: 'connected', data_dir: '/home/a/.local/share/com.varnisk.hub',
    managed: false, self_update: true, update: { phase: 'idle' },
  },
};

// Each page: where it is, what it is answered, and a text of it in a language.
const PAGES = [
  { path: 'index.html', answers: { get_settings: [SETTINGS] }, selector: 'h1', text: (lang) => CONNECT.MESSAGES[lang].title },
  { path: 'splash.html', answers: { open_hub: [{ pending: true }] }, selector: '#status',
    text: (lang) => L.msg(lang, 'connecting') },
  { path: 'about.html', answers: { get_about: [ABOUT] }, selector: '#update', text: (lang) => L.msg(lang, 'checkUpdate') },
  { path: 'reply.html?key=k&title=t&body=b', answers: {}, selector: '#send', text: (lang) => L.msg(lang, 'send') },
  { path: 'sb.html?state=checking&host=a.test', answers: {}, selector: '#title', text: (lang) => SB.SB_MESSAGES[lang].checking },
];

test('pageLang takes the program\'s language first, else the engine\'s', () => {
  const cases = [
    // the program's language, the engine's languages, the pages' language
    ['de', ['en-US', 'en'], 'de'], ['ar', ['tr-TR'], 'ar'], ['tr', [], 'tr'], [undefined, ['en-US'], 'en'],
    [undefined, ['fr-FR', 'de-DE'], 'de'], ['', ['tr'], 'tr'], ['xx', ['de'], 'de'], [null, [], 'en'],
  ];
  for (const [program, tags, expected] of cases) {
    assert.equal(L.pageLang(program, tags), expected, JSON.stringify([program, tags]));
  }
});

test('local pages in the program\'s language', async (t) => {
  const browser = await startBrowser();
  t.after(() => browser.stop());

  await t.test('an English engine, a German or Arabic program: the pages follow the program', async () => {
    for (const language of ['de', 'ar', 'tr']) {
      for (const page of PAGES) {
        const p = await browser.open(page.path, { answers: page.answers, locale: 'en-US', language });
        const expected = page.text(language);
        await p.page.waitForFunction(([s, t]) => {
          const el = document.querySelector(s);
          return el && el.textContent === t;
        }, [page.selector, expected]);
        assert.equal(await p.page.evaluate(() => document.documentElement.lang), language, page.path);
        assert.equal(await p.page.evaluate(() => document.documentElement.dir), language === 'ar' ? 'rtl' : 'ltr',
          page.path);
        assert.deepEqual(p.problems, [], page.path);
        await p.close();
      }
    }
  });

  await t.test('without the program\'s language a page goes by the engine\'s locale', async () => {
    for (const page of PAGES) {
      const p = await browser.open(page.path, { answers: page.answers, locale: 'de-DE' });
      await p.page.waitForFunction(([s, t]) => {
        const el = document.querySelector(s);
        return el && el.textContent === t;
      }, [page.selector, page.text('de')]);
      assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'de', page.path);
      await p.close();
    }
  });
});
