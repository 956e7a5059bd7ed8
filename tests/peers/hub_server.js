#!/usr/bin/env node
// A fixture of the server's HTTP API for the program's tests. It answers from
// scripted state, checks the Authorization and "X-Client" headers of every API
// request, and records every request so tests can assert what the program sent.
//
// Prints {"port": n} once it listens on 127.0.0.1 (port 0 by default); ends when its stdin
// closes or on SIGTERM.
// Control (not part of the API, never recorded):
//   POST /_peer/tokens  {"token": "...", "user": {"id": "...", "display_name": "..."}}  a valid session
//   POST /_peer/script  {"path": "/api/v1/me", "status": 500, "body": "...", "type": "text/html"}  next answer
//                       for a path (JSON unless a type is given)
//   POST /_peer/cut     {"path": "/activity", "on": true}  while on, every request of the path is
//                       recorded and its connection reset, unanswered
//   GET  /_peer/requests  [{"method", "path", "query", "authorization", "x_client", "body"}, ...]
//   POST /_peer/push    {"text": "..."} | {"ping": true} | {"close": true}  a frame to every open "/ws" stream;
//                       answers {"sent": n, "at": "<CLOCK_MONOTONIC ns just before sending>"}
//   POST /_peer/ws      {"status": 401 | 502, "closeAfterHandshake": true}  how the next upgrade is answered
//   POST /_peer/chat    {"conversations": [{"id", "name", ...}], "unread": n, "feedCursor": n}
//   GET  /_peer/streams {"open": n}
// The event stream "/ws" accepts an upgrade with a valid bearer token and "X-Client: desktop"
// and is recorded like a request (method "UPGRADE"). The chat endpoints answer from the
// chat state: the feed, settings, presence, conversations, badges and the activity count;
// a posted message is recorded, and a conversation's read mark clears the unread count.
'use strict';
const http = require('http');
const { WebSocketServer } = require('ws');
const secureBrowser = require('./hub_secure_browser');

const tokens = new Map();  // token -> user
const scripted = new Map();  // path -> [{status, body}]
const cuts = new Set();  // paths whose requests are reset
const requests = [];
const chat = {conversations: [], unread: 0, feedCursor: 0};
const streams = new Set();
const nextUpgrades = [];
const wss = new WebSocketServer({noServer: true});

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
    scripted.get(body.path).push({status: body.status, body: body.body || '', type: body.type});
    return send(res, 204, '');
  }
  if (path === '/_peer/cut') {
    if (body.on) cuts.add(body.path); else cuts.delete(body.path);
    return send(res, 204, '');
  }
  if (path === '/_peer/requests') return send(res, 200, requests);
  if (path === '/_peer/push') {
    // When the frame left, on the monotonic clock (benchmarks compare it with their own stamps).
    const at = process.hrtime.bigint();
    for (const ws of streams) {
      if (body.text !== undefined) ws.send(body.text);
      else if (body.ping) ws.ping('p');
      else if (body.close) ws.close();
    }
    return send(res, 200, {sent: streams.size, at: String(at)});
  }
  if (path === '/_peer/ws') {
    nextUpgrades.push(body);
    return send(res, 204, '');
  }
  if (path === '/_peer/chat') {
    Object.assign(chat, body);
    return send(res, 204, '');
  }
  if (path === '/_peer/streams') return send(res, 200, {open: streams.size});
  const sb = secureBrowser.control(path, body);
  if (sb) return send(res, sb[0], sb[1]);
  return send(res, 404, 'unknown control');
}

// The signed-in user of a request, or the status that refuses it.
function authorize(req) {
  if (req.headers['x-client'] !== 'desktop') return {status: 400, body: 'missing X-Client'};
  const match = /^Bearer (.+)$/.exec(req.headers['authorization'] || '');
  if (!match || !tokens.has(match[1])) return {status: 401, body: 'unauthorized'};
  return {token: match[1], user: tokens.get(match[1])};
}

function record(req, method, path, query, body) {
  requests.push({
    method, path, query,
    authorization: req.headers['authorization'] || null,
    x_client: req.headers['x-client'] || null,
    body,
  });
}

const CONVERSATION = /^\/api\/v1\/chat\/conversations\/([A-Za-z0-9-]+)\/(messages|read)$/;

// The chat part of the API, or null for a path it does not know.
function chatAnswer(method, path, body) {
  if (method === 'GET') {
    if (path === '/api/v1/notify/events') return [200, {items: [], cursor: chat.feedCursor, more: false}];
    if (path === '/api/v1/notify/settings') return [200, {}];
    if (path === '/api/v1/chat/presence') return [200, {items: []}];
    if (path === '/api/v1/chat/conversations') return [200, {items: chat.conversations}];
    if (path === '/api/v1/home/badges') return [200, {chat: {conversations: chat.unread}}];
    if (path === '/api/v1/activity/unread') return [200, {unread: 0}];
  }
  if (method === 'POST' && path === '/api/v1/activity/read') return [204, ''];
  const conversation = CONVERSATION.exec(path);
  if (!conversation) return null;
  let parsed;
  try { parsed = JSON.parse(body); } catch (e) { return [400, 'bad json']; }
  if (method === 'POST' && conversation[2] === 'messages' && typeof parsed.body === 'string') {
    return [201, {id: 'sent-' + requests.length}];
  }
  if (method === 'PUT' && conversation[2] === 'read' && Number.isInteger(parsed.seq)) {
    chat.unread = 0;
    return [204, ''];
  }
  return [400, 'bad request'];
}

async function api(req, res, path, query) {
  const body = await readBody(req);
  record(req, req.method, path, query, body);
  if (cuts.has(path)) return req.socket.resetAndDestroy();
  const queue = scripted.get(path);
  if (queue && queue.length) {
    const next = queue.shift();
    return send(res, next.status, next.body, next.type);
  }
  if (path === '/activity' || path === '/') return send(res, 200, '<!doctype html><title>hub</title>', 'text/html');
  const who = authorize(req);
  if (who.status) return send(res, who.status, who.body, 'text/plain');
  if (req.method === 'GET' && path === '/api/v1/me') return send(res, 200, {user: who.user, extra: true});
  if (req.method === 'POST' && path === '/api/v1/auth/logout') {
    tokens.delete(who.token);
    return send(res, 204, '');
  }
  const answer = chatAnswer(req.method, path, body) || secureBrowser.answer(req.method, path, body);
  if (answer) return send(res, answer[0], answer[1]);
  return send(res, 404, 'not found', 'text/plain');
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://peer');
  const path = url.pathname;
  const handler = path.startsWith('/_peer/') ? control : api;
  handler(req, res, path, url.search).catch((e) => send(res, 500, String(e), 'text/plain'));
});

function refuseUpgrade(socket, status) {
  socket.end(`HTTP/1.1 ${status} Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
}

require('./hub_drive').attach(server, {authorize, send});
require('./hub_office').attach(server, {authorize, record, send});

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://peer');
  record(req, 'UPGRADE', url.pathname, url.search, '');
  const plan = nextUpgrades.shift() || {};
  const who = authorize(req);
  if (url.pathname !== '/ws') return refuseUpgrade(socket, 404);
  if (who.status) return refuseUpgrade(socket, who.status === 401 ? 401 : 400);
  if (plan.status) return refuseUpgrade(socket, plan.status);
  wss.handleUpgrade(req, socket, head, (ws) => {
    if (plan.closeAfterHandshake) return socket.destroy();
    streams.add(ws);
    ws.on('close', () => streams.delete(ws));
  });
});

const port = Number(process.argv[2] || 0);
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.on('SIGTERM', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
