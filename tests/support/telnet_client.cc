// The test caller's socket and the cleaning of what it reads.
#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvane::test_support {

namespace {
// Plays a caller on the board over one blocking TCP connection to the loopback address. Nothing is
// read in the background: the waiting methods and closed_now pull bytes through read_some, which
// hands them to take. That strips Telnet commands and escape sequences, unless raw_ is set, and
// appends the rest to text_. Waits search text_ from place_, which moves past each match, so a
// test waits for texts in the order the board sends them.
constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;
}

telnet_client::telnet_client(uint16_t port, const options& how) : raw_(how.raw) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connect, since TCP settles its window scaling in the handshake.
  if (how.receive_buffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &how.receive_buffer, sizeof how.receive_buffer);
  // The port stays 0, so the kernel picks a free one; only the address the board sees is chosen.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, how.from.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closed_ = true;
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!connected_) closed_ = true;
}

telnet_client::~telnet_client() { close(); }

// Resetting fd_ lets the destructor run after an earlier close or abort without closing a reused
// descriptor.
void telnet_client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool telnet_client::send_line(std::string_view line) {
  std::string bytes(line);
  bytes += "\r\n";
  return send_keys(bytes);
}

bool telnet_client::send_keys(std::string_view bytes) {
  if (!connected() || closed_) return false;
  // A test that negotiates the window's size itself answers for it.
  if (bytes.find("\xff\xfb\x1f") != std::string_view::npos || bytes.find("\xff\xfa\x1f") != std::string_view::npos)
    size_answered_ = true;
  size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the bytes. MSG_NOSIGNAL turns a connection the board has dropped
    // into a false return instead of a SIGPIPE that ends the test program.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void telnet_client::take(std::string_view bytes) {
  // The board asks for the window's size before it greets, and greets at
  // once when the size will not come.
  if (!size_answered_ && bytes.find("\xff\xfd\x1f") != std::string_view::npos) {
    size_answered_ = true;
    send_keys("\xff\xfc\x1f");
  }
  if (raw_) {
    text_.append(bytes);
    return;
  }
  // scan_ outlives the call, so a sequence cut in two by recv is still removed whole.
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (scan_) {
      case scan::text:
        if (c == IAC)
          scan_ = scan::iac;
        else if (c == 0x1b)
          scan_ = scan::escape;
        else if (c != '\r' && c != '\0')
          text_.push_back(ch);
        break;
      case scan::iac:
        // A doubled IAC stands for one data byte of 255.
        if (c == IAC) {
          text_.push_back(ch);
          scan_ = scan::text;
        } else if (c == SB) {
          scan_ = scan::subnegotiation;
        } else if (c >= WILL && c <= DONT) {
          scan_ = scan::iac_option;
        } else {
          scan_ = scan::text;
        }
        break;
      case scan::iac_option:
        scan_ = scan::text;
        break;
      case scan::subnegotiation:
        if (c == IAC) scan_ = scan::subnegotiation_iac;
        break;
      case scan::subnegotiation_iac:
        // Only IAC SE ends a subnegotiation; a doubled IAC inside it is data.
        scan_ = c == SE ? scan::text : scan::subnegotiation;
        break;
      case scan::escape:
        scan_ = c == '[' ? scan::csi : scan::text;
        break;
      case scan::csi:
        // Parameters lie below 0x40, so in ESC [ 1 ; 3 1 m the m (0x6d) ends the sequence.
        if (c >= 0x40 && c <= 0x7e) scan_ = scan::text;
        break;
    }
  }
}

bool telnet_client::read_some(std::chrono::steady_clock::time_point deadline) {
  if (closed_ || fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // poll would wait forever on a negative time. The cast truncates towards zero, so a deadline
  // passed by less than a millisecond gives 0 and still takes what is ready; closed_now relies on
  // this.
  if (left.count() < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  take(std::string_view(buffer, static_cast<size_t>(n)));
  return true;
}

int telnet_client::wait_for_one_of(std::initializer_list<std::string_view> texts, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    size_t best = std::string::npos;
    int which = -1, index = 0;
    for (std::string_view t : texts) {
      size_t at = text_.find(t, place_);
      // The earliest match wins, not the first listed: with "abXcY" unread, {"Y", "X"} gives 1 and
      // place_ moves 3 on, leaving "cY" for the next wait.
      if (at != std::string::npos && (best == std::string::npos || at < best)) {
        best = at;
        which = index;
      }
      ++index;
    }
    if (which >= 0) {
      place_ = best + std::data(texts)[which].size();
      return which;
    }
    if (!read_some(deadline)) return -1;
  }
}

bool telnet_client::wait_for(std::string_view text, std::chrono::milliseconds limit) {
  return wait_for_one_of({text}, limit) == 0;
}

bool telnet_client::wait_for_close(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_some(deadline)) {
  }
  return closed_;
}

bool telnet_client::closed_now() {
  while (read_some(std::chrono::steady_clock::now())) {
  }
  return closed_;
}

void telnet_client::abort() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send a reset instead of an orderly
  // end.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

std::string without_ansi(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
      // i rests on the final byte, which the loop's ++i skips. A sequence cut off at the end of
      // text is dropped.
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool log_on(telnet_client& c, std::string_view id, std::string_view password) {
  if (!c.wait_for("User id (or NEW to register): ") || !c.send_line(id) || !c.wait_for("Password: ") ||
      !c.send_line(password))
    return false;
  // The refusals are listed so that a failed logon returns at once, not after the whole time
  // limit.
  return c.wait_for_one_of({"Your choice: ", "Wrong user id", "already on the board", "cannot", "takes no password"}) ==
         0;
}

}  // namespace korvane::test_support
