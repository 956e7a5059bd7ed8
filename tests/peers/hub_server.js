#!/usr/bin/env node
// A fixture of the server's HTTP API for the program's tests. It answers from
// scripted state, checks the Authorization and "X-Client" headers of every API
// request, and records every request so tests can assert what the program sent.
//
// Prints "port N" once it listens on 127.0.0.1 (port 0 by default); ends on SIGTERM.
// Control (not part of the API, never recorded):
//   POST /_peer/tokens  {"token": "...", "user": {"id": "...", "display_name": "..."}}  a valid session
//   POST /_peer/script  {"path": "/api/v1/me", "status": 500, "body": "..."}  next answer for a path
//   GET  /_peer/requests  [{"method", "path", "authorization", "x_client"}, ...]
'use strict';
const http = require('http');

const tokens = new Map();  // token -> user
const scripted = new Map();  // path -> [{status, body}]
const requests = [];

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function send(res, status, body, type = 'application/json') {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {'Content-Type': type, 'Content-Length': Buffer.byteLength(text)});
  res.end(text);
}

async function control(req, res, path) {
  const body = req.method === 'POST' ? JSON.parse((await readBody(req)) || '{}') : null;
  if (path === '/_peer/tokens') {
    tokens.set(body.token, body.user);
    return send(res, 204, '');
  }
  if (path === '/_peer/script') {
    if (!scripted.has(body.path)) scripted.set(body.path, []);
    scripted.get(body.path).push({status: body.status, body: body.body || ''});
    return send(res, 204, '');
  }
  if (path === '/_peer/requests') return send(res, 200, requests);
  return send(res, 404, 'unknown control');
}

// The signed-in user of a request, or the status that refuses it.
function authorize(req) {
  if (req.headers['x-client'] !== 'desktop') return {status: 400, body: 'missing X-Client'};
  const match = /^Bearer (.+)$/.exec(req.headers['authorization'] || '');
  if (!match || !tokens.has(match[1])) return {status: 401, body: 'unauthorized'};
  return {token: match[1], user: tokens.get(match[1])};
}

async function api(req, res, path) {
  requests.push({
    method: req.method, path,
    authorization: req.headers['authorization'] || null,
    x_client: req.headers['x-client'] || null,
  });
  await readBody(req);
  const queue = scripted.get(path);
  if (queue && queue.length) {
    const next = queue.shift();
    return send(res, next.status, next.body);
  }
  if (path === '/activity' || path === '/') return send(res, 200, '<!doctype html><title>hub</title>', 'text/html');
  const who = authorize(req);
  if (who.status) return send(res, who.status, who.body, 'text/plain');
  if (req.method === 'GET' && path === '/api/v1/me') return send(res, 200, {user: who.user, extra: true});
  if (req.method === 'POST' && path === '/api/v1/auth/logout') {
    tokens.delete(who.token);
    return send(res, 204, '');
  }
  return send(res, 404, 'not found', 'text/plain');
}

const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://peer').pathname;
  const handler = path.startsWith('/_peer/') ? control : api;
  handler(req, res, path).catch((e) => send(res, 500, String(e), 'text/plain'));
});

const port = Number(process.argv[2] || 0);
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
