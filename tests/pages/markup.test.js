'use strict';
// The pages' fixed markup: policy, title, first language and script order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const PAGES = path.resolve(__dirname, '../../pages');
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

test('each local page declares its policy, title, Turkish start language and scripts', () => {
  const cases = [['index.html', ['connect.js']], ['splash.html', ['local.js', 'splash.js']], ['about.html', ['local.js', 'about.js']], ['sb.html', ['sb.js']]];
  for (const [file, scripts] of cases) {
    const html = fs.readFileSync(path.join(PAGES, file), 'utf8');
    assert.match(html, /<html lang="tr">/, file);
    assert.match(html, /<title>Varnisk Hub<\/title>/, file);
    const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
    assert.equal(policy && policy[1], CSP, file);
    assert.deepEqual([...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]), scripts, file);
    assert.doesNotMatch(html, /<script>|\son[a-z]+="/, `${file} has no inline script`);
    assert.doesNotMatch(html, /https?:\/\//, `${file} loads nothing from the network`);
  }
});

test('the meeting windows declare their own policy and load only their scripts', () => {
  const policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
  const cases = [['call.html', ['call.js']], ['share.html', ['share-icons.js', 'share.js']], ['control.html', ['control.js']]];
  for (const [file, scripts] of cases) {
    const html = fs.readFileSync(path.join(PAGES, file), 'utf8');
    assert.match(html, /<html lang="tr">/, file);
    assert.match(html, /<title>Varnisk Hub<\/title>/, file);
    const declared = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html);
    assert.equal(declared && declared[1], policy, file);
    assert.deepEqual([...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]), scripts, file);
    assert.doesNotMatch(html, /<script>|\son[a-z]+="/, `${file} has no inline script`);
    assert.doesNotMatch(html, /https?:\/\//, `${file} loads nothing from the network`);
  }
});
