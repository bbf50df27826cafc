# Sourced by the end-to-end runners: starts `korvane-host serve` on a data
# directory with every door on a free loopback port, and stops it with
# SIGTERM, which must end it cleanly (exit 0) with every visit that began
# ended exactly once.
#   board_start HOST_BIN DATA_DIR LOG   (writes korvane.toml unless it exists)
#     sets BOARD_PID, TELNET_PORT, SSH_PORT, WEB_PORT
#   board_stop                          returns non-zero, saying why, when unclean
# The web door serves the page's npm packages: without them the board does not
# start, and board_start skips the test (exit 77) saying how to install them.
OPERATOR_PASSWORD=operator-pass
WEB_DIR=${KORVANE_WEB_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../web" && pwd)}

board_start() {
  local host=$1 data=$2 log=$3
  if [ ! -d "$WEB_DIR/node_modules/@xterm" ]; then
    echo "SKIPPED: $WEB_DIR/node_modules lacks the page's npm packages (scripts/setup installs them)"
    exit 77
  fi
  mkdir -p -m 700 "$data"
  if [ ! -e "$data/korvane.toml" ]; then
    cat > "$data/korvane.toml" <<TOML
port = 0
ssh_port = 0
web_port = 0
password_cost = { ops_limit = 1, mem_limit = 8192 }
TOML
  fi
  BOARD_LOG=$log
  touch "$log"
  # A board is made on purpose, as a sysop makes one (a PostgreSQL board
  # leaves no board.db: preparing it again changes nothing).
  if [ ! -e "$data/board.db" ]; then
    KORVANE_SYSOP_PASSWORD=$OPERATOR_PASSWORD "$host" serve --prepare --data "$data" >>"$log" 2>&1
  fi
  local seen
  seen=$(wc -l <"$log")  # a restart appends: read its own lines only
  KORVANE_SYSOP_PASSWORD=$OPERATOR_PASSWORD "$host" serve --data "$data" >>"$log" 2>&1 &
  BOARD_PID=$!
  TELNET_PORT= SSH_PORT= WEB_PORT=
  for _ in $(seq 1 300); do  # 30 s: a sanitizer build on a loaded machine starts slowly
    local fresh
    fresh=$(tail -n +"$((seen + 1))" "$log")
    TELNET_PORT=$(sed -n 's/^korvane-host: listening on .* port \([0-9]*\)$/\1/p' <<<"$fresh")
    SSH_PORT=$(sed -n 's/^korvane-host: SSH door on .* port \([0-9]*\),.*/\1/p' <<<"$fresh")
    WEB_PORT=$(sed -n 's|^korvane-host: web door at https\{0,1\}://[^:]*:\([0-9]*\)/$|\1|p' <<<"$fresh")
    [ -n "$TELNET_PORT" ] && [ -n "$SSH_PORT" ] && [ -n "$WEB_PORT" ] && return 0
    kill -0 "$BOARD_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the board did not start:"; cat "$log"
  return 1
}

board_stop() {
  [ -n "${BOARD_PID:-}" ] || return 0
  kill -TERM "$BOARD_PID" 2>/dev/null || true  # a test may have stopped it already
  local status=0
  wait "$BOARD_PID" || status=$?
  BOARD_PID=
  if [ "$status" -ne 0 ]; then
    echo "korvane-host exited with $status"; echo "--- host log"; cat "$BOARD_LOG"
    return 1
  fi
  local ons offs
  ons=$(grep -c " logged on (channel" "$BOARD_LOG" || true)
  offs=$(grep -c " logged off (channel" "$BOARD_LOG" || true)
  if [ "$ons" != "$offs" ]; then
    echo "logons $ons, logoffs $offs"; cat "$BOARD_LOG"
    return 1
  fi
  VISITS=$ons
}

board_kill() {
  if [ -n "${BOARD_PID:-}" ] && kill -0 "$BOARD_PID" 2>/dev/null; then kill -KILL "$BOARD_PID" 2>/dev/null || true; fi
  BOARD_PID=
}

# Logs the operator on by SSH and, once the main menu asks, says goodbye;
# prints the session's text. A board that turns the caller away ends it
# sooner. The options go to ssh (expect and sshpass are required).
#   ssh_goodbye SSH_OPTION...
ssh_goodbye() {
  timeout 40 expect -f /dev/stdin "$OPERATOR_PASSWORD" "$SSH_PORT" "$@" 2>&1 <<'EXPECT' || true
set timeout 20
lassign $argv password port
spawn -noecho sshpass -p $password ssh {*}[lrange $argv 2 end] -tt -p $port sysop@127.0.0.1
expect {
  "Your choice: " { send "g\r"; expect eof }
  eof {}
  timeout { puts "\n(no main menu within $timeout s)" }
}
EXPECT
}

# Waits until what a socket sends holds text (true), for at most 15 s; false
# at the end of the connection or the time. Prompts end no line, so it reads
# what comes a character at a time.
#   hears FD TEXT
hears() {
  local fd=$1 text=$2 heard="" char status
  local until=$((SECONDS + 15))
  while [ "$SECONDS" -lt "$until" ]; do
    status=0
    IFS= read -r -N 1 -t 1 char <&"$fd" || status=$?
    if [ "$status" -eq 0 ]; then
      heard+=$char
      [[ "$heard" == *"$text"* ]] && return 0
    elif [ "$status" -le 128 ]; then
      return 1  # the connection ended
    fi
  done
  return 1
}

# Exits 77 (a skipped test) naming what is missing, unless every program is there.
require_programs() {
  local missing=()
  for p in "$@"; do command -v "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "SKIPPED: ${missing[*]} missing (scripts/setup installs them)"
    exit 77
  fi
}
