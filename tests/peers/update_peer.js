// The update server of the self-update tests: HTTPS on 127.0.0.1.
// Usage: node update_peer.js --cert FILE --key FILE --dir DIR; prints {"port": n} once listening;
// ends when its stdin closes or on SIGTERM.
//   .../api/v1/desktop/update/...   answers as DIR/plan.json says: {"status": 200, "body": "..."}
//                                   (with "location": a redirect) or {"stall": true} (accepts and
//                                   never answers); 204 without a plan
//   /pkg/NAME                       DIR/NAME with its length; ?chunked=1 without a length,
//                                   ?status=N answers N, ?stall=1 sends half and stops,
//                                   ?redirect=URL answers 302 to URL
// Every request is appended to DIR/requests.log as one JSON line {method, url, headers}.
'use strict';
const fs = require('fs');
const path = require('path');
const https = require('https');

const args = process.argv.slice(2);
const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
const dir = opt('--dir');

function plan() {
  try { return JSON.parse(fs.readFileSync(path.join(dir, 'plan.json'), 'utf8')); } catch (e) { return null; }
}

function servePackage(req, res, url) {
  if (url.searchParams.has('redirect')) {
    res.writeHead(302, { Location: url.searchParams.get('redirect') });
    res.end();
    return;
  }
  const name = path.basename(url.pathname);
  let data;
  try { data = fs.readFileSync(path.join(dir, name)); } catch (e) { res.writeHead(404); res.end('missing'); return; }
  if (url.searchParams.has('status')) {
    res.writeHead(Number(url.searchParams.get('status')));
    res.end('no package here');
    return;
  }
  if (url.searchParams.has('stall')) {
    res.writeHead(200, { 'Content-Length': String(data.length) });
    res.write(data.subarray(0, data.length >> 1));
    return;
  }
  if (url.searchParams.has('chunked')) {
    res.writeHead(200, { 'Content-Type': 'application/gzip' });
    for (let at = 0; at < data.length; at += 4096) res.write(data.subarray(at, at + 4096));
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': String(data.length) });
  for (let at = 0; at < data.length; at += 4096) res.write(data.subarray(at, at + 4096));
  res.end();
}

function handle(req, res) {
  const url = new URL(req.url, 'https://peer');
  fs.appendFileSync(path.join(dir, 'requests.log'),
    JSON.stringify({ method: req.method, url: req.url, headers: req.headers }) + '\n');
  if (url.pathname.startsWith('/pkg/')) { servePackage(req, res, url); return; }
  if (url.pathname.includes('/api/v1/desktop/update/')) {
    const p = plan();
    if (p && p.stall) return;
    if (!p) { res.writeHead(204); res.end(); return; }
    const headers = { 'Content-Type': 'application/json' };
    if (p.location) headers.Location = p.location;
    res.writeHead(p.status || 200, headers);
    res.end(p.body || '');
    return;
  }
  res.writeHead(404);
  res.end('no route');
}

const server = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) }, handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
