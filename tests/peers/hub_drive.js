// The drive part of the hub fixture (tests/peers/hub_server.js attaches it): the sync API
// over an in-memory tree of nodes, with a real tus 1.0.0 server (@tus/server and its file
// store) mounted at "/api/v1/drive/uploads/".
//
// API (bearer token and "X-Client: desktop" checked like the rest of the fixture):
//   GET    /api/v1/drive/sync/snapshot?limit=&cursor=&drive=   pages of every node
//   GET    /api/v1/drive/sync/changes?limit=&cursor=&drive=    the change feed (cursor: a count)
//   GET    /api/v1/drive/nodes/{id}[/content]
//   PUT    /api/v1/drive/files?node= | ?parent=&name=&conflict=fail[&conflict_name=]
//   POST   /api/v1/drive/folders {parent_id, name}
//   PATCH  /api/v1/drive/nodes/{id} {name?, parent_id?}
//   DELETE /api/v1/drive/nodes/{id}
//   tus    /api/v1/drive/uploads[/{upload}]  (metadata filename, parent | node, conflict;
//          the last PATCH may carry X-Drive-If-Match and X-Drive-Conflict-Name; the answer
//          that completes an upload carries X-Drive-Node)
// Control (never recorded):
//   POST /_peer/drive/file {path, content_base64}   creates the folders of the path and the file
//   GET  /_peer/drive/tree                          {path: {sha256, size} | "folder"} of live nodes
//   GET  /_peer/drive/root                          {"id": root id}
//   GET  /_peer/drive/id?path=                      {"id": node id} of a live path, 404 when none
//   POST /_peer/drive/rename {path, name}           renames the live node at the path (another client)
//   POST /_peer/drive/rename_root {name}            renames the pair's root folder
//   POST /_peer/drive/trash {path}                  moves the live node at the path into the trash
//   POST /_peer/drive/folder_beside_root {name}     makes a folder beside the pair's root folder: {"id"}
//   POST /_peer/drive/move_root {parent_id}         moves the pair's root folder into that folder
//   POST /_peer/drive/drop {method, after_bytes}    the next such request loses its connection
//                                                   after that many body bytes
//   POST /_peer/drive/pace {method, rate, length, extra, stall_after}
//                                                   the next content GET is sent (a PUT's body read)
//                                                   at `rate` bytes a second; a content answer
//                                                   announces `length` (null: none, chunked) instead
//                                                   of its size, sends `extra` bytes after the content
//                                                   (-1: for ever) and goes silent after `stall_after`
//   GET  /_peer/drive/requests                      [{method, path, query, upload_offset}, ...]
//   POST /_peer/drive/hold {path}                   the next request of the path is recorded and
//                                                   then held, unanswered, until a release
//   POST /_peer/drive/release                       answers every held request
//   GET  /_peer/drive/held                          {"held": n} requests held now
//   POST /_peer/drive/store_instead {content_base64} the next upload (PUT or tus) stores this
//                                                   content instead of what it received
//   POST /_peer/drive/feed_position {given}         whether snapshot pages carry changes_cursor
//                                                   (every key of a page may be absent)
//   POST /_peer/drive/long_position {length}        every later feed position given (a snapshot's
//                                                   changes_cursor, a feed page's cursor) is a text
//                                                   of that many bytes (0: a count again)
//   POST /_peer/drive/delay {method, ms}            every later request of the method is answered
//                                                   `ms` milliseconds after it arrived (0: at once)
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {Server} = require('@tus/server');
const {FileStore} = require('@tus/file-store');

const UPLOADS = '/api/v1/drive/uploads';

