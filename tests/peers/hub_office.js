// The drive and office part of the fixture server (required by hub_server.js).
// Import bodies and document contents are streamed, never held whole: an import
// is recorded with its byte count, and a document's content is generated.
//
// Control:
//   POST /_peer/office {"nodes": [...], "documents": {"id": {"name", "size", "breakAfter"}},
//                       "folderConflict": true, "importAnswers": [{"status", "body"}],
//                       "holdImportAfter": n}
//                       (the first one also hands the office folder's creation to this module;
//                       with "holdImportAfter" the next import stops reading its body once n bytes
//                       came, until {"release": true})
//   GET  /_peer/office {"imports": [{"name", "parent_id", "source", "content_type",
//                       "content_length", "bytes", "largest_piece"}], "folders": ["name", ...],
//                       "holding": true while an import is held}
'use strict';

function hubOffice({authorize, record, send}) {
  const office = {nodes: [], documents: {}, folderConflict: false, importAnswers: [], imports: [], folders: [],
                  active: false};
  const NODE = /^\/api\/v1\/drive\/nodes\/([^/]+)(\/content)?$/;

  // The drive's own model (hub_drive.js) keeps every other drive request.
  function owns(method, path) {
    if (path === '/api/v1/office/import' || (method === 'GET' && path === '/api/v1/drive/nodes')) return true;
    if (path === '/api/v1/drive/folders') return office.active;
    const node = NODE.exec(path);
    return Boolean(node && office.documents[decodeURIComponent(node[1])]);
  }

  function readJson(req) {
    return new Promise((resolve) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        try { resolve(JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}')); } catch (e) { resolve(null); }
      });
    });
  }

  async function control(req, res) {
    if (req.method === 'GET') {
      return send(res, 200, {imports: office.imports, folders: office.folders, holding: Boolean(office.held)});
    }
    const body = await readJson(req);
    if (body && body.release) {
      if (office.held) office.held.resume();
      office.held = null;
      return send(res, 204, '');
    }
    Object.assign(office, body, {active: true});
    return send(res, 204, '');
  }

  function importFile(req, res, url) {
    const entry = {
      name: url.searchParams.get('name'),
      parent_id: url.searchParams.get('parent_id'),
      source: url.searchParams.get('source'),
      raw_query: url.search,
      content_type: req.headers['content-type'] || null,
      content_length: req.headers['content-length'] || null,
      bytes: 0,
      largest_piece: 0,
    };
    req.on('data', (c) => {
      entry.bytes += c.length;
      entry.largest_piece = Math.max(entry.largest_piece, c.length);
      if (office.holdImportAfter !== undefined && entry.bytes >= office.holdImportAfter) {
        delete office.holdImportAfter;
        office.held = req;
        req.pause();
      }
    });
    req.on('end', () => {
      office.imports.push(entry);
      const scripted = office.importAnswers.shift();
      if (scripted) return send(res, scripted.status, scripted.body);
      const id = 'node-' + office.imports.length;
      return send(res, 200, {node: {id}, editor_path: '/docs/' + id, extra: 1});
    });
  }

  // The content of a document: "size" bytes of a repeating pattern, in 16 KiB pieces;
  // with "breakAfter" the connection drops after that many bytes.
  function content(res, doc) {
    res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': doc.size});
    let sent = 0;
    const piece = Buffer.alloc(16384, 'v');
    const more = () => {
      while (sent < doc.size) {
        if (doc.breakAfter !== undefined && sent >= doc.breakAfter) return res.socket.destroy();
        const n = Math.min(piece.length, doc.size - sent);
        sent += n;
        if (!res.write(piece.subarray(0, n))) return res.once('drain', more);
      }
      res.end();
    };
    more();
  }

  async function api(req, res, url) {
    const path = url.pathname;
    record(req, req.method, path, url.search, '');
    const who = authorize(req);
    if (who.status) return send(res, who.status, who.body, 'text/plain');
    if (req.method === 'POST' && path === '/api/v1/office/import') return importFile(req, res, url);
    if (req.method === 'GET' && path === '/api/v1/drive/nodes') return send(res, 200, {items: office.nodes});
    if (req.method === 'POST' && path === '/api/v1/drive/folders') {
      const body = await readJson(req);
      if (office.folderConflict) return send(res, 409, 'exists', 'text/plain');
      const id = 'folder-' + (office.folders.length + 1);
      office.folders.push(body.name);
      office.nodes.push({id, kind: 'folder', name: body.name});
      return send(res, 201, {id});
    }
    const node = NODE.exec(path);
    const doc = node && office.documents[decodeURIComponent(node[1])];
    if (req.method === 'GET' && doc) return node[2] ? content(res, doc) : send(res, 200, {name: doc.name, size: doc.size});
    return send(res, 404, 'not found', 'text/plain');
  }

  return {owns, control, api};
}

// Routes the office's requests before the rest of the fixture (the drive included) reads them.
function attach(server, hooks) {
  const office = hubOffice(hooks);
  const others = server.listeners('request');
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    const url = new URL(req.url, 'http://peer');
    const fail = (e) => hooks.send(res, 500, String(e), 'text/plain');
    if (url.pathname === '/_peer/office') return office.control(req, res).catch(fail);
    if (office.owns(req.method, url.pathname)) return office.api(req, res, url).catch(fail);
    for (const listener of others) listener(req, res);
  });
}

module.exports = {attach};
