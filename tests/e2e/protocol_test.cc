// The telnet server spoken to in raw bytes: a real korvane-host serve on a
// loopback port, clients that send what telnet clients rarely do (doubled
// IACs, NAWS with 255s, broken subnegotiations, CR NUL, overlong lines,
// control bytes), one that never reads, one that vanishes in the editor, and
// clients that take or refuse BINARY and type UTF-8. After each, the board
// must still serve a well-behaved client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using clock_type = std::chrono::steady_clock;

const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", NAWS = "\x1f", BINARY = "\x00"s;
const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string euro = "\xe2\x82\xac", box_corner = "\xe2\x95\x9d";
const std::string operator_password = "operator-pass";

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const std::string shared_board_settings = "port = 0\n"
                                          "password_cost = { ops_limit = 1, mem_limit = 8192 }\n"
                                          "output_cap_bytes = 65536\n";

// A board process with the given korvane.toml: the whole suite's, or a
// test's own.
class board_process {
 public:
  explicit board_process(const std::string& settings = shared_board_settings) {
    static int boards_started = 0;
    dir_ = fs::temp_directory_path() /
           ("korvane_protocol_" + std::to_string(::getpid()) + "_" + std::to_string(boards_started++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "board");
    std::ofstream(dir_ / "board" / "korvane.toml") << settings;
    const char* override_host = std::getenv("KORVANE_HOST");
    std::string host = override_host ? override_host : KORVANE_BINARY_DIR "/korvane-host";
    std::string data = (dir_ / "board").string();
    std::string out = (dir_ / "out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KORVANE_SYSOP_PASSWORD=" + operator_password);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = {host, "serve", "--data", data};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, host.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    std::regex listening("listening on \\S+ port (\\d+)");
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::smatch m;
      std::string text = log();
      if (std::regex_search(text, m, listening)) {
        port_ = static_cast<uint16_t>(std::stoi(m[1]));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Stops the board with SIGTERM; its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  ~board_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  uint16_t port() const { return port_; }
  std::string log() const { return read_text(dir_ / "out"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A raw client: bytes out, bytes in, waits bounded in time.
class raw_client {
 public:
  explicit raw_client(uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~raw_client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Drops the connection with a reset, as a vanished client does.
  void abort() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until text has arrived (true), or the peer closed or time ran out.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = clock_type::now() + limit;
    while (received_.find(text, seen_) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    seen_ = received_.find(text, seen_) + text.size();
    return true;
  }

  // Reads until the server closes the connection (true) or time runs out.
  bool wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = clock_type::now() + limit;
    while (read_some(deadline)) {
    }
    return closed_;
  }

  const std::string& received() const { return received_; }

 private:
  bool read_some(clock_type::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  size_t seen_ = 0;
};

class protocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = new board_process(); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(board_->port(), 0) << "the board did not start:\n" << board_->log(); }

  // A well-behaved client still gets through after whatever the test did.
  static void board_still_serves() {
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id")) << c.received();
    c.send("sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send(operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }

  static board_process* board_;
};
board_process* protocol::board_ = nullptr;

TEST_F(protocol, opens_with_the_negotiation) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  const std::string opening = IAC + "\xfb\x01" + IAC + "\xfb\x03" + IAC + "\xfd\x1f" + IAC + "\xfd\x18";
  EXPECT_EQ(c.received().find(opening), 0u);
}

TEST_F(protocol, offers_binary_both_ways_and_serves_clients_that_refuse_it) {
  struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"accepts", IAC + DO + BINARY + IAC + WILL + BINARY},
      {"refuses", IAC + DONT + BINARY + IAC + WONT + BINARY},
      {"says_nothing", ""},
  };
  const std::string opening = IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + NAWS + IAC + DO + "\x18" + IAC +
                              WILL + BINARY + IAC + DO + BINARY;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    EXPECT_EQ(c.received().find(opening), 0u);
    c.send(t.answer + "sysop\r\n" + operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    // UTF-8 typed at the menu is a choice like any other, answered in kind.
    c.send(box_corner + "\r\n");
    ASSERT_TRUE(c.wait_for(box_corner + "\r\n")) << "echoed whole";
    ASSERT_TRUE(c.wait_for("There is no choice")) << c.received();
    ASSERT_TRUE(c.wait_for("Your choice: "));
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }
}

TEST_F(protocol, utf8_typed_at_a_limit_is_cut_at_a_whole_character) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  const size_t opened = c.received().size();
  // 30 bytes at the 28-byte user id: nine whole euro signs fit, the tenth
  // rings. A byte that is no UTF-8 is echoed as U+FFFD and rubbed out whole.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += euro;
  c.send("\xe9\x7f" + ten + "\r\n");
  ASSERT_TRUE(c.wait_for("Password: ")) << c.received();
  std::string echo = c.received().substr(opened);
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "\xef\xbf\xbd\b \b" + ten.substr(0, 27) + "\a");
}

TEST_F(protocol, odd_but_valid_input_logs_on) {
  struct {
    const char* name;
    std::string before_id, id_end, password_end;
  } cases[] = {
      {"cr_nul", "", "\r\0"s, "\r\0"s},
      {"bare_lf", "", "\n", "\n"},
      {"naws_with_255s", IAC + SB + NAWS + "\0"s + IAC + IAC + "\0"s + IAC + IAC + IAC + SE, "\r\n", "\r\n"},
      {"iac_iac_and_commands", IAC + IAC + IAC + "\xf1", "\r\n", "\r\n"},  // 0xFF typed, then a NOP
      {"nul_and_control_bytes", "\0\x01\x02\x1b[A"s, "\r\n", "\r\n"},
      {"oversized_subnegotiation", IAC + SB + NAWS + std::string(1000, 'x') + IAC + SE, "\r\n", "\r\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    // A typed 0xFF is rubbed out again before the id.
    c.send(t.before_id + (std::string(t.name) == "iac_iac_and_commands" ? "\x7f" : "") + "sy\0s\x01op"s + t.id_end);
    ASSERT_TRUE(c.wait_for("Password: ")) << c.received();
    c.send(operator_password + t.password_end);
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }
}

TEST_F(protocol, lines_typed_during_the_password_check_are_kept_and_not_echoed) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("sysop\r\n" + operator_password + "\r\na\r\n");
  ASSERT_TRUE(c.wait_for("Main menu"));
  EXPECT_TRUE(c.wait_for("Notices")) << c.received();  // the a typed ahead entered the module
  EXPECT_EQ(c.received().find(operator_password), std::string::npos);
}

TEST_F(protocol, a_line_far_past_the_limit_rings_and_is_cut) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send(std::string(5000, 'x') + "\r\n");
  ASSERT_TRUE(c.wait_for("Password: "));
  EXPECT_EQ(count_of(c.received(), "\a"), 5000u - 28u);
  EXPECT_EQ(count_of(c.received(), std::string(28, 'x')), 1u);
  EXPECT_EQ(count_of(c.received(), std::string(29, 'x')), 0u);
}

TEST_F(protocol, an_unterminated_subnegotiation_closes_only_that_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send(IAC + SB + NAWS + std::string(20000, 'x') + "sysop\r\n");
  EXPECT_TRUE(c.wait_for_close());
  EXPECT_EQ(c.received().find("Password"), std::string::npos);
  board_still_serves();
}

TEST_F(protocol, a_client_that_never_reads_is_cut_off) {
  raw_client c(board_->port(), 4096);
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("sysop\r\n");
  ASSERT_TRUE(c.wait_for("Password: "));
  c.send(operator_password + "\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: "));
  // Each W asks for the list of who is online and the menu again, and this
  // client reads none of it.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "w\r\n";
  auto start = clock_type::now();
  c.send(many);  // may fail part way once the server has cut us off
  board_still_serves();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(board_->log().find("output cap reached"), std::string::npos);
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(20));
}

