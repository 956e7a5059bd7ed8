// A small HTTP or HTTPS server on 127.0.0.1 for the network tests.
// Usage: node http_peer.js [--cert FILE --key FILE] [--dir DIR]; prints {"port": n} once listening;
// ends when its stdin closes or on SIGTERM.
//   /status/CODE?body=TEXT&ct=TYPE&b64=BASE64  answer CODE with that body and Content-Type
//   /redirect/N/REST                           N redirects, then serves /REST
//   /to?url=URL                                one redirect to an absolute URL
//   /file/NAME                                 a file from --dir (404 when missing)
//   /big?size=N                                N bytes of "/" in 64 KiB pieces
//   /silent                                    accepts and never answers
//   /broken?code=N                             head and a first piece, then the connection drops
//   /echo                                      JSON of method, url, httpVersion, headers and body
//   /cut                                       reads the request, then drops the connection unanswered
//   /seen                                      JSON {"METHOD /path": count} of every request before it
'use strict';
const fs = require('fs');
const path = require('path');
const http = require('http');
const http2 = require('http2');

const args = process.argv.slice(2);
const opt = (name) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : undefined; };
const dir = opt('--dir');

const seen = {};

function handle(req, res) {
  const url = new URL(req.url, 'http://peer');
  if (url.pathname !== '/seen') seen[`${req.method} ${url.pathname}`] = (seen[`${req.method} ${url.pathname}`] || 0) + 1;
  const parts = url.pathname.split('/').filter((p) => p.length > 0);
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    switch (parts[0]) {
      case 'status': {
        const headers = {};
        if (url.searchParams.has('ct')) headers['Content-Type'] = url.searchParams.get('ct');
        const payload = url.searchParams.has('b64') ? Buffer.from(url.searchParams.get('b64'), 'base64')
                                                    : Buffer.from(url.searchParams.get('body') || '', 'utf8');
        res.writeHead(Number(parts[1]), headers);
        res.end(payload);
        return;
      }
      case 'redirect': {
        const n = Number(parts[1]);
        const rest = parts.slice(2).join('/');
        res.writeHead(302, { Location: n > 1 ? `/redirect/${n - 1}/${rest}` : `/${rest}` });
        res.end();
        return;
      }
      case 'to':
        res.writeHead(302, { Location: url.searchParams.get('url') });
        res.end();
        return;
      case 'file': {
        const file = path.join(dir || '.', path.basename(parts.slice(1).join('/')));
        fs.readFile(file, (err, data) => {
          if (err) { res.writeHead(404); res.end('missing'); return; }
          res.writeHead(200, { 'Content-Type': 'application/x-ns-proxy-autoconfig' });
          res.end(data);
        });
        return;
      }
      case 'big': {
        let left = Number(url.searchParams.get('size'));
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        const piece = Buffer.alloc(65536, '/');
        const pump = () => {
          while (left > 0) {
            const n = Math.min(left, piece.length);
            left -= n;
            if (!res.write(piece.subarray(0, n))) { res.once('drain', pump); return; }
          }
          res.end();
        };
        pump();
        return;
      }
      case 'silent':
        return;
      case 'broken':
        res.writeHead(Number(url.searchParams.get('code') || 500), { 'Content-Length': '1000' });
        res.write('partial');
        setTimeout(() => (req.socket || req.stream.session.socket).destroy(), 50);
        return;
      case 'cut':
        (req.socket || req.stream.session.socket).destroy();
        return;
      case 'seen':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(seen));
        return;
      case 'echo':
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ method: req.method, url: req.url, httpVersion: req.httpVersion, headers: req.headers, body }));
        return;
      default:
        res.writeHead(404);
        res.end('no route');
    }
  });
}

const server = opt('--cert')
  ? http2.createSecureServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')), allowHTTP1: true }, handle)
  : http.createServer(handle);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
