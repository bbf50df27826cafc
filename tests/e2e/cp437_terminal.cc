// A terminal that speaks CP437, for the tests and for trying the board by
// hand: runs a program (Debian's telnet) on a pty of its own, as a PC
// terminal would run it, and converts between that CP437 and the UTF-8
// terminal it runs in, both ways, through glibc's iconv. Escape sequences
// are ASCII and pass unchanged, so a cursor position request is answered by
// the real terminal, with the columns a CP437 terminal would have moved.
//   cp437_terminal PROGRAM [ARGS...]
// It takes its window size from the terminal it runs in and follows it.
#include <errno.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t window_changed = 0;
void on_window_change(int) { window_changed = 1; }

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One direction of conversion; a character cut off at the end of a read
// waits for the rest.
class converter {
 public:
  converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~converter() {
    if (ok()) iconv_close(handle_);
  }
  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(const char* data, size_t size) {
    pending_.append(data, size);
    std::string out;
    char* in = pending_.data();
    size_t in_left = pending_.size();
    while (in_left > 0) {
      char buffer[4096];
      char* to = buffer;
      size_t to_left = sizeof buffer;
      size_t result = iconv(handle_, &in, &in_left, &to, &to_left);
      out.append(buffer, sizeof buffer - to_left);
      if (result != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) break;  // the rest of a character is still to come
      out.push_back('?');          // EILSEQ: a byte no character starts with
      ++in;
      --in_left;
    }
    pending_.erase(0, pending_.size() - in_left);
    return out;
  }

 private:
  iconv_t handle_;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cp437_terminal PROGRAM [ARGS...]\n");
    return 2;
  }
  converter keys("IBM437//TRANSLIT", "UTF-8"), screen("UTF-8", "IBM437");
  if (!keys.ok() || !screen.ok()) {
    std::fprintf(stderr, "cp437_terminal: iconv has no IBM437: %s\n", std::strerror(errno));
    return 2;
  }

  winsize window{};
  bool have_window = ::ioctl(STDIN_FILENO, TIOCGWINSZ, &window) == 0;
  int master = -1;
  pid_t child = ::forkpty(&master, nullptr, nullptr, have_window ? &window : nullptr);
  if (child < 0) {
    std::perror("cp437_terminal: forkpty");
    return 2;
  }
  if (child == 0) {
    ::execvp(argv[1], argv + 1);
    std::perror("cp437_terminal: exec");
    _exit(127);
  }

  // Keys go to the program as they are typed; it has a terminal of its own.
  termios saved{};
  bool raw = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios t = saved;
    ::cfmakeraw(&t);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
  }
  struct sigaction change{};
  change.sa_handler = on_window_change;
  ::sigaction(SIGWINCH, &change, nullptr);

  bool input_open = true;
  for (;;) {
    if (window_changed) {
      window_changed = 0;
      if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &window) == 0) ::ioctl(master, TIOCSWINSZ, &window);
    }
    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, static_cast<short>(input_open ? POLLIN : 0), 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // the program is gone
      if (!write_all(STDOUT_FILENO, screen.convert(buffer, static_cast<size_t>(n)))) break;
    }
    if (input_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) {
        input_open = false;
      } else if (!write_all(master, keys.convert(buffer, static_cast<size_t>(n)))) {
        break;
      }
    }
  }
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
