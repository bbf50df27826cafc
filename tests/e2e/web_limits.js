// The browser door's edges, spoken to by a plain HTTP and WebSocket client:
// what the page may load and nothing else, the WebSocket only for the
// board's own origin and only at /board, and messages past the size limit
// or that the page never sends closing the connection with a reason.
//   node web_limits.js HOST WEB_PORT TELNET_PORT OPERATOR_PASSWORD ARTIFACT_DIR
// With KORVANE_WEB_TLS=1 the door is spoken to over TLS (its certificate is
// the test's own, so it is not checked).
"use strict";
const fs = require("fs");
const path = require("path");

const [host, webPort] = process.argv.slice(2);
const modules = path.join(__dirname, "..", "..", "web", "node_modules");
if (!fs.existsSync(path.join(modules, "ws"))) {
  console.log("SKIPPED: the ws package missing (scripts/setup runs npm ci in web/)");
  process.exit(77);
}
const WebSocket = require(path.join(modules, "ws"));
const tls = process.env.KORVANE_WEB_TLS === "1";
const http = require(tls ? "https" : "http");
const base = `${tls ? "https" : "http"}://${host}:${webPort}`;
const wsBase = `${tls ? "wss" : "ws"}://${host}:${webPort}`;
const origin = base;
const insecure = tls ? { rejectUnauthorized: false } : {};

function fail(what) {
  throw new Error(what);
}

function get(pathname, method = "GET", headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(base + pathname, { method, headers, ...insecure }, (response) => {
      let body = "";
      response.on("data", (d) => (body += d));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on("error", reject);
    request.end();
  });
}

// Opens a WebSocket and reports how it went: "open" with what arrived until
// the logon prompt (or 15 seconds without it), or the refusal's HTTP status.
function tryOpen(pathname, headers) {
  return new Promise((resolve) => {
    const ws = new WebSocket(wsBase + pathname, { headers, ...insecure });
    ws.on("unexpected-response", (request, response) => resolve({ refused: response.statusCode }));
    ws.on("error", (e) => resolve({ error: e.message }));
    ws.on("open", () => {
      let received = Buffer.alloc(0);
      const opened = () => resolve({ ws, text: received.toString("utf8") });
      const timer = setTimeout(opened, 15000);
      ws.on("message", (data) => {
        received = Buffer.concat([received, data]);
        if (received.toString("utf8").includes("User id")) {
          clearTimeout(timer);
          opened();
        }
      });
    });
  });
}

function closeOf(ws, send) {
  return new Promise((resolve) => {
    ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() }));
    send(ws);
    setTimeout(() => resolve({ code: "none" }), 15000);
  });
}

(async () => {
  // ---- files: the page's, and no others
  const files = [
    ["/", 200, "text/html"],
    ["/board.js", 200, "text/javascript"],
    ["/xterm/xterm.js", 200, "text/javascript"],
    ["/xterm/xterm.css", 200, "text/css"],
    ["/xterm/addon-fit.js", 200, "text/javascript"],
    ["/favicon.ico", 204, null],
    ["/index.html", 404, null],
    ["/../../etc/passwd", 404, null],
    ["/web/node_modules/ws/package.json", 404, null],
    ["/board", 426, null],
  ];
  for (const [pathname, status, type] of files) {
    const r = await get(pathname);
    if (r.status !== status) fail(`${pathname}: ${r.status}, not ${status}`);
    if (type && !String(r.headers["content-type"]).startsWith(type)) fail(`${pathname}: ${r.headers["content-type"]}`);
    if (status === 200 && !/default-src 'self'/.test(r.headers["content-security-policy"] || ""))
      fail(`${pathname}: no content security policy`);
  }
  // The page bears the board's name (the default one here).
  const page = await get("/");
  if (!page.body.includes("<title>KORVANE</title>")) fail(`the page's title is not the board's name: ${page.body}`);
  if ((await get("/", "POST")).status !== 405) fail("POST was not refused");
  if ((await get("/", "GET", { "X-Long": "x".repeat(9000) })).status !== 400) fail("an oversized header was taken");

  // ---- the WebSocket: the board's own origin, at /board only
  const refusals = [
    ["/board", { Origin: "http://evil.example" }, 403],
    ["/board", { Origin: `http://${host}:${Number(webPort) + 1}` }, 403],
    ["/board", {}, 403],
    ["/other", { Origin: origin }, 404],
  ];
  for (const [pathname, headers, status] of refusals) {
    const r = await tryOpen(pathname, headers);
    if (r.ws) r.ws.terminate();
    if (r.refused !== status) fail(`${pathname} ${JSON.stringify(headers)}: ${JSON.stringify(r)}, not ${status}`);
  }

  // ---- messages: binary is typing, "resize" is the window, the rest closes it
  const cases = [
    ["a message past the limit", (ws) => ws.send(Buffer.alloc(5000, 0x61)), 1009],
    ["a text the page never sends", (ws) => ws.send("hello"), 1008],
    ["a resize out of range", (ws) => ws.send("resize 0 24"), 1008],
  ];
  for (const [what, send, code] of cases) {
    const r = await tryOpen("/board", { Origin: origin });
    if (!r.ws) fail(`${what}: the board's own origin was refused: ${JSON.stringify(r)}`);
    if (!r.text.includes("User id")) fail(`${what}: no logon prompt: ${JSON.stringify(r.text)}`);
    const closed = await closeOf(r.ws, send);
    if (closed.code !== code) fail(`${what}: closed with ${JSON.stringify(closed)}, not ${code}`);
  }

  // A window size and typed bytes are taken: the board answers the line.
  const r = await tryOpen("/board", { Origin: origin });
  if (!r.ws) fail("the board's own origin was refused");
  let answer = "";
  r.ws.on("message", (data) => (answer += data.toString("utf8")));
  r.ws.send("resize 132 50");
  r.ws.send(Buffer.from("nobody\r"));
  for (let i = 0; i < 150 && !answer.includes("Password: "); i++) await new Promise((s) => setTimeout(s, 100));
  if (!answer.includes("nobody\r\nPassword: ")) fail("typing was not taken: " + JSON.stringify(answer));
  r.ws.close();
  console.log("web limits: done" + (tls ? " (TLS)" : ""));
  process.exit(0);  // sockets the board keeps alive would hold the process a while
})().catch((e) => {
  console.error("FAILED: " + e.message);
  process.exit(1);
});
