"""The host's screens at the widths callers' windows have, through real
clients: Debian's telnet (its window size goes to the board by NAWS) and
OpenSSH (the pty's size) each run in a tmux pane of 38, 70 and 130 columns,
register, and walk the logon dialogue, the main menu and its help, who is
online (with every caller of the test on at once), the mailbox (holding the
mail an e-mail notice filed), the settings and the goodbye. After each step
the lines it drew are held to the window: tmux lays out what the board sent
as a terminal does, and no line may be wrapped by it, nor reach the last
column; a row of a table stays one line. What a module sends, and the
welcome and goodbye screens, are the sysop's and are not held to this. Each pane's whole text is kept in
ARTIFACT_DIR.
  python3 window_widths.py HOST TELNET_PORT SSH_PORT OPERATOR_PASSWORD ARTIFACT_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys
import time
import unicodedata

host, telnet_port, ssh_port, operator_password, artifacts, work = sys.argv[1:7]
socket = os.path.join(work, "tmux.sock")
# The board's welcome and goodbye screens are the sysop's art, shown as
# written (the shipped ones here): their lines are not held to the window.
messages = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "messages")
art = set()
for name in ("welcome.txt", "goodbye.txt"):
    with open(os.path.join(messages, name), encoding="utf-8") as f:
        art.update(line.rstrip() for line in f if line.strip())
widths = [38, 70, 130]
problems = []


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-f", "/dev/null", "-S", socket, *args], check=check, capture_output=True, text=True).stdout


def columns(text):
    """Columns text takes as a terminal draws it: two for East Asian wide
    and full-width characters, none for combining marks."""
    width = 0
    for ch in text:
        if unicodedata.combining(ch) or unicodedata.category(ch) in ("Mn", "Me", "Cf"):
            continue
        width += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return width


def lines_of(text):
    # tmux's own word when the client has ended is not the board's.
    lines = [line.rstrip(" ") for line in text.split("\n") if not line.startswith("Pane is dead")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


class pane:
    """A client in a tmux window of its own, width columns by 24 rows."""

    def __init__(self, name, width, command):
        self.name, self.width = name, width
        tmux("new-session", "-d", "-s", name, "-x", str(width), "-y", "24", command)
        # The pane stays when the client ends, to be read after the goodbye.
        tmux("set-option", "-t", name, "remain-on-exit", "on")
        self.checked = 0  # lines of the pane held to the window so far
        self.seen = 0  # where in its text, blanks made one, the last wait ended

    def joined(self):
        return tmux("capture-pane", "-p", "-J", "-S", "-", "-t", self.name, check=False)

    def wait(self, what, seconds=20):
        """Waits for what to show after what was waited for last. Blanks and
        line ends count alike: a prompt may be wrapped on a narrow window."""
        what = " ".join(what.split())
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.joined()
            flat = " ".join(text.split())
            at = flat.find(what, self.seen)
            if at >= 0:
                self.seen = at + len(what)
                return text
            # A More prompt waits at the foot of a full window: Enter goes on.
            shown = lines_of(text)
            if shown and shown[-1].startswith("-- More --"):
                tmux("send-keys", "-t", self.name, "Enter")
            time.sleep(0.05)
        raise SystemExit(f"FAILED {self.name}: waiting for {what!r}; the pane shows:\n{self.joined()}")

    def type(self, line):
        tmux("send-keys", "-t", self.name, "-l", line)
        tmux("send-keys", "-t", self.name, "Enter")

    def answer(self, prompt, line):
        self.wait(prompt)
        self.type(line)

    def hold_to_window(self, step, start_at=None):
        """The lines drawn since the last check fit the window: none reaches
        its last column (tmux joins again the rows of a line it wrapped, so
        a line too wide shows whole). start_at: check from the last line
        holding it (what came before is a module's)."""
        joined = lines_of(self.joined())
        new = joined[max(self.checked - 1, 0):]
        if start_at is not None:
            marks = [i for i, line in enumerate(new) if start_at in line]
            new = new[marks[-1]:] if marks else []
        self.checked = len(joined)
        for line in new:
            if columns(line) > self.width - 1 and line.rstrip() not in art:
                problems.append(f"{self.name} {step}: {columns(line)} columns: {line!r}")

    def keep(self):
        with open(os.path.join(artifacts, f"window_widths_{self.name}.txt"), "w") as f:
            f.write(self.joined())


def telnet(name, width):
    return pane(name, width, f"telnet {host} {telnet_port}")


def ssh(name, width, user):
    known = os.path.join(work, "known_hosts")
    return pane(name, width, f"ssh -tt -p {ssh_port} -o UserKnownHostsFile={known} -o StrictHostKeyChecking=accept-new "
                f"-o PubkeyAuthentication=no -o LogLevel=ERROR {user}@{host}")


def operator_files_mail():
    op = telnet("operator", 80)
    op.answer("User id (or NEW to register): ", "sysop")
    op.answer("Password: ", operator_password)
    op.answer("Your choice: ", "a")
    op.wait("Your choice: ")
    topic = "House rules for every caller of this board, and where to find them"
    for answer in ["W", topic, "", "", "", "", "", "", "2", "", "12/31/40", "Read the house rules.", "/s"]:
        op.type(answer)
    op.wait("The e-mail notice was stored")
    op.answer("Your choice: ", "x")
    op.wait("Your choice: ")
    op.hold_to_window("the main menu", start_at="Main menu")
    return op


def register(p, user, over_ssh):
    """From the first prompt to the main menu, each step held to the window."""
    if not over_ssh:
        p.wait("User id (or NEW to register): ")
        p.hold_to_window("the banner")
        p.type("new")
    p.answer("Choose a user id (Enter to go back): ", "ab")
    p.wait("That is not a user id you can have.")
    p.hold_to_window("the user id")
    p.answer("Choose a user id (Enter to go back): ", user)
    p.answer("(Enter for U): ", "")
    # Built on the board's name: the longest refusal there is.
    p.answer("Choose a password (at least 8 characters): ", "lighthouse2026")
    p.wait("too easy to guess")
    p.hold_to_window("a refused password")
    p.answer("Choose a password (at least 8 characters): ", "salt on the north wind")
    p.answer("again: ", "salt on the north wind")
    p.answer("Your age (1 to 99): ", "41")
    p.answer("(M or F): ", "F")
    p.wait("ANSI colour (Y/N, Enter for Y): ")
    # Checked before the answer: the module's notices come after it.
    p.hold_to_window("the registration")
    p.type("")
    p.wait("Your choice: ")
    p.hold_to_window("the main menu", start_at="Main menu")


def walk(p, users):
    """The host's own screens, from the main menu back to it, and goodbye."""
    p.type("?")
    p.wait("This help")
    p.wait("Your choice: ")
    p.hold_to_window("the main menu's help")
    p.type("w")
    text = p.wait("Your choice: ")
    p.hold_to_window("who is online")
    listing = lines_of(text)
    listing = listing[len(listing) - 1 - listing[::-1].index("Who is online"):]
    listing = listing[2:listing.index("")]
    # Each caller's row is one line, with the time of the logon on it.
    if len(listing) != len(users) + 1 or not all(re.search(r"\d\d:\d\d:\d\d$", row) for row in listing):
        problems.append(f"{p.name} who is online: not one line a caller: {listing}")
    for user in users:
        if not any(row.startswith("  " + user[:10]) for row in listing):
            problems.append(f"{p.name} who is online: no row for {user}: {listing}")
    p.type("m")
    text = p.wait("X to go back: ")
    p.hold_to_window("the mailbox")
    numbers = re.findall(r"\n +(\d+)  ", text[text.rindex("Your mailbox"):])
    if not numbers:
        problems.append(f"{p.name} the mailbox: no mail listed")
    else:
        p.type(numbers[0])
        p.wait("X to go back: ")
        p.hold_to_window("a mail read")
    p.type("x")
    p.answer("Your choice: ", "s")
    p.answer("Your choice: ", "y")
    p.answer("Your age", "30")
    p.answer("Your choice: ", "q")
    p.wait("Choose A, C, M, Y, P, K or X.")
    p.answer("Your choice: ", "x")
    p.answer("Your choice: ", "zz")
    p.wait("There is no choice Z on the main menu.")
    p.wait("Your choice: ")
    p.hold_to_window("the settings and a wrong choice")


def main():
    os.makedirs(artifacts, exist_ok=True)
    tmux("start-server")
    op = operator_files_mail()
    callers = []
    for width in widths:
        user = f"Telnet Caller Longname {width}"
        p = telnet(f"telnet_{width}", width)
        register(p, user, over_ssh=False)
        callers.append((p, user))
        user = f"Ssh Caller Longname {width}"
        p = ssh(f"ssh_{width}", width, "new")
        register(p, user, over_ssh=True)
        callers.append((p, user))
    users = [user for _, user in callers]
    for p, _ in callers:
        walk(p, users)
    for p, user in callers + [(op, "sysop")]:
        p.type("g")
        p.wait("Call again soon!")
        p.hold_to_window("the goodbye")
        p.keep()
    tmux("kill-server", check=False)
    for problem in problems:
        print(problem)
    if problems:
        raise SystemExit(f"FAILED: {len(problems)} lines do not fit their window (panes kept in {artifacts})")
    print(f"window widths: telnet and ssh at {widths} columns fit; panes kept in {artifacts}")


try:
    main()
finally:
    tmux("kill-server", check=False)
