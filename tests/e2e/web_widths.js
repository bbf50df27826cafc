// The host's screens in the browser door at the widths of a phone, a small
// window and a wide one: a headless Chromium opens the board's page at
// sizes that give xterm.js 38, 70 and 130 columns, and a new caller
// registers and walks the main menu and its help, who is online, the
// mailbox, the settings and the goodbye. After each step the rows it drew
// are held to the window, as xterm.js laid them out: no row is the wrapped
// rest of a line, and none reaches the last column (the welcome and goodbye
// screens are the sysop's art, shown as written, and are not held to it). A screenshot of each
// width is kept in ARTIFACT_DIR (web_widths_COLUMNS.png).
//   node web_widths.js HOST WEB_PORT TELNET_PORT OPERATOR_PASSWORD ARTIFACT_DIR
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");

const [host, webPort, , , artifacts] = process.argv.slice(2);
const chromium = process.env.KORVANE_CHROMIUM || "/usr/bin/chromium";
const modules = path.join(__dirname, "..", "..", "web", "node_modules");

function skip(why) {
  console.log("SKIPPED: " + why);
  process.exit(77);
}
if (!fs.existsSync(chromium)) skip(chromium + " missing (scripts/setup installs Debian's chromium)");
if (!fs.existsSync(path.join(modules, "puppeteer-core"))) skip("puppeteer-core missing (scripts/setup runs npm ci in web/)");
const puppeteer = require(path.join(modules, "puppeteer-core"));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The board's welcome and goodbye screens are the sysop's art, shown as
// written (the shipped ones here): their lines are not held to the window.
const art = new Set();
for (const name of ["welcome.txt", "goodbye.txt"]) {
  for (const line of fs.readFileSync(path.join(__dirname, "..", "..", "messages", name), "utf8").split("\n")) {
    if (line.trim()) art.add(line.trimEnd());
  }
}
const problems = [];

// The terminal's rows from row `from` on: their text, whether xterm.js
// wrapped the row before into it, and whether it reaches the last column.
function rowsOf(page, from) {
  return page.evaluate((first) => {
    const term = window.boardTerminal;
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = first; i < buffer.length; i++) {
      const line = buffer.getLine(i);
      rows.push({
        text: line.translateToString(true),
        wrapped: line.isWrapped,
        full: line.getCell(term.cols - 1).getChars() !== "",
      });
    }
    return rows;
  }, from);
}

async function screenText(page) {
  return (await rowsOf(page, 0)).map((r) => r.text).join("\n");
}

// Waits for what to show after where the last wait ended; blanks and line
// ends count alike (a prompt may be wrapped on a narrow window).
async function waitFor(caller, what, seconds = 15) {
  const want = what.split(/\s+/).join(" ");
  let flat = "";
  for (let waited = 0; waited < seconds * 1000; waited += 50) {
    flat = (await screenText(caller.page)).split(/\s+/).join(" ");
    const at = flat.indexOf(want, caller.seen);
    if (at >= 0) {
      caller.seen = at + want.length;
      return;
    }
    // A More prompt at the foot of a full window: Enter goes on.
    const rows = (await screenText(caller.page)).trimEnd().split("\n");
    if (rows[rows.length - 1].startsWith("-- More --")) await caller.page.keyboard.press("Enter");
    await sleep(50);
  }
  throw new Error(`${caller.name}: waiting for ${JSON.stringify(what)}; the screen was:\n${await screenText(caller.page)}`);
}

async function type(caller, line) {
  await caller.page.keyboard.type(line);
  await caller.page.keyboard.press("Enter");
}

async function answer(caller, prompt, line) {
  await waitFor(caller, prompt);
  await type(caller, line);
}

// The rows drawn since the last check fit the window. startAt: from the
// last row holding it on (what came before is a module's, sent as the sysop
// wrote it).
async function holdToWindow(caller, step, startAt) {
  let rows = await rowsOf(caller.page, caller.checked);
  while (rows.length && rows[rows.length - 1].text === "") rows.pop();
  caller.checked = Math.max(caller.checked, caller.checked + rows.length - 1);
  if (startAt) {
    const at = rows.map((r) => r.text.includes(startAt)).lastIndexOf(true);
    rows = at >= 0 ? rows.slice(at) : [];
  }
  // Rows xterm.js wrapped are joined again into the line they were.
  const lines = [];
  for (const r of rows) {
    if (r.wrapped && lines.length) {
      const last = lines[lines.length - 1];
      last.text += r.text;
      last.wrapped = true;
    } else {
      lines.push({ ...r });
    }
  }
  for (const l of lines) {
    if (art.has(l.text.trimEnd())) continue;
    if (l.wrapped) problems.push(`${caller.name} ${step}: xterm.js wrapped the line ${JSON.stringify(l.text)}`);
    else if (l.full) problems.push(`${caller.name} ${step}: a line reaches the last column: ${JSON.stringify(l.text)}`);
  }
}

