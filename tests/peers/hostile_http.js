// A hostile HTTP server on 127.0.0.1: it answers every path under a behaviour prefix, so a
// client's base address can point at "/drip" or "/huge" and its API paths follow.
// Usage: node hostile_http.js; prints {"port": N} once listening.
//   /huge/...?bytes=N&status=S   status S (200) with N bytes (300 MB) of a JSON array, as fast as the client reads
//   /deep/...?depth=N&tail=T     a JSON answer nested N deep (100000) inside an object with "id" and
//                                "name", followed by the text T (none)
//   /drip/...?every=MS           the head at once, then one byte every MS (500) milliseconds, never ending
//   /silent/...                  accepts the request and never answers
//   /pace/...?bytes=N&rate=R     N bytes with their Content-Length, no faster than R bytes a second
//   /endless/...?length=L        Content-Length L (none when absent), then bytes for ever
// Every connection is closed when the server ends; nothing is recorded.
'use strict';
const http = require('http');
const { Readable } = require('stream');

// Pieces of at most 64 KiB until `total` bytes have gone; the stream waits while the client does.
function* pieces(total) {
  const piece = Buffer.from('[' + '0,'.repeat(32767));
  for (let sent = 0; sent < total; sent += piece.length) yield piece.subarray(0, Math.min(piece.length, total - sent));
}

function huge(res, url) {
  res.writeHead(Number(url.searchParams.get('status') || 200), { 'Content-Type': 'application/json' });
  const body = Readable.from(pieces(Number(url.searchParams.get('bytes') || 300 * 1024 * 1024)));
  res.on('close', () => body.destroy());
  body.pipe(res);
}

function deep(res, url) {
  const depth = Number(url.searchParams.get('depth') || 100000);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"id":"u1","name":"Deep","x":' + '['.repeat(depth) + ']'.repeat(depth) + '}' +
    (url.searchParams.get('tail') || ''));
}

function drip(res, url) {
  const every = Number(url.searchParams.get('every') || 500);
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.write('[');
  const timer = setInterval(() => res.write(' '), every);
  res.on('close', () => clearInterval(timer));
}

function pace(res, url) {
  const total = Number(url.searchParams.get('bytes'));
  const rate = Number(url.searchParams.get('rate'));
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(total) });
  const started = Date.now();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.min(total, Math.floor((Date.now() - started) / 1000 * rate));
    if (due > sent) res.write(Buffer.alloc(due - sent, 'p'));
    sent = Math.max(sent, due);
    if (sent >= total) {
      clearInterval(timer);
      res.end();
    }
  }, 10);
  res.on('close', () => clearInterval(timer));
}

function endless(res, url) {
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (url.searchParams.has('length')) headers['Content-Length'] = url.searchParams.get('length');
  res.writeHead(200, headers);
  const piece = Buffer.alloc(65536, 'e');
  let closed = false;
  res.on('close', () => { closed = true; });
  const pump = () => {
    while (!closed) if (!res.write(piece)) return res.once('drain', pump);
    return undefined;
  };
  pump();
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://peer');
  const mode = url.pathname.split('/')[1];
  req.resume();
  switch (mode) {
    case 'huge': return huge(res, url);
    case 'deep': return deep(res, url);
    case 'drip': return drip(res, url);
    case 'silent': return undefined;
    case 'pace': return pace(res, url);
    case 'endless': return endless(res, url);
    default:
      res.writeHead(404);
      res.end('unknown behaviour');
      return undefined;
  }
});
server.keepAliveTimeout = 0;
server.requestTimeout = 0;
server.headersTimeout = 0;
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});
