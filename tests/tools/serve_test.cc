// korvane-host serve as a sysop starts and stops it: --listen and --port take
// the place of korvane.toml's for one run, --prepare makes a board ready
// without listening and serve makes none, Ctrl-C (SIGINT) and SIGTERM stop
// it cleanly, a board whose data directory goes away under it stops, and
// bad flags are refused before anything is made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/run_program.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using korvane::test_support::board_process;
using korvane::test_support::program_result;
using korvane::test_support::read_whole;
using korvane::test_support::run_program;
using korvane::test_support::telnet_client;
using namespace std::chrono_literals;

namespace {

// KORVANE_BINARY_DIR must expand to a string literal, because it is joined to "/korvane-host" at
// compile time.
const std::string host = KORVANE_BINARY_DIR "/korvane-host";

// A port some other program listens on while the object lives.
class busy_port {
 public:
  // Binds to port 0 so the system picks a free port, then reads the number back with getsockname.
  // If a step fails, the ones after it are skipped and port_ stays 0, so a user of this class must
  // check port() before relying on it.
  busy_port() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The empty braces zero the whole struct, which is what leaves sin_port at 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback is the address the settings below give the board, so the two compete for the same
    // address and port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 1) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~busy_port() { ::close(fd_); }
  // A copy would close the same descriptor a second time and give up the port while the other
  // object still counts on it.
  busy_port(const busy_port&) = delete;
  busy_port& operator=(const busy_port&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// GoogleTest builds a new fixture for each test, so no test sees another's board. The board's
// folder is only named here, not made, which the test of bad flags relies on.
class serve_board : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty path, board_ would be
  // just "board", relative to the current folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // Fits only commands that end by themselves, since the exit code is part of the result; a board
  // that stays up is run through board_process.
  program_result run(std::vector<std::string> args) { return run_program(host, args, dir_.path()); }
  std::string data() const { return board_.string(); }

  // Must stay declared before board_: members are initialised in declaration order, and board_ is
  // built from this path.
  korvane::temp_dir dir_{"korvane-serve"};
  fs::path board_ = dir_.path() / "board";
};

TEST_F(serve_board, prepare_makes_a_board_ready_without_listening) {
  program_result r = run({"serve", "--data", data(), "--prepare"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Created the operator account Sysop. Its password, shown only this once: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nkorvane-host: the board in " + data() + " is ready; its settings are in " + data() +
                       "/korvane.toml\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("listening"), std::string::npos);
  for (const char* file : {"korvane.toml", "board.db", "korvane.dat", "korvane.mcv", "email.dat", "welcome.txt",
                           "goodbye.txt"})
    EXPECT_TRUE(fs::exists(board_ / file)) << file;

  // The tools work on it at once; a second run makes no second operator.
  EXPECT_EQ(run({"notices", "--data", data()}).exit_code, 0);
  program_result again = run({"serve", "--data", data(), "--prepare"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("Created"), std::string::npos) << again.out;
}

// A password chosen in the environment that will not do is refused with the
// variable's name, so the sysop knows what to change; nothing is made.
TEST_F(serve_board, a_short_operator_password_in_the_environment_is_refused_by_name) {
  ::setenv("KORVANE_SYSOP_PASSWORD", "short", 1);
  program_result r = run({"serve", "--data", data(), "--prepare"});
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("KORVANE_SYSOP_PASSWORD: the password must have at least 8 characters"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Created"), std::string::npos) << r.out;
}

// storage copy reads a board whole: one still serving from its files would
// go on writing while they are read, so the copy refuses it until it stops
// (a board killed lets go too). A PostgreSQL source, whose hosts the copy
// cannot see, needs the sysop's word that the board is stopped.
TEST_F(serve_board, storage_copy_refuses_a_board_that_is_serving) {
  ASSERT_EQ(run({"serve", "--data", data(), "--prepare"}).exit_code, 0);
  const std::string from = "sqlite:" + data();
  auto copy_to = [&](const std::string& name) {
    return run({"storage", "copy", "--from", from, "--to", "sqlite:" + (dir_.path() / name).string()});
  };
  {
    board_process board(host, board_, dir_.path() / "serve.out");
    ASSERT_TRUE(board.wait_until_listening()) << board.output();
    program_result refused = copy_to("while-serving");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "storage copy: a board is serving from " + data() +
                               ": stop it first (Ctrl-C or kill PID), then copy its files\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "while-serving" / "board.db"));
    ASSERT_TRUE(board.stop());
  }
  program_result copied = copy_to("stopped");
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  {
    board_process board(host, board_, dir_.path() / "serve-killed.out");
    ASSERT_TRUE(board.wait_until_listening()) << board.output();
    board.kill();
  }
  program_result after_kill = copy_to("killed");
  EXPECT_EQ(after_kill.exit_code, 0) << after_kill.err;

  program_result unseen =
      run({"storage", "copy", "--from", "postgresql://nobody@127.0.0.1:1/none", "--to", "sqlite:" + data()});
  EXPECT_EQ(unseen.exit_code, 1);
  EXPECT_NE(unseen.err.find("copy again with --source-stopped"), std::string::npos) << unseen.err;
}

// The operator a board makes holds the key korvane.msg's option 1 names,
// whatever it is called; a start after option 1 names another key gives
// Sysop that key as well (with a new password, shown once); a key no account
// can hold is reported with the file that names it, and the board starts.
TEST_F(serve_board, the_first_operator_holds_the_key_option_1_names) {
  const std::string shipped = read_whole(KORVANE_SOURCE_DIR "/messages/korvane.msg");
  const std::string line = "option 1 key \"SYSOP\"";
  // Without this check, a reworded option would make text.replace throw out_of_range in the lambda
  // below.
  ASSERT_NE(shipped.find(line), std::string::npos);
  // Starts from the shipped text each time, not from the board's file, so the line is still found
  // after an earlier call replaced it. The stream is a temporary, closed at the end of its
  // statement, so the file is complete before the next run.
  auto name_operator_key = [&](const std::string& key) {
    std::string text = shipped;
    text.replace(text.find(line), line.size(), "option 1 key \"" + key + "\"");
    std::ofstream(board_ / "korvane.msg", std::ios::binary) << text;
  };
  // Returns the keys row without its newline, or the whole output when there is no such row, so
  // that a failed comparison shows what was printed.
  auto keys_of_sysop = [&] {
    std::string shown = run({"user", "show", "--data", data(), "Sysop"}).out;
    size_t at = shown.find("keys       ");
    return at == std::string::npos ? shown : shown.substr(at, shown.find('\n', at) - at);
  };
  // An ofstream makes no folders, and korvane.msg has to be in place before the first start.
  fs::create_directories(board_);

  name_operator_key("BOSS");
  program_result first = run({"serve", "--data", data(), "--prepare"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.rfind("Created the operator account Sysop. Its password, shown only this once: ", 0), 0u)
      << first.out;
  EXPECT_EQ(keys_of_sysop(), "keys       BOSS");

  name_operator_key("EDITOR");
  program_result renamed = run({"serve", "--data", data(), "--prepare"});
  EXPECT_EQ(renamed.exit_code, 0) << renamed.err;
  EXPECT_EQ(renamed.out.rfind("The account Sysop now holds the operator key EDITOR, with a new password. Its "
                              "password, shown only this once: ",
                              0),
            0u)
      << renamed.out;
  EXPECT_EQ(keys_of_sysop(), "keys       BOSS, EDITOR");

  // Nine characters is within the length limit; it is the space that makes this key unfit.
  name_operator_key("TWO WORDS");
  program_result unfit = run({"serve", "--data", data(), "--prepare"});
  EXPECT_EQ(unfit.exit_code, 0) << unfit.err;
  EXPECT_EQ(unfit.out.rfind("korvane-host: " + (board_ / "korvane.msg").string() +
                                ": option 1 names the operator key \"TWO WORDS\", which no account can hold (a key "
                                "name has 1 to 15 letters, digits, '_', '-' or '.'); no one is an operator by it\n",
                            0),
            0u)
      << unfit.out;
  // The name must appear nowhere: no account was created and none was given a new password.
  EXPECT_EQ(unfit.out.find("Sysop"), std::string::npos) << unfit.out;
  EXPECT_EQ(keys_of_sysop(), "keys       BOSS, EDITOR");
}

TEST_F(serve_board, listen_and_port_take_the_place_of_the_settings_for_one_run) {
  busy_port taken;
  ASSERT_NE(taken.port(), 0);
  ASSERT_EQ(run({"serve", "--data", data(), "--prepare"}).exit_code, 0);
  const std::string settings = "listen_address = \"127.0.0.1\"\nport = " + std::to_string(taken.port()) + "\n";
  // Opening the file this way empties it first, so these two lines become all of the settings.
  std::ofstream(board_ / "korvane.toml") << settings;

  // As set, the board cannot listen: the port is taken.
  program_result refused = run({"serve", "--data", data()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("korvane-host serve: cannot listen on 127.0.0.1 port " + std::to_string(taken.port())),
            std::string::npos)
      << refused.err;

  struct run_case {
    std::vector<std::string> flags;
    std::string listening;  // the start of the line serve prints
  } cases[] = {
      {{"--port", "0"}, "korvane-host: listening on 127.0.0.1 port "},
      {{"--listen", "::1", "--port", "0"}, "korvane-host: listening on ::1 port "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.front() + " " + c.flags.back());
    board_process board(host, board_, dir_.path() / "serve.out", {}, c.flags);
    ASSERT_TRUE(board.wait_until_listening()) << board.output();
    EXPECT_NE(board.output().find(c.listening + std::to_string(board.port()) + "\n"), std::string::npos)
        << board.output();
    EXPECT_NE(board.port(), taken.port());
    auto stopped = board.stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->clean()) << stopped->text();
  }
  // Compared after both runs, so a flag written back to the settings by either would show here.
  EXPECT_EQ(read_whole(board_ / "korvane.toml"), settings);
}

TEST_F(serve_board, ctrl_c_and_sigterm_stop_the_board) {
  // Both rounds use the same folder, so the second also needs the board to start again after being
  // stopped by SIGINT.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    board_process board(host, board_, dir_.path() / "serve.out");
    ASSERT_TRUE(board.wait_until_listening()) << board.output();
    auto stopped = board.stop(std::chrono::seconds(20), signal);
    ASSERT_TRUE(stopped) << "still running";
    EXPECT_TRUE(stopped->clean()) << stopped->text();
    EXPECT_NE(board.output().find("\nkorvane-host: stopped\n"), std::string::npos) << board.output();
  }
}

TEST_F(serve_board, bad_flags_are_refused_and_make_nothing) {
  struct flag_case {
    std::vector<std::string> flags;
    std::string err;  // the first line
  } cases[] = {
      {{"--port", "70000"}, "--port: Value 70000 not in range 0 to 65535"},
      {{"--port", "two"}, "--port: Value two not in range 0 to 65535"},
      {{"--listen", "1.2.3"}, "--listen: must be an IP address such as \"127.0.0.1\" or \"::1\""},
      {{"--listen", "localhost"}, "--listen: must be an IP address such as \"127.0.0.1\" or \"::1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.back());
    // There is no --prepare here, so a flag accepted by mistake would go on to start a board.
    std::vector<std::string> args = {"serve", "--data", data()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    program_result r = run(args);
    EXPECT_NE(r.exit_code, 0);
    // Only the first line is compared. If the output has no newline, find gives npos and substr
    // takes all of it.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err);
    // Nothing in this test makes the folder, so its presence would mean the command began its work
    // before refusing the flag.
    EXPECT_FALSE(fs::exists(board_));
  }
}

// Only --prepare makes a board: a directory that is not there, or holds no
// board (emptied, or with nothing but its settings), is refused with the
// command that makes one, and is left as it was.
TEST_F(serve_board, serve_makes_no_board_where_there_is_none) {
  struct no_board {
    const char* what;
    void (*make)(const fs::path& board);
  } cases[] = {
      {"missing", [](const fs::path&) {}},
      {"empty", [](const fs::path& board) { fs::create_directory(board); }},
      {"settings only",
       [](const fs::path& board) {
         fs::create_directory(board);
         std::ofstream(board / "korvane.toml") << "port = 0\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(board_);
    c.make(board_);
    std::vector<fs::path> before;
    if (fs::exists(board_))
      for (const auto& e : fs::directory_iterator(board_)) before.push_back(e.path());
    program_result r = run({"serve", "--data", data()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "korvane-host serve: " + data() + ": no board here" +
                         (fs::exists(board_) ? ", in sqlite:" + data() : "") + " (korvane-host serve --prepare --data " +
                         data() + " makes one)\n");
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    std::vector<fs::path> after;
    if (fs::exists(board_))
      for (const auto& e : fs::directory_iterator(board_)) after.push_back(e.path());
    EXPECT_EQ(after, before);
  }
}

// A running board whose files are deleted, moved or swapped under it stops
// within the second it looks: it tells the user on, logs why, and exits 1,
// saying what to do; the next serve does not start a new board in its place.
TEST_F(serve_board, a_board_whose_data_directory_goes_away_stops) {
  struct loss {
    const char* what;
    std::function<void(const fs::path& board, const fs::path& aside)> make;
    const char* said;  // what the console says changed
    bool log_kept;     // the board's korvane.log is still at aside
  } cases[] = {
      {"deleted", [](const fs::path& board, const fs::path&) { fs::remove_all(board); },
       "the data directory {board} was deleted or moved away", false},
      {"moved away", [](const fs::path& board, const fs::path& aside) { fs::rename(board, aside); },
       "the data directory {board} was deleted or moved away", true},
      {"swapped for a copy",
       [](const fs::path& board, const fs::path& aside) {
         fs::copy(board, aside, fs::copy_options::recursive);
         fs::rename(board, fs::path(aside).concat(".old"));
         fs::rename(aside, board);
       },
       "the data directory {board} was replaced by another directory", false},
      {"board.db deleted", [](const fs::path& board, const fs::path&) { fs::remove(board / "board.db"); },
       "{board}/board.db was deleted or moved away", false},
      {"board.db replaced",
       [](const fs::path& board, const fs::path& aside) {
         fs::copy_file(board / "board.db", aside);
         fs::rename(aside, board / "board.db");
       },
       "{board}/board.db was replaced by another file", false},
  };
  const fs::path aside = dir_.path() / "aside";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(board_);
    fs::remove_all(aside);
    fs::remove_all(fs::path(aside).concat(".old"));
    board_process board(host, board_, dir_.path() / (std::string("serve-") + c.what + ".out"));
    ASSERT_TRUE(board.wait_until_listening()) << board.output();
    telnet_client sysop(board.port());
    ASSERT_TRUE(sysop.wait_for("User id") && sysop.send_line("Sysop") && sysop.wait_for("Password: ") &&
                sysop.send_line(korvane::test_support::sysop_password) && sysop.wait_for("Your choice: "))
        << sysop.text();

    c.make(board_, aside);
    EXPECT_TRUE(sysop.wait_for("The board's files were removed or replaced while it ran")) << sysop.text();
    EXPECT_TRUE(sysop.wait_for_close());
    auto ended = board.wait(20s);
    ASSERT_TRUE(ended) << board.output();
    EXPECT_FALSE(ended->clean()) << ended->text();
    std::string said = c.said;
    said.replace(said.find("{board}"), 7, data());
    EXPECT_NE(board.output().find("korvane-host serve: " + said + "; restore it, or make a new board with "
                                  "korvane-host serve --prepare --data " + data() + "\n"),
              std::string::npos)
        << board.output();
    if (c.log_kept) {
      EXPECT_NE(read_whole(aside / "korvane.log").find(said + " while the board ran: stopping"), std::string::npos);
    }
    if (!fs::exists(board_ / "board.db")) {
      program_result again = run({"serve", "--data", data()});
      EXPECT_EQ(again.exit_code, 1);
      EXPECT_NE(again.err.find("no board here"), std::string::npos) << again.err;
    }
  }
}

}  // namespace
