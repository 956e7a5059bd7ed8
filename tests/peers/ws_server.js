// WebSocket peer for the event-stream tests. Listens on 127.0.0.1, port 0, and
// prints {"port": n} on stdout, then one JSON line per upgrade request with the
// raw headers in the order they arrived. Ends when its stdin closes or on SIGTERM.
//
// argv[2]: JSON scenario, e.g.
//   {"status": 101 | 401 | 502, "badAccept": false, "closeAfterHandshake": false,
//    "frames": [{"text": "..."} | {"binary": n} | {"ping": true} | {"bytes": n} | {"close": true}],
//    "afterPong": [frames sent once a pong came back],
//    "tls": {"cert": path, "key": path}}
"use strict";
const http = require("http");
const https = require("https");
const fs = require("fs");
const crypto = require("crypto");
const { WebSocketServer } = require("ws");

const scenario = JSON.parse(process.argv[2] || "{}");
const server = scenario.tls
  ? https.createServer({ cert: fs.readFileSync(scenario.tls.cert), key: fs.readFileSync(scenario.tls.key) })
  : http.createServer();
const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * 1024 * 1024 });

function send(ws, frame) {
  if (frame.text !== undefined) ws.send(frame.text);
  else if (frame.binary !== undefined) ws.send(Buffer.alloc(frame.binary, 1));
  else if (frame.bytes !== undefined) ws.send("x".repeat(frame.bytes));
  else if (frame.ping) ws.ping("p");
  else if (frame.close) ws.close();
}

server.on("upgrade", (req, socket, head) => {
  process.stdout.write(JSON.stringify({ upgrade: req.url, headers: req.rawHeaders }) + "\n");
  const status = scenario.status || 101;
  if (status !== 101) {
    socket.end(`HTTP/1.1 ${status} Nope\r\nContent-Length: 5\r\nConnection: close\r\n\r\nnope!`);
    return;
  }
  if (scenario.badAccept) {
    const accept = crypto.createHash("sha1").update("wrong").digest("base64");
    socket.end(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => {
    if (scenario.closeAfterHandshake) { socket.destroy(); return; }
    ws.on("pong", () => {
      process.stdout.write(JSON.stringify({ pong: true }) + "\n");
      for (const frame of scenario.afterPong || []) send(ws, frame);
    });
    ws.on("close", (code) => process.stdout.write(JSON.stringify({ closed: code }) + "\n"));
    for (const frame of scenario.frames || []) send(ws, frame);
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
});
process.on("SIGTERM", () => process.exit(0));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