// Sets the page's size so that the terminal has columns columns: the
// page's terminal fits itself to the window on each resize.
async function fitColumns(page, columns) {
  let low = 100, high = 2400;
  while (low < high) {
    const width = Math.floor((low + high) / 2);
    await page.setViewport({ width, height: 600 });
    const cols = await page.evaluate(() => {
      window.dispatchEvent(new Event("resize"));
      return window.boardTerminal.cols;
    });
    if (cols < columns) low = width + 1;
    else high = width;
  }
  // The scroll bar coming and going makes the count step unevenly: the
  // widths about the one found are tried one by one.
  for (let width = low - 12; width <= low + 24; width++) {
    await page.setViewport({ width, height: 600 });
    const cols = await page.evaluate(() => {
      window.dispatchEvent(new Event("resize"));
      return window.boardTerminal.cols;
    });
    if (cols === columns) return width;
  }
  return low;
}

async function visit(browser, columns) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(`${columns}: ${e.message}`));
  await page.goto(`http://${host}:${webPort}/`);
  await page.waitForFunction(() => window.boardTerminal);
  await page.evaluate(() => document.fonts.ready);
  await fitColumns(page, columns);
  // Again at that size, so that the board greets a window of about that
  // width (the page fits itself once more as its font comes).
  await page.reload();
  await page.waitForFunction(() => window.boardTerminal);
  await page.evaluate(() => document.fonts.ready);
  const width = await fitColumns(page, columns);
  const cols = await page.evaluate(() => window.boardTerminal.cols);
  if (cols !== columns) throw new Error(`a page ${width} pixels wide has ${cols} columns, not ${columns}`);

  const caller = { name: `web_${columns}`, page, seen: 0, checked: 0 };
  const user = `Web Caller Longname ${columns}`;
  await answer(caller, "User id (or NEW to register): ", "new");
  await answer(caller, "Choose a user id (Enter to go back): ", "ab");
  await waitFor(caller, "That is not a user id you can have.");
  await answer(caller, "Choose a user id (Enter to go back): ", user);
  await answer(caller, "(Enter for U): ", "");
  await answer(caller, "Choose a password (at least 8 characters): ", "korvane2026");
  await waitFor(caller, "too easy to guess");
  await answer(caller, "Choose a password (at least 8 characters): ", "salt on the north wind");
  await answer(caller, "again: ", "salt on the north wind");
  await answer(caller, "Your age (1 to 99): ", "41");
  await answer(caller, "(M or F): ", "F");
  await waitFor(caller, "ANSI colour (Y/N, Enter for Y): ");
  await holdToWindow(caller, "the registration");
  await type(caller, "");
  await waitFor(caller, "Your choice: ");
  await holdToWindow(caller, "the main menu", "Main menu");

  await type(caller, "?");
  await waitFor(caller, "This help");
  await waitFor(caller, "Your choice: ");
  await holdToWindow(caller, "the main menu's help");
  await type(caller, "w");
  await waitFor(caller, "Who is online");
  await waitFor(caller, "Your choice: ");
  await holdToWindow(caller, "who is online");
  const shown = await screenText(page);
  const listing = shown.slice(shown.lastIndexOf("\nWho is online\n"));
  if (!listing.split("\n").some((row) => row.startsWith("  " + user.slice(0, 10)) && /\d\d:\d\d:\d\d$/.test(row))) {
    problems.push(`${caller.name} who is online: no one-line row for ${user}:\n${listing}`);
  }
  fs.mkdirSync(artifacts, { recursive: true });
  const shot = path.join(artifacts, `web_widths_${columns}.png`);
  await page.screenshot({ path: shot });

  await type(caller, "m");
  await waitFor(caller, "X to go back: ");
  await holdToWindow(caller, "the mailbox");
  await type(caller, "x");
  await answer(caller, "Your choice: ", "s");
  await answer(caller, "Your choice: ", "q");
  await waitFor(caller, "Choose A, C, M, Y, P, K or X.");
  await answer(caller, "Your choice: ", "x");
  await answer(caller, "Your choice: ", "zz");
  await waitFor(caller, "There is no choice Z on the main menu.");
  await waitFor(caller, "Your choice: ");
  await holdToWindow(caller, "the settings and a wrong choice");
  await type(caller, "g");
  await waitFor(caller, "Call again soon!");
  await holdToWindow(caller, "the goodbye");
  fs.writeFileSync(path.join(artifacts, `web_widths_${columns}.txt`), await screenText(page));
  await page.close();
  return shot;
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-chromium-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args, userDataDir: profile });
  const shots = [];
  try {
    for (const columns of [38, 70, 130]) shots.push(await visit(browser, columns));
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  for (const p of problems) console.log(p);
  if (problems.length) throw new Error(`${problems.length} rows do not fit their window`);
  console.log("web widths: 38, 70 and 130 columns fit; screenshots " + shots.join(", "));
})().catch((e) => {
  console.error("FAILED: " + e.message);
  process.exit(1);
});
