// The browser door with a real headless Chromium: the operator posts a notice
// over telnet; a new caller opens the board's page, registers in the
// terminal, sees the notice at logon and her door in who-is-online; the
// test reads the terminal's text from xterm.js's buffer and saves a
// screenshot; after her goodbye the page says so and connects again on
// Enter; a page of another origin is refused the WebSocket; and when the
// board stops, the page says it has closed.
//   node browser_visit.js HOST WEB_PORT TELNET_PORT OPERATOR_PASSWORD ARTIFACT_DIR
"use strict";
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");

const [host, webPort, telnetPort, operatorPassword, artifacts] = process.argv.slice(2);
const chromium = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const modules = path.join(__dirname, "..", "..", "web", "node_modules");

function skip(why) {
  console.log("SKIPPED: " + why);
  process.exit(77);
}
if (!fs.existsSync(chromium)) skip(chromium + " missing (scripts/setup installs Debian's chromium)");
if (!fs.existsSync(path.join(modules, "puppeteer-core"))) skip("puppeteer-core missing (scripts/setup runs npm ci in web/)");
const puppeteer = require(path.join(modules, "puppeteer-core"));

function fail(what) {
  throw new Error(what);
}

// A telnet caller that answers no negotiation: the board asks, and goes on
// without an answer. Text is searched as it arrives.
class telnetCaller {
  constructor(port) {
    this.text = "";
    this.socket = net.connect(Number(port), host);
    this.socket.on("data", (bytes) => (this.text += bytes.toString("latin1")));
  }
  async expect(what, seconds = 10) {
    for (let waited = 0; waited < seconds * 1000; waited += 50) {
      const at = this.text.indexOf(what);
      if (at >= 0) {
        this.text = this.text.slice(at + what.length);
        return;
      }
      await sleep(50);
    }
    fail("telnet: waiting for " + JSON.stringify(what) + "; had " + JSON.stringify(this.text.slice(-300)));
  }
  send(line) {
    this.socket.write(line + "\r\n");
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function operatorPostsNotice() {
  const op = new telnetCaller(telnetPort);
  await op.expect("User id (or NEW to register): ");
  op.send("sysop");
  await op.expect("Password: ");
  op.send(operatorPassword);
  await op.expect("Your choice: ");
  op.send("a");
  await op.expect("Your choice: ");
  for (const answer of ["W", "Web door", "", "", "", "", "", "", "1", "", "", "12/31/40", "Now in the browser too.", "/s"]) {
    op.send(answer);
  }
  await op.expect("News of");
  op.send("x");
  await op.expect("Your choice: ");
  op.send("g");
  await op.expect("Goodbye");
  op.socket.end();
}

// The terminal's text as xterm.js holds it, one line per row.
function screenText(page) {
  return page.evaluate(() => {
    const buffer = window.boardTerminal.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join("\n");
  });
}

// Waits until the terminal shows what, after what it showed when asked.
async function waitForScreen(page, what, seconds = 10) {
  let text = "";
  for (let waited = 0; waited < seconds * 1000; waited += 100) {
    text = await screenText(page);
    if (text.includes(what)) return text;
    await sleep(100);
  }
  fail("the browser: waiting for " + JSON.stringify(what) + "; the screen was:\n" + text);
}

async function typeLine(page, line) {
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

// A page of another origin (a server of the test's own) tries the board's
// WebSocket; what became of it.
async function foreignOriginTry(browser) {
  const board = `ws://${host}:${webPort}/board`;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html" });
    response.end(`<!doctype html><script>
      window.result = new Promise((done) => {
        const ws = new WebSocket(${JSON.stringify(board)});
        ws.onopen = () => done("opened");
        ws.onerror = () => done("refused");
      });
    </script>`);
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  const page = await browser.newPage();
  try {
    await page.goto(`http://${host}:${server.address().port}/`);
    return await page.evaluate(() => window.result);
  } finally {
    await page.close();
    server.close();
  }
}

(async () => {
  await operatorPostsNotice();

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-chromium-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("requestfailed", (r) => problems.push("failed: " + r.url()));
    page.on("response", (r) => { if (r.status() >= 400) problems.push(r.status() + " " + r.url()); });
    await page.setViewport({ width: 1024, height: 640 });
    await page.goto(`http://${host}:${webPort}/`);

    await waitForScreen(page, "Notices from the sysop are waiting for you.");  // the shipped welcome.txt
    await waitForScreen(page, "User id (or NEW to register): ");
    await typeLine(page, "new");
    await waitForScreen(page, "Choose a user id");
    await typeLine(page, "Web Walker");
    await waitForScreen(page, "(Enter for U): ");  // xterm.js moved one column for the probe's character
    await typeLine(page, "");
    await waitForScreen(page, "Choose a password");
    await typeLine(page, "walker on the dune");
    await waitForScreen(page, "again: ");
    await typeLine(page, "walker on the dune");
    await waitForScreen(page, "Your age (1 to 99): ");
    await typeLine(page, "29");
    await waitForScreen(page, "(M or F): ");
    await typeLine(page, "F");
    await waitForScreen(page, "ANSI colour (Y/N, Enter for Y): ");  // xterm.js takes colour
    await typeLine(page, "");
    await waitForScreen(page, "Now in the browser too.");
    await waitForScreen(page, "Your choice: ");
    await typeLine(page, "w");
    const seen = await waitForScreen(page, "On since");
    if (!/Web Walker +the main menu +web /.test(await waitForScreen(page, "Web Walker"))) {
      fail("her door is not in who-is-online:\n" + seen);
    }
    if ((await screenText(page)).includes("walker on the dune")) fail("the password was shown on the screen");
    fs.mkdirSync(artifacts, { recursive: true });
    const shot = path.join(artifacts, "browser_visit.png");
    await page.screenshot({ path: shot });
    fs.writeFileSync(path.join(artifacts, "browser_visit.txt"), await screenText(page));

    await typeLine(page, "g");
    await waitForScreen(page, "Goodbye, Web Walker");
    await waitForScreen(page, "Thank you for calling.");  // the shipped goodbye.txt
    await waitForScreen(page, "Press Enter to connect again.");
    await page.keyboard.press("Enter");
    await waitForScreen(page, "User id (or NEW to register): ");
    if (problems.length) fail("the page had trouble: " + problems.join("; "));

    const foreign = await foreignOriginTry(browser);
    if (foreign !== "refused") fail("a page of another origin got the WebSocket: " + foreign);

    // The board stops (as on SIGTERM) while the page is at the logon prompt.
    if (process.env.KORVANE_BOARD_PID) {
      process.kill(Number(process.env.KORVANE_BOARD_PID), "SIGTERM");
      await waitForScreen(page, "The board has closed.");
      await waitForScreen(page, "Press Enter to connect again.");
    }
    console.log("browser visit: done; screenshot " + shot);
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error("FAILED: " + e.message);
  process.exit(1);
});