function createDrive({authorize, send}) {
  const rootId = '0000-2007';
  const nodes = new Map();  // id -> {id, parent_id, kind, name, content (Buffer), trashed}
  const log = [];           // change feed: node ids
  const requests = [];
  const drops = [];
  const paces = [];
  const substitutes = [];
  const holds = [];   // paths whose next request is held
  let held = [];      // the held requests, each as the step that answers it
  let nextId = 1;
  let feedPosition = true;  // snapshot pages carry changes_cursor
  let longPosition = 0;  // bytes of every feed position given; 0: a count
  const position = (count) => (longPosition > 0 ? 'p'.repeat(longPosition) : String(count));
  const delays = new Map();  // method -> milliseconds before each request of it is served
  nodes.set(rootId, {id: rootId, parent_id: '0000-d21e', kind: 'folder', name: 'Sync', content: Buffer.alloc(0),
                     trashed: false, role: 'manager'});

  const newId = () => (nextId++).toString(16).padStart(8, '0') + '-f00d';
  const sha = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');
  const changed = (id) => log.push(id);
  const json = (node) => ({
    id: node.id, parent_id: node.parent_id, kind: node.kind, name: node.name, size: node.content.length,
    sha256: node.kind === 'folder' ? '' : sha(node.content), trashed_at: node.trashed ? '2026-01-01T00:00:00Z' : null,
    role: node.role || '',
  });
  const live = (id) => {
    const node = nodes.get(id);
    return node && !node.trashed ? node : null;
  };
  const childNamed = (parent, name) => [...nodes.values()].find(
      (n) => !n.trashed && n.parent_id === parent && n.name === name);
  const add = (parent, kind, name, content) => {
    const id = newId();
    nodes.set(id, {id, parent_id: parent, kind, name, content, trashed: false});
    changed(id);
    return nodes.get(id);
  };

  // The node the content lands in, as the drive's answer: [status, body].
  function store({nodeId, parentId, name, ifMatch, conflictName, content: received}) {
    const content = substitutes.length ? substitutes.shift() : received;
    if (nodeId) {
      const node = live(nodeId);
      if (!node) return [404, 'not found'];
      if (ifMatch && sha(node.content) !== ifMatch) {
        if (!conflictName) return [412, 'precondition failed'];
        return [200, json(add(node.parent_id, 'file', conflictName, content))];
      }
      node.content = content;
      changed(node.id);
      return [200, json(node)];
    }
    if (!live(parentId)) return [404, 'no parent'];
    if (childNamed(parentId, name)) return [409, 'exists'];
    return [201, json(add(parentId, 'file', name, content))];
  }

  const tusDir = fs.mkdtempSync(path.join(os.tmpdir(), 'hub-drive-tus-'));
  process.on('exit', () => fs.rmSync(tusDir, {recursive: true, force: true}));
  const tus = new Server({
    path: UPLOADS,
    relativeLocation: true,
    datastore: new FileStore({directory: tusDir}),
    async onUploadFinish(req, res, upload) {
      const meta = upload.metadata || {};
      let conflictName = null;
      const header = req.headers['x-drive-conflict-name'];
      if (header && header.startsWith('b64:')) conflictName = Buffer.from(header.slice(4), 'base64url').toString('utf8');
      const content = fs.readFileSync(path.join(tusDir, upload.id));
      const [status, body] = store({
        nodeId: meta.node, parentId: meta.parent, name: meta.filename,
        ifMatch: req.headers['x-drive-if-match'], conflictName, content,
      });
      if (status >= 300) throw {status_code: status, body: typeof body === 'string' ? body : JSON.stringify(body)};
      return {res, headers: {'X-Drive-Node': body.id}};
    },
  });

  function page(items, query) {
    const limit = Math.min(Number(query.get('limit')) || 1000, 1000);
    const from = Number(query.get('cursor') || '0');
    return {slice: items.slice(from, from + limit), next: from + limit, more: from + limit < items.length};
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const plannedPace = (req) => {
    const index = paces.findIndex((p) => p.method === req.method);
    return index < 0 ? null : paces.splice(index, 1)[0];
  };

  // The body; with a pace, taken no faster than its rate (the socket then holds the sender back).
  async function readBuffer(req, pace) {
    const chunks = [];
    const started = Date.now();
    let got = 0;
    for await (const c of req) {
      chunks.push(c);
      got += c.length;
      if (pace) await sleep(Math.max(0, got / pace.rate * 1000 - (Date.now() - started)));
    }
    return Buffer.concat(chunks);
  }

  // Content as a pace plans it: at its rate, with its announced length and extra bytes, or
  // going silent after some bytes.
  function pacedContent(req, res, content, pace) {
    const headers = {'Content-Type': 'application/octet-stream'};
    if (pace.length !== null) headers['Content-Length'] = String(pace.length === undefined ? content.length : pace.length);
    res.writeHead(200, headers);
    const extra = pace.extra || 0;
    const total = extra < 0 ? Infinity : content.length + extra;
    const rate = pace.rate || 64 * 1024 * 1024;
    const stall = pace.stall_after === undefined ? Infinity : pace.stall_after;
    const slice = 16 * 1024;
    const started = Date.now();
    let sent = 0;
    let closed = false;
    res.on('close', () => { closed = true; });
    const pump = () => {
      while (!closed && sent < total && sent < stall) {
        if (sent > (Date.now() - started) / 1000 * rate) return setTimeout(pump, 5);
        const n = Math.min(slice, total - sent, stall - sent);
        const piece = sent < content.length ? content.subarray(sent, sent + n) : Buffer.alloc(n, 'x');
        sent += piece.length;
        if (!res.write(piece)) return res.once('drain', pump);
      }
      if (!closed && sent >= total) res.end();
      return undefined;  // stalled: the connection stays open and silent
    };
    pump();
  }

  async function api(req, res, url) {
    const p = url.pathname;
    const q = url.searchParams;
    if (req.method === 'GET' && p === '/api/v1/drive/sync/snapshot') {
      const {slice, next, more} = page([...nodes.values()], q);
      const listing = {items: slice.map(json), cursor: more ? String(next) : '', more};
      if (feedPosition) listing.changes_cursor = position(log.length);
      return send(res, 200, listing);
    }
    if (req.method === 'GET' && p === '/api/v1/drive/sync/changes') {
      const cursor = q.get('cursor');
      if (!/^[0-9]+$/.test(cursor || '') || Number(cursor) > log.length) return send(res, 422, 'bad cursor', 'text/plain');
      const {slice, next, more} = page(log, q);
      const items = slice.map((id) => ({node_id: id, node: nodes.has(id) ? json(nodes.get(id)) : null}));
      return send(res, 200, {items, cursor: position(Math.min(next, log.length)), more});
    }
    const nodePath = /^\/api\/v1\/drive\/nodes\/([0-9a-fA-F-]+)(\/content)?$/.exec(p);
    if (nodePath) {
      const node = live(nodePath[1]);
      if (!node) return send(res, 404, 'not found', 'text/plain');
      if (req.method === 'GET' && nodePath[2]) {
        const pace = plannedPace(req);
        if (pace) return pacedContent(req, res, node.content, pace);
        res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': node.content.length});
        return res.end(node.content);
      }
      if (req.method === 'GET') return send(res, 200, json(node));
      if (req.method === 'DELETE') {
        node.trashed = true;
        changed(node.id);
        return send(res, 204, '');
      }
      if (req.method === 'PATCH') {
        const body = JSON.parse((await readBuffer(req)).toString('utf8'));
        const parent = body.parent_id || node.parent_id;
        const name = body.name || node.name;
        if (!live(parent)) return send(res, 404, 'no parent', 'text/plain');
        const other = childNamed(parent, name);
        if (other && other.id !== node.id) return send(res, 409, 'exists', 'text/plain');
        Object.assign(node, {parent_id: parent, name});
        changed(node.id);
        const {sha256, trashed_at, role, ...answer} = json(node);
        return send(res, 200, answer);
      }
    }
    if (req.method === 'PUT' && p === '/api/v1/drive/files') {
      const content = await readBuffer(req, plannedPace(req));
      const match = /^"(.*)"$/.exec(req.headers['if-match'] || '');
      const nodeId = q.get('node');
      const [status, body] = store({
        nodeId, parentId: q.get('parent'), name: nodeId ? (live(nodeId) || {}).name : q.get('name'),
        ifMatch: match ? match[1] : null, conflictName: q.get('conflict_name'), content,
      });
      return send(res, status, body);
    }
    if (req.method === 'POST' && p === '/api/v1/drive/folders') {
      const body = JSON.parse((await readBuffer(req)).toString('utf8'));
      if (!live(body.parent_id)) return send(res, 404, 'no parent', 'text/plain');
      if (childNamed(body.parent_id, body.name)) return send(res, 409, 'exists', 'text/plain');
      return send(res, 201, json(add(body.parent_id, 'folder', body.name, Buffer.alloc(0))));
    }
    return send(res, 404, 'not found', 'text/plain');
  }

  function tree() {
    const out = {};
    const walk = (id, prefix) => {
      for (const node of nodes.values()) {
        if (node.trashed || node.parent_id !== id || node.id === rootId) continue;
        const p = prefix ? prefix + '/' + node.name : node.name;
        out[p] = node.kind === 'folder' ? 'folder' : {sha256: sha(node.content), size: node.content.length};
        if (node.kind === 'folder') walk(node.id, p);
      }
    };
    walk(rootId, '');
    return out;
  }

  // The live node at a "/"-separated path below the root (the root for an empty one).
  function nodeAt(path) {
    let node = nodes.get(rootId);
    for (const part of (path || '').split('/').filter(Boolean)) {
      node = childNamed(node.id, part);
      if (!node) return null;
    }
    return node;
  }

  async function control(req, res, url) {
    const p = url.pathname;
    if (p === '/_peer/drive/tree') return send(res, 200, tree());
    if (p === '/_peer/drive/root') return send(res, 200, {id: rootId});
    if (p === '/_peer/drive/requests') return send(res, 200, requests);
    if (p === '/_peer/drive/held') return send(res, 200, {held: held.length});
    if (p === '/_peer/drive/id') {
      const node = nodeAt(url.searchParams.get('path'));
      if (!node) return send(res, 404, 'no such path', 'text/plain');
      return send(res, 200, {id: node.id});
    }
    const body = JSON.parse((await readBuffer(req)).toString('utf8') || '{}');
    if (p === '/_peer/drive/rename' || p === '/_peer/drive/trash') {
      const node = nodeAt(body.path);
      if (!node || node.id === rootId) return send(res, 404, 'no such path', 'text/plain');
      if (p === '/_peer/drive/rename') node.name = body.name;
      else node.trashed = true;
      changed(node.id);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/rename_root') {
      nodes.get(rootId).name = body.name;
      changed(rootId);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/folder_beside_root') {
      return send(res, 200, {id: add(nodes.get(rootId).parent_id, 'folder', body.name, Buffer.alloc(0)).id});
    }
    if (p === '/_peer/drive/move_root') {
      nodes.get(rootId).parent_id = body.parent_id;
      changed(rootId);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/hold') {
      holds.push(body.path);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/release') {
      const waiting = held;
      held = [];
      waiting.forEach((answer) => answer());
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/drop') {
      drops.push(body);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/store_instead') {
      substitutes.push(Buffer.from(body.content_base64 || '', 'base64'));
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/delay') {
      if (body.ms > 0) delays.set(body.method, body.ms);
      else delays.delete(body.method);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/long_position') {
      longPosition = Number(body.length) || 0;
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/feed_position') {
      feedPosition = body.given !== false;
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/pace') {
      paces.push(body);
      return send(res, 204, '');
    }
    if (p === '/_peer/drive/file') {
      const parts = body.path.split('/');
      let parent = rootId;
      for (const part of parts.slice(0, -1)) parent = (childNamed(parent, part) || add(parent, 'folder', part, Buffer.alloc(0))).id;
      const content = Buffer.from(body.content_base64 || '', 'base64');
      const existing = childNamed(parent, parts[parts.length - 1]);
      if (existing) {
        existing.content = content;
        changed(existing.id);
      } else {
        add(parent, 'file', parts[parts.length - 1], content);
      }
      return send(res, 204, '');
    }
    return send(res, 404, 'unknown drive control', 'text/plain');
  }

  // Cuts the connection of a planned request once enough of it has arrived. The socket's
  // count is watched from outside, so the request's own reader (tus) gets every byte before.
  function plannedDrop(req) {
    const index = drops.findIndex((d) => d.method === req.method);
    if (index < 0) return;
    const {after_bytes: limit} = drops.splice(index, 1)[0];
    const start = req.socket.bytesRead;
    const timer = setInterval(() => {
      if (req.socket.bytesRead - start < limit) return;
      clearInterval(timer);
      req.socket.destroy();
    }, 1);
    req.on('close', () => clearInterval(timer));
  }

  function handle(req, res) {
    const url = new URL(req.url, 'http://peer');
    if (url.pathname.startsWith('/_peer/drive/')) {
      control(req, res, url).catch((e) => send(res, 500, String(e), 'text/plain'));
      return;
    }
    requests.push({method: req.method, path: url.pathname, query: url.search,
                   upload_offset: req.headers['upload-offset'] || null});
    const who = authorize(req);
    if (who.status) return send(res, who.status, who.body, 'text/plain');
    const hold = holds.indexOf(url.pathname);
    if (hold >= 0) {
      holds.splice(hold, 1);
      held.push(() => serve(req, res, url));
      return undefined;
    }
    const delay = delays.get(req.method);
    if (delay) {
      setTimeout(() => serve(req, res, url), delay);
      return undefined;
    }
    return serve(req, res, url);
  }

  function serve(req, res, url) {
    plannedDrop(req);
    if (url.pathname === UPLOADS || url.pathname.startsWith(UPLOADS + '/')) {
      tus.handle(req, res).catch((e) => send(res, 500, String(e), 'text/plain'));
      return;
    }
    api(req, res, url).catch((e) => send(res, 500, String(e), 'text/plain'));
  }

  const claims = (req) => {
    const p = new URL(req.url, 'http://peer').pathname;
    return p.startsWith('/api/v1/drive/') || p.startsWith('/_peer/drive/');
  };
  return {claims, handle};
}

// Routes the drive's requests to the drive before the rest of the fixture reads them.
function attach(server, hooks) {
  const drive = createDrive(hooks);
  const others = server.listeners('request');
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    if (drive.claims(req)) return drive.handle(req, res);
    for (const listener of others) listener(req, res);
  });
}

module.exports = {attach};
