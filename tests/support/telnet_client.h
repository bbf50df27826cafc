// A telnet caller for tests that read what the board says: lines out, and
// the text that comes back with telnet commands, carriage returns, NULs and
// ANSI sequences taken out, so a test matches the words a person reads. It
// answers one negotiation only, as a terminal without a window size does:
// asked for the size (DO NAWS), it refuses (WONT NAWS), unless the test
// sent the size itself; and every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvane::test_support {

class telnet_client {
 public:
  // How a caller connects and reads.
  struct options {
    // The loopback address the connection comes from, so that a test may
    // call as several addresses.
    std::string from = "127.0.0.1";
    int receive_buffer = 0;  // SO_RCVBUF when above 0: a slow reader's small window
    // Keep the bytes as they come (telnet commands, escapes, CR) instead of
    // the cleaned text: for tests of the protocol itself.
    bool raw = false;
  };

  // Connects to 127.0.0.1:port.
  explicit telnet_client(uint16_t port) : telnet_client(port, options{}) {}
  telnet_client(uint16_t port, const options& how);
  ~telnet_client();
  telnet_client(const telnet_client&) = delete;
  telnet_client& operator=(const telnet_client&) = delete;

  bool connected() const { return fd_ >= 0 && connected_; }
  // Sends line and CR LF; false when the connection is gone.
  bool send_line(std::string_view line);
  // Sends bytes as they are (keys typed one at a time, such as one at a More
  // prompt); false when the connection is gone.
  bool send_keys(std::string_view bytes);

  // Reads until text arrives after the place the last wait ended (true, and
  // the place moves past it), or the board closes or limit passes (false).
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(15));
  // The same for the first of several texts to arrive: its index, or -1.
  int wait_for_one_of(std::initializer_list<std::string_view> texts,
                      std::chrono::milliseconds limit = std::chrono::seconds(15));
  // Reads until the board closes the connection (true) or limit passes.
  bool wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool closed() const { return closed_; }
  // Reads what has come without waiting; true when the board has closed.
  bool closed_now();
  void close();
  // Drops the connection with a reset, as a vanished caller does.
  void abort();

  // Everything read so far, cleaned (or raw); the place the last wait ended.
  const std::string& text() const { return text_; }
  size_t place() const { return place_; }
  std::string text_since(size_t from) const { return from < text_.size() ? text_.substr(from) : std::string(); }

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);
  void take(std::string_view bytes);

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  bool raw_ = false;
  bool size_answered_ = false;  // told the board its window, or refused to
  std::string text_;
  size_t place_ = 0;
  // Where the cleaning stands between reads: telnet command, subnegotiation,
  // ANSI sequence.
  enum class scan { text, iac, iac_option, subnegotiation, subnegotiation_iac, escape, csi } scan_ = scan::text;
};

// Removes ANSI sequences (ESC [ ... letter) from text.
std::string without_ansi(std::string_view text);

// Logs on as id with password from the user id prompt: true at the main
// menu; false, at once, when the board refuses (the refusal stays in the
// client's text) or a prompt does not come.
bool log_on(telnet_client& c, std::string_view id, std::string_view password);

}  // namespace korvane::test_support
