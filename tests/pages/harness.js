// Test harness for the local pages in headless Chromium: serves pages/ on a
// loopback port and gives each page the real page API script over a stub
// transport that records calls and returns scripted answers.
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '../..');
const PAGES = path.join(ROOT, 'pages');
const PAGE_API = fs.readFileSync(path.join(PAGES, 'injected/page-api.js'), 'utf8');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png' };

function serve() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(PAGES, name);
    if (!file.startsWith(PAGES + path.sep) || file.includes(`${path.sep}injected${path.sep}`) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page before its scripts, as the desktop backend gives the program's own pages the
// program's language.
function installLanguage(language) {
  Object.defineProperty(window, '__varniskLanguage', { value: language, writable: false, configurable: false });
}

// Runs in the page before its scripts: the stub transport the shell would fill in.
function installStub(answers) {
  const stub = { calls: [], answers };
  window.__stub = stub;
  window.__varniskTransport = (text) => {
    const request = JSON.parse(text);
    stub.calls.push(request);
    const list = stub.answers[request.cmd];
    const reply = !list ? { ok: null } : list.length > 1 ? list.shift() : list[0];
    if (reply && reply.pending) return new Promise(() => {});
    return Promise.resolve(JSON.stringify(reply));
  };
}

async function startBrowser() {
  // launch() runs every browser on a fresh temporary profile (its user-data dir).
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}/`;

  // Opens a page with scripted answers ({cmd: [reply, ...]}, the last one repeats);
  // api: false leaves the page without the page API; firstEntry: the page is the only entry of its
  // window's history, as in a window the program builds on it (a new tab's blank page goes before
  // a plain visit); language: the program's language handed to the page (none: the page goes by the
  // browser's locale alone).
  async function open(pathAndQuery, { answers = {}, api = true, locale = 'en-US', colorScheme = 'light',
    clock = false, viewport = { width: 560, height: 640 }, firstEntry = false, language = null } = {}) {
    const context = await browser.newContext({ locale, colorScheme, viewport });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));
    if (clock) {
      // Paused: timers fire only when a test moves time on.
      await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
      await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
    }
    if (language !== null) await page.addInitScript(installLanguage, language);
    if (api) {
      await page.addInitScript(installStub, answers);
      await page.addInitScript(PAGE_API);
    }
    if (firstEntry) {
      await page.evaluate((url) => window.location.replace(url), base + pathAndQuery);
      await page.waitForURL(base + pathAndQuery);
    } else {
      await page.goto(base + pathAndQuery);
    }
    return {
      page,
      problems,
      calls: () => page.evaluate(() => window.__stub ? window.__stub.calls : []),
      text: (selector) => page.locator(selector).textContent(),
      close: () => context.close(),
    };
  }

  async function stop() {
    await browser.close();
    await new Promise((resolve) => server.close(resolve));
  }

  return { open, stop, base, browser };
}

module.exports = { startBrowser };
