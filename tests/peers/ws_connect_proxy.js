// A plain HTTP proxy that only tunnels CONNECT, for the WebSocket tests.
// Prints {"port": n}, then {"connect": "host:port"} per tunnel; ends when its stdin closes
// or on SIGTERM.
"use strict";
const http = require("http");
const net = require("net");

const proxy = http.createServer((req, res) => { res.writeHead(405); res.end(); });
proxy.on("connect", (req, client, head) => {
  process.stdout.write(JSON.stringify({ connect: req.url }) + "\n");
  const [host, port] = req.url.split(":");
  const upstream = net.connect(Number(port), host, () => {
    client.write("HTTP/1.1 200 Connection Established\r\n\r\n");
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on("error", () => client.end("HTTP/1.1 502 Bad Gateway\r\n\r\n"));
  client.on("error", () => upstream.destroy());
});
proxy.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: proxy.address().port }) + "\n");
});
process.on("SIGTERM", () => process.exit(0));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
