// The board in a browser: a terminal that carries what is typed to the board
// over a WebSocket of the page's own host, and shows what the board sends.
// Binary frames carry the terminal's bytes both ways; a text frame
// "resize COLS ROWS" tells the board the window's size. When the board closes
// the connection, the reason is shown in the terminal; a lost connection is
// tried again by itself, a goodbye or a full board when Enter is pressed.
(() => {
  "use strict";

  const term = new Terminal({
    fontFamily: '"Board Mono", "DejaVu Sans Mono", monospace',
    fontSize: 16,
    cursorBlink: true,
    scrollback: 2000,
    theme: { background: "#000000", foreground: "#c0c0c0" },
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  window.boardTerminal = term;  // for tests: the text on screen is in term.buffer

  const encoder = new TextEncoder();
  const bell = "\x1b[1;33m";
  const plain = "\x1b[0m";
  let socket = null;
  let waitingForEnter = false;
  let retryDelay = 1000;
  let retryTimer = null;

  function say(text) {
    term.write("\r\n" + bell + text + plain + "\r\n");
  }

  function sendSize() {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send("resize " + term.cols + " " + term.rows);
  }

  function connect() {
    clearTimeout(retryTimer);
    waitingForEnter = false;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    socket = new WebSocket(scheme + "//" + location.host + "/board");
    socket.binaryType = "arraybuffer";
    let opened = false;
    socket.onopen = () => {
      opened = true;
      retryDelay = 1000;
      sendSize();
    };
    socket.onmessage = (event) => {
      if (event.data instanceof ArrayBuffer) term.write(new Uint8Array(event.data));
    };
    socket.onclose = (event) => {
      socket = null;
      if (event.code === 1000 || event.code === 1001 || event.code === 1013 || event.code === 1008) {
        say(event.reason || "The board closed the connection.");
        say("Press Enter to connect again.");
        waitingForEnter = true;
        return;
      }
      // Lost (or never made): try again, less and less often.
      const seconds = Math.round(retryDelay / 1000);
      say((opened ? "The connection to the board was lost" : "The board cannot be reached") +
          "; trying again in " + seconds + (seconds === 1 ? " second" : " seconds") + " (Enter: now).");
      waitingForEnter = true;
      retryTimer = setTimeout(connect, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 30000);
    };
  }

  term.onData((data) => {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(encoder.encode(data));
    } else if (waitingForEnter && data === "\r") {
      term.reset();
      connect();
    }
  });
  term.onResize(sendSize);
  window.addEventListener("resize", () => fit.fit());

  function begin() {
    term.open(document.getElementById("terminal"));
    fit.fit();
    term.focus();
    connect();
  }
  // The font is measured when the terminal opens, so it must be there first.
  document.fonts.load('16px "Board Mono"').then(begin, begin);
})();