TEST_F(protocol, vanishing_in_the_editor_logs_off_once_and_stores_nothing) {
  const std::string before = board_->log();
  {
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    c.send("sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send(operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: "));
    c.send("a\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: "));
    for (const char* answer : {"W", "Vanished notice", "", "", "", "", "", "", "1", "", "", "12/31/40"}) {
      c.send(std::string(answer) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(c.wait_for("/s on a line by itself saves")) << c.received();  // in the editor
    c.send("A body line typed into the editor\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.abort();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string after = board_->log().substr(before.size());
  EXPECT_EQ(count_of(after, "Sysop logged on (channel"), 1u) << after;
  EXPECT_EQ(count_of(after, "Sysop logged off (channel"), 1u) << after;

  raw_client reader(board_->port());
  ASSERT_TRUE(reader.wait_for("User id"));
  reader.send("sysop\r\n");
  ASSERT_TRUE(reader.wait_for("Password: "));
  reader.send(operator_password + "\r\n");
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  reader.send("a\r\nn0\r\n");
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  EXPECT_EQ(reader.received().find("Vanished notice"), std::string::npos) << reader.received();
  reader.send("x\r\ng\r\n");
  EXPECT_TRUE(reader.wait_for_close());
}

TEST_F(protocol, registration_refuses_bad_answers_until_good_ones) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id (or NEW to register): "));
  struct {
    std::string line, reply;
  } steps[] = {
      {"new", "Choose a user id (Enter to go back): "},
      {"", "User id (or NEW to register): "},  // went back
      {"new", "Choose a user id"},
      {"SYSOP", "That user id is taken"},  // taken, whatever the case
      {"ab", "That is not a user id you can have"},
      {"bad/name", "That is not a user id you can have"},
      {"New", "That is not a user id you can have"},
      {"Bob Smith", "Choose a password"},
      {"short", "That password is too short"},
      {"long enough 1", "Type the password again: "},
      {"long enough 2", "The two passwords differ"},
      {"long enough 1", "Type the password again: "},
      {"long enough 1", "Your age: "},
      {"abc", "Your age, as a number from 1 to 120: "},
      {"0", "Your age, as a number from 1 to 120: "},
      {"121", "Your age, as a number from 1 to 120: "},
      {"30", "(M or F): "},
      {"x", "(M or F): "},
      {"m", "Enter for N): "},  // this client sent no terminal type
      {"", "Welcome, Bob Smith!"},
  };
  for (const auto& s : steps) {
    c.send(s.line + "\r\n");
    ASSERT_TRUE(c.wait_for(s.reply)) << "after " << s.line << ":\n" << c.received();
  }
  ASSERT_TRUE(c.wait_for("Your choice: "));
  EXPECT_EQ(c.received().find("long enough"), std::string::npos);  // passwords never echoed
  c.send("g\r\n");
  EXPECT_TRUE(c.wait_for_close());

  raw_client again(board_->port());
  ASSERT_TRUE(again.wait_for("User id"));
  again.send("bob smith\r\nlong enough 1\r\n");
  EXPECT_TRUE(again.wait_for("Welcome back, Bob Smith. Your last visit was on ")) << again.received();
  EXPECT_TRUE(again.wait_for("Your choice: ")) << again.received();
}

TEST_F(protocol, an_account_is_on_the_board_once_at_a_time) {
  raw_client first(board_->port());
  ASSERT_TRUE(first.wait_for("User id"));
  first.send("sysop\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(first.wait_for("Your choice: ")) << first.received();
  raw_client second(board_->port());
  ASSERT_TRUE(second.wait_for("User id"));
  second.send("SYSOP\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(second.wait_for("already on the board")) << second.received();
  ASSERT_TRUE(second.wait_for("User id")) << "asked again, not cut off";
  first.send("g\r\n");
  EXPECT_TRUE(first.wait_for_close());
  second.send("sysop\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(second.wait_for("Your choice: ")) << second.received();
  second.send("g\r\n");
  EXPECT_TRUE(second.wait_for_close());
}

TEST_F(protocol, three_failed_logons_close_the_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  auto start = clock_type::now();
  for (int i = 0; i < 3; ++i) {
    c.send(i == 1 ? "nobody here\r\n" : "sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send("wrong password\r\n");
    ASSERT_TRUE(c.wait_for("Wrong user id or password.", std::chrono::seconds(20))) << c.received();
  }
  EXPECT_TRUE(c.wait_for("Too many failed logons"));
  EXPECT_TRUE(c.wait_for_close());
  // Each failure waited longer than the one before (1 s, 2 s, 4 s at least).
  EXPECT_GE(clock_type::now() - start, std::chrono::seconds(7));
}

TEST_F(protocol, password_change_over_the_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("new\r\nPat Change\r\namber first key\r\namber first key\r\n25\r\nf\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  struct {
    std::string line, reply;
  } steps[] = {
      {"s", "Change your password"},
      {"p", "Your current password: "},
      {"not it", "That is not your password."},
      {"p", "Your current password: "},  // back in the settings
      {"", "Your password is unchanged."},
      {"p", "Your current password: "},
      {"amber first key", "New password (at least 8 characters, Enter to keep the old one): "},
      {"", "Your password is unchanged."},
      {"p", "Your current password: "},
      {"amber first key", "New password (at least 8 characters, Enter to keep the old one): "},
      {"short", "That password is too short."},
      {"brand-new-pass", "Type the new password again: "},
      {"brand-new-pass", "Your password is changed."},
  };
  for (const auto& s : steps) {
    c.send(s.line + "\r\n");
    ASSERT_TRUE(c.wait_for(s.reply)) << "after " << s.line << ":\n" << c.received();
  }
  ASSERT_TRUE(c.wait_for("Your choice: "));
  EXPECT_EQ(c.received().find("brand-new-pass"), std::string::npos);
  c.send("x\r\ng\r\n");  // from the settings, where the change began
  ASSERT_TRUE(c.wait_for_close());

  raw_client new_password(board_->port());
  ASSERT_TRUE(new_password.wait_for("User id"));
  new_password.send("pat change\r\nbrand-new-pass\r\n");
  EXPECT_TRUE(new_password.wait_for("Your choice: ")) << new_password.received();
  new_password.send("g\r\n");
  EXPECT_TRUE(new_password.wait_for_close());

  raw_client old_password(board_->port());
  ASSERT_TRUE(old_password.wait_for("User id"));
  old_password.send("Pat Change\r\namber first key\r\n");
  EXPECT_TRUE(old_password.wait_for("Wrong user id or password.", std::chrono::seconds(20)));
}

TEST_F(protocol, three_wrong_passwords_in_the_password_change_end_the_visit) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("new\r\nPat Guess\r\nright answer kept\r\nright answer kept\r\n40\r\nm\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  c.send("s\r\n");
  auto start = clock_type::now();
  for (int i = 0; i < 3; ++i) {
    c.send("p\r\n");
    ASSERT_TRUE(c.wait_for("Your current password: ")) << c.received();
    c.send("guess " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(c.wait_for("That is not your password.")) << c.received();
  }
  EXPECT_TRUE(c.wait_for("Too many wrong passwords; goodbye.")) << c.received();
  EXPECT_TRUE(c.wait_for_close());
  EXPECT_GE(clock_type::now() - start, std::chrono::seconds(6)) << "each wrong password waited";
}

// Last, as it ends the board: SIGTERM logs everyone off and exits 0.
TEST_F(protocol, zz_sigterm_logs_users_off_and_exits_cleanly) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("sysop\r\n");
  ASSERT_TRUE(c.wait_for("Password: "));
  c.send(operator_password + "\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: "));
  EXPECT_EQ(board_->stop(), 0);
  EXPECT_TRUE(c.wait_for("shutting down"));
  EXPECT_TRUE(c.wait_for_close());
  std::string log = board_->log();
  EXPECT_EQ(count_of(log, " logged on (channel"), count_of(log, " logged off (channel")) << log;
}

// ---- boards of their own ----------------------------------------------------
// Settings the suite's board does not have, one board per test.

class own_board : public ::testing::Test {
 protected:
  // REQUIRES: the client has been asked for its user id.
  static void log_on_as_operator(raw_client& c) {
    c.send("sysop\r\n" + operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  }
};

TEST_F(own_board, an_idle_user_is_logged_off_once_and_disconnected) {
  // Three seconds.
  board_process board(shared_board_settings + "idle_timeout_minutes = 0.05\n");
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client silent(board.port());  // connects and never types
  ASSERT_TRUE(silent.wait_for("User id"));

  {
    // The operator leaves a logoff notice for everyone.
    raw_client op(board.port());
    ASSERT_TRUE(op.wait_for("User id"));
    log_on_as_operator(op);
    op.send("a\r\n");
    ASSERT_TRUE(op.wait_for("Your choice: "));
    for (const char* answer : {"W", "Thanks for calling", "", "", "", "", "", "", "3", "", "12/31/40",
                               "Come back soon.", "/s"}) {
      op.send(std::string(answer) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(op.wait_for("Come back soon.")) << op.received();
    op.send("x\r\ng\r\n");
    ASSERT_TRUE(op.wait_for_close());
  }

  raw_client ida(board.port());
  ASSERT_TRUE(ida.wait_for("User id"));
  ida.send("new\r\nIdle Ida\r\nsleepy lantern\r\nsleepy lantern\r\n30\r\nf\r\nn\r\n");
  ASSERT_TRUE(ida.wait_for("Your choice: ")) << ida.received();
  // Typing now and then for longer than the timeout keeps her on.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ida.send("w\r\n");
    ASSERT_TRUE(ida.wait_for("Your choice: ")) << "cut off while typing:\n" << ida.received();
  }
  const size_t before_idle = ida.received().size();
  auto last_line = clock_type::now();
  ASSERT_TRUE(ida.wait_for("You have been idle too long.", std::chrono::seconds(15))) << ida.received();
  EXPECT_GE(clock_type::now() - last_line, std::chrono::milliseconds(2900));
  EXPECT_TRUE(ida.wait_for_close());
  std::string farewell = ida.received().substr(before_idle);
  EXPECT_EQ(count_of(farewell, "You have been idle too long."), 1u) << farewell;
  EXPECT_EQ(count_of(farewell, "Before you go"), 1u) << farewell;  // the logoff routines ran once
  EXPECT_EQ(count_of(farewell, "Come back soon."), 1u) << farewell;

  // The caller who never typed is let go too, with the same notice.
  EXPECT_TRUE(silent.wait_for("You have been idle too long.", std::chrono::seconds(1))) << silent.received();
  EXPECT_TRUE(silent.wait_for_close());

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string log = board.log();
  EXPECT_EQ(count_of(log, "Idle Ida logged on (channel"), 1u) << log;
  EXPECT_EQ(count_of(log, "Idle Ida logged off (channel"), 1u) << log;
  EXPECT_EQ(count_of(log, "idle too long"), 2u) << log;

  // The board goes on serving after both.
  raw_client again(board.port());
  ASSERT_TRUE(again.wait_for("User id"));
  log_on_as_operator(again);
  again.send("g\r\n");
  EXPECT_TRUE(again.wait_for_close());
}

TEST_F(own_board, a_notice_typed_in_utf8_is_stored_and_read_back_whole) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send(IAC + DO + BINARY + IAC + WILL + BINARY);
  log_on_as_operator(c);
  c.send("a\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: "));
  for (const char* answer : {"W", "Box art", "", "", "", "", "", "", "1", "", "", "12/31/40"}) {
    c.send(std::string(answer) + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(c.wait_for("/s on a line by itself saves")) << c.received();
  // The editor's line takes 78 bytes: 'a' and 25 euro signs; five more ring.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += euro;
  const std::string kept = "a" + thirty.substr(0, 75);
  const std::string art = "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 " + box_corner + " caf\xc3\xa9";
  c.send("a" + thirty + "\r\n");
  ASSERT_TRUE(c.wait_for(kept + "\a\a\a\a\a\r\n")) << c.received();
  c.send(art + "\r\n/s\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  const size_t before_reading = c.received().size();
  c.send("n0\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  std::string reading = c.received().substr(before_reading);
  EXPECT_NE(reading.find("\r\n" + kept + "\r\n" + art + "\r\n"), std::string::npos) << reading;
  c.send("x\r\ng\r\n");
  EXPECT_TRUE(c.wait_for_close());
}

TEST_F(own_board, a_caller_beyond_max_channels_is_told_the_board_is_full) {
  board_process board(shared_board_settings + "max_channels = 2\n");
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client first(board.port()), second(board.port());
  ASSERT_TRUE(first.wait_for("User id"));
  ASSERT_TRUE(second.wait_for("User id"));

  raw_client third(board.port());
  EXPECT_TRUE(third.wait_for("The board is full"));
  EXPECT_TRUE(third.wait_for_close());
  EXPECT_EQ(third.received().find("User id"), std::string::npos) << third.received();

  // The two on the board keep working.
  log_on_as_operator(first);
  first.send("w\r\n");
  ASSERT_TRUE(first.wait_for("Your choice: "));
  second.send("new\r\nFull Fred\r\nfred's red kite\r\nfred's red kite\r\n40\r\nm\r\nn\r\n");
  ASSERT_TRUE(second.wait_for("Your choice: ")) << second.received();
  first.send("g\r\n");
  ASSERT_TRUE(first.wait_for_close());

  // The channel that left is free again.
  bool admitted = false;
  for (int attempt = 0; attempt < 20 && !admitted; ++attempt) {
    raw_client next(board.port());
    if (next.wait_for("User id", std::chrono::seconds(2))) {
      admitted = true;
      log_on_as_operator(next);
      next.send("g\r\n");
      EXPECT_TRUE(next.wait_for_close());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(admitted) << board.log();
  second.send("g\r\n");
  EXPECT_TRUE(second.wait_for_close());
}

}  // namespace
