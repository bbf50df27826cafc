// The board against hostile callers, each test a real korvane-host serve on
// loopback: a user id locked out by guessing, hogging the logon, flooding
// the log through the protocol and through a descriptor limit, weak
// passwords, the modes of the data directory, and the signals a sysop or the
// system sends. The figures each test holds are counts (sockets closed,
// bytes of log, lines logged), and every wait is bounded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_client.h"
#include "tests/support/board_process.h"

namespace {

using namespace korvane::e2e;
using namespace std::chrono_literals;

// ---- guessing -----------------------------------------------------------------
// How few guesses a minute of reconnecting gets, and that another address
// gets in meanwhile, is dialogue_test's, on a clock of its own.

// Sysop logs on from address and says goodbye: the account remembers the
// network (127.0.0.0/24 for 127.0.0.2), so guesses from there are not a
// stranger's.
void log_on_once(board_process& board, const std::string& address) {
  raw_client sysop(board.port(), 0, address.c_str());
  ASSERT_TRUE(sysop.wait_for("User id")) << sysop.received();
  log_on_as_operator(sysop);
  sysop.send("g\r\n");
  EXPECT_TRUE(sysop.wait_for_close());
}

// Fifty addresses of fifty networks guess Sysop's password over telnet, each
// again as soon as it has its answer, until they have been told to wait 500
// times: ten guesses are checked at most, whatever the number of addresses.
// Sysop from the network it logged on from gets in meanwhile (what it sees
// from a new network is dialogue_test's, on a clock of its own).
TEST(hostile_callers, guessing_one_account_from_many_addresses_gets_ten_checks) {
  // Each guesser waits for its answer: none is displaced by the others.
  board_process board(shared_board_settings + "max_logons_at_once = 100\n");
  ASSERT_NE(board.port(), 0) << board.log();
  log_on_once(board, "127.0.0.2");
  const std::string slowed = "That user id is being guessed at from elsewhere";
  std::atomic<bool> stop{false};
  std::atomic<int> checked{0}, told_to_wait{0};
  auto guess = [&](int n) {
    const std::string from = "127.1." + std::to_string(n) + ".1";
    for (int attempt = 0; !stop; ++attempt) {
      raw_client c(board.port(), 0, from.c_str());
      if (!c.wait_for("User id", 5s)) continue;
      c.send("sysop\r\nguess " + std::to_string(n) + "." + std::to_string(attempt) + "\r\n");
      while (!stop && !c.closed_now()) {
        if (c.wait_for("Wrong user id or password.", 200ms)) {
          ++checked;
          break;
        }
        if (c.received().find(slowed) != std::string::npos) {
          ++told_to_wait;
          break;
        }
      }
      std::this_thread::sleep_for(20ms);  // a polite attacker: the board is not what is measured
    }
  };
  std::vector<std::thread> guessers;
  for (int n = 0; n < 50; ++n) guessers.emplace_back(guess, n);

  ASSERT_TRUE(board.wait_for_log("Sysop takes no password from addresses it has not logged on from", 20s))
      << board.log_file();
  raw_client owner(board.port(), 0, "127.0.0.3");
  ASSERT_TRUE(owner.wait_for("User id"));
  log_on_as_operator(owner);
  owner.send("g\r\n");

  const auto deadline = clock_type::now() + 60s;
  while (told_to_wait < 500 && clock_type::now() < deadline) std::this_thread::sleep_for(50ms);
  stop = true;
  for (auto& t : guessers) t.join();
  EXPECT_EQ(board.stop(), 0);
  EXPECT_LE(checked, 10) << "guesses checked against Sysop from fifty addresses";
  EXPECT_GE(checked, 1) << "the guessing got through to the check at all";
  EXPECT_GE(told_to_wait, 500);
  std::cout << "50 addresses: " << checked << " guesses checked, " << told_to_wait << " told to wait\n";
}

TEST(hostile_callers, a_user_id_locked_out_at_one_address_still_logs_on_from_another) {
  board_process board(shared_board_settings + "lockout_after_failures = 3\nlockout_minutes = 10\n");
  ASSERT_NE(board.port(), 0) << board.log();
  log_on_once(board, "127.0.0.2");
  raw_client guesser(board.port());
  ASSERT_TRUE(guesser.wait_for("User id"));
  for (int i = 0; i < 3; ++i) {
    guesser.send("sysop\r\nguess " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(guesser.wait_for("Wrong user id or password.", 20s)) << guesser.received();
  }
  ASSERT_TRUE(board.wait_for_log("Sysop takes no password from 127.0.0.1 for 10 minutes"));

  // The right password from there now finds the id locked.
  raw_client same(board.port());
  ASSERT_TRUE(same.wait_for("User id"));
  same.send("sysop\r\n" + operator_password + "\r\n");
  EXPECT_TRUE(same.wait_for("That user id takes no password from your address for 10 more minutes", 20s))
      << same.received();
  EXPECT_EQ(same.received().find("Your choice"), std::string::npos);

  raw_client elsewhere(board.port(), 0, "127.0.0.2");
  ASSERT_TRUE(elsewhere.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(elsewhere)) << elsewhere.received();
}

// ---- hogging ------------------------------------------------------------------

TEST(hostile_callers, sockets_that_never_log_on_keep_nobody_out_and_are_gone_after_the_logon_timeout) {
  board_process board(shared_board_settings + "logon_timeout_seconds = 3\n");
  ASSERT_NE(board.port(), 0) << board.log();
  // 64 sockets from 127.0.0.1, the board's channels at most: half silent,
  // half sending a NOP every 100 ms.
  std::vector<std::unique_ptr<raw_client>> hogs;
  for (int i = 0; i < 64; ++i) hogs.push_back(std::make_unique<raw_client>(board.port()));
  auto send_nops = [&] {
    for (size_t i = 1; i < hogs.size(); i += 2) hogs[i]->send(IAC + NOP);
  };
  for (int i = 0; i < 5; ++i) {
    send_nops();
    std::this_thread::sleep_for(100ms);
  }

  raw_client user(board.port(), 0, "127.0.0.2");
  ASSERT_TRUE(user.wait_for("User id")) << user.received();
  ASSERT_TRUE(log_on_as_operator(user)) << user.received();

  // All of them are let go within the logon timeout (and a second or two).
  auto deadline = clock_type::now() + 8s;
  size_t closed = 0;
  while (clock_type::now() < deadline) {
    send_nops();
    closed = 0;
    for (auto& h : hogs) closed += h->closed_now() ? 1 : 0;
    if (closed == hogs.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(closed, 64u) << board.log_file().substr(0, 3000);
  size_t turned_away = 0, timed_out = 0;
  for (auto& h : hogs) {
    turned_away += count_of(h->received(), "Too many callers from your address are logging on at once");
    timed_out += count_of(h->received(), "The time to log on is up");
  }
  EXPECT_EQ(turned_away, 61u);
  EXPECT_EQ(timed_out, 3u);

  user.send("w\r\n");
  EXPECT_TRUE(user.wait_for("Your choice: ")) << "still on";
  std::string log = board.log_file();
  EXPECT_EQ(count_of(log, "turned a caller from 127.0.0.1 away"), 1u) << "logged once a minute, not per caller";
}

TEST(hostile_callers, telnet_commands_keep_no_idle_user_on) {
  board_process board(shared_board_settings + "idle_timeout_minutes = 0.05\n");  // 3 s
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client user(board.port());
  ASSERT_TRUE(user.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(user)) << user.received();
  // NOP, Are You There and a window size, every 200 ms: none is typing.
  const std::string commands = IAC + NOP + IAC + "\xf6" + IAC + SB + NAWS + "\x00\x50\x00\x18"s + IAC + SE;
  bool idle = false;
  for (int i = 0; i < 50 && !idle; ++i) {
    user.send(commands);
    idle = user.wait_for("You have been idle too long.", 200ms);
  }
  EXPECT_TRUE(idle) << user.received();
}

// ---- filling the board from many addresses ----------------------------------

// Seventy callers from seventy addresses sit silent at the prompt: each gets
// its prompt, and each beyond max_logons_at_once (16) displaces the one idle
// longest, told why. A user on the board stays on, and a user calling then
// gets in; the displacements are one line a minute, kept in audit.log too.
TEST(hostile_callers, callers_at_the_prompt_from_many_addresses_keep_nobody_out) {
  board_process board(shared_board_settings);
  ASSERT_NE(board.port(), 0) << board.log();
  auto added = korvane::test_support::run_tool(host_program(), {"user", "add", "--data", board.data().string(), "Alice"},
                                               "a kite over Lyme\n");
  ASSERT_TRUE(added.status.clean()) << added.output;
  raw_client on_board(board.port(), 0, "127.0.0.2");
  ASSERT_TRUE(on_board.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(on_board)) << on_board.received();

  std::vector<std::unique_ptr<raw_client>> hogs;
  for (int i = 0; i < 70; ++i) {
    const std::string from = "127.2." + std::to_string(i) + ".1";
    hogs.push_back(std::make_unique<raw_client>(board.port(), 0, from.c_str()));
    ASSERT_TRUE(hogs.back()->wait_for("User id")) << "caller " << i << " got no prompt";
  }
  const std::string displaced_notice = "you were disconnected to make room";
  // The first 54 went, oldest first; the last 16 wait at their prompts.
  for (int i = 0; i < 54; ++i) {
    EXPECT_TRUE(hogs[i]->wait_for(displaced_notice)) << "caller " << i << ": " << hogs[i]->received();
    EXPECT_TRUE(hogs[i]->wait_for_close()) << "caller " << i;
  }
  for (int i = 54; i < 70; ++i) EXPECT_FALSE(hogs[i]->closed_now()) << "caller " << i;

  raw_client alice(board.port(), 0, "127.0.0.9");
  ASSERT_TRUE(alice.wait_for("User id"));
  alice.send("alice\r\na kite over Lyme\r\n");
  EXPECT_TRUE(alice.wait_for("Your choice: ")) << alice.received();
  EXPECT_TRUE(hogs[54]->wait_for(displaced_notice)) << "the idlest made room for Alice";
  on_board.send("w\r\n");
  EXPECT_TRUE(on_board.wait_for("Your choice: ")) << "the user on the board stays: " << on_board.received();

  const std::string line = "disconnected a caller from 127.2.0.1 by telnet";
  EXPECT_TRUE(board.wait_for_log(line)) << board.log_file();
  EXPECT_EQ(count_of(board.log_file(), "to make room for a new caller"), 1u) << "once a minute";
  EXPECT_NE(read_text(board.data() / "audit.log").find(line), std::string::npos);
}

// What the web door's page connections of one address may hold, and that a
// slow request keeps no other address out: many stalled requests from one
// address, then from thirty more (beyond the door's connections), and a
// plain client from another address still has the page at once.
TEST(hostile_callers, slow_page_requests_keep_no_other_address_out) {
  // Sixteen channels: the door takes 64 connections.
  board_process board(shared_board_settings + "web_port = 0\nmax_channels = 16\n");
  ASSERT_NE(board.port(), 0) << board.log();
  // The board is taken as started at the telnet door's line; the web door's
  // may come after it.
  ASSERT_TRUE(board.wait_for_log("web: listening on")) << board.log_file();
  std::smatch m;
  const std::string log = board.log_file();
  ASSERT_TRUE(std::regex_search(log, m, std::regex("web: listening on \\S+ port (\\d+)"))) << log;
  const auto web = static_cast<uint16_t>(std::stoi(m[1]));
  const std::string stalled = "GET / HTTP/1.1\r\nHo";  // and then nothing more
  const std::string whole = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  auto page_from = [&](const char* from) {
    raw_client c(web, 0, from);
    c.send(whole);
    c.wait_for_close(5s);
    return c.received().substr(0, c.received().find("\r\n"));
  };

  std::vector<std::unique_ptr<raw_client>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<raw_client>(web, 0, "127.0.0.5"));
    slow.back()->send(stalled);
  }
  // Of one address: 12 connections, 6 of them with a request; the rest are
  // answered 503 at once.
  auto refused = [&] {
    size_t n = 0;
    for (auto& c : slow) {
      c->closed_now();
      n += c->received().find("HTTP/1.1 503 Service Unavailable") == 0 ? 1 : 0;
    }
    return n;
  };
  for (auto deadline = clock_type::now() + 10s; refused() < 34 && clock_type::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(refused(), 34u);
  size_t held = 0;
  for (auto& c : slow) held += c->closed_now() ? 0 : 1;
  EXPECT_EQ(held, 6u) << "six requests in flight";
  EXPECT_EQ(page_from("127.0.0.6"), "HTTP/1.1 200 OK");

  // Thirty addresses of six stalled requests each: more than the door takes.
  for (int a = 0; a < 30; ++a) {
    const std::string from = "127.5." + std::to_string(a) + ".1";
    for (int i = 0; i < 6; ++i) {
      slow.push_back(std::make_unique<raw_client>(web, 0, from.c_str()));
      slow.back()->send(stalled);
    }
  }
  EXPECT_EQ(page_from("127.0.0.7"), "HTTP/1.1 200 OK");
  EXPECT_TRUE(slow.front()->wait_for_close(5s)) << "the oldest stalled request made room";
  raw_client telnet(board.port(), 0, "127.0.0.8");
  ASSERT_TRUE(telnet.wait_for("User id")) << "the other doors are untouched";
}

// ---- flooding -----------------------------------------------------------------

TEST(hostile_callers, a_flood_of_bad_subnegotiations_writes_a_few_lines_of_log) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  const size_t file_before = board.log_file().size(), console_before = board.log().size();
  raw_client flood(board.port());
  ASSERT_TRUE(flood.wait_for("User id"));
  std::string units;
  for (int i = 0; i < 100000; ++i) units += IAC + SB + IAC + NOP;  // 400 KB
  ASSERT_TRUE(flood.send(units + "sysop\r\n"));
  ASSERT_TRUE(flood.wait_for("Password: ", 30s)) << "every byte before the id was read";
  flood.close();
  EXPECT_TRUE(board.wait_for_log("100000 telnet protocol faults in all", 5s)) << "summed up at the close";

  std::string written = board.log_file().substr(file_before);
  EXPECT_LT(written.size(), 10u * 1024) << written.substr(0, 1000);
  EXPECT_LT(board.log().size() - console_before, 10u * 1024);
  EXPECT_EQ(count_of(written, "malformed subnegotiation"), 3u) << written;
  std::cout << "log written for 400 KB of IAC SB IAC NOP: " << written.size() << " bytes\n";

  raw_client next(board.port());
  ASSERT_TRUE(next.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(next)) << next.received();
}

TEST(hostile_callers, out_of_descriptors_the_board_rests_and_serves_the_users_on) {
  board_start how;
  how.descriptor_limit = 64;
  board_process board(shared_board_settings + "max_channels = 1000\nmax_logons_at_once = 1000\n", how);
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client user(board.port());
  ASSERT_TRUE(user.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(user)) << user.received();

  // More connections than descriptors left, each from an address of its
  // own: the board accepts until it has no descriptor left.
  std::vector<std::unique_ptr<raw_client>> hogs;
  std::vector<std::string> addresses;
  for (int i = 0; i < 100; ++i) addresses.push_back("127.0.1." + std::to_string(i + 1));
  for (const auto& a : addresses) hogs.push_back(std::make_unique<raw_client>(board.port(), 0, a.c_str()));
  ASSERT_TRUE(board.wait_for_log("accept: Too many open files")) << board.log_file();

  // The CPU the board uses while it rests is descriptors_bench's.
  user.send("w\r\n");
  EXPECT_TRUE(user.wait_for("Who is online")) << "the user on is served";
  EXPECT_TRUE(user.wait_for("Your choice: "));
  EXPECT_EQ(count_of(board.log_file(), "accept:"), 1u) << "one line for the whole stretch";

  // Descriptors free again: accepting resumes.
  hogs.clear();
  raw_client next(board.port());
  ASSERT_TRUE(next.wait_for("User id", 10s)) << next.received();
  EXPECT_TRUE(board.wait_for_log("accepting again, after"));
}

// One address churning connections: its connection lines are summed up
// once a minute, and the security events go to audit.log too, which the
// connection lines never reach.
TEST(hostile_callers, connection_churn_is_summed_up_and_security_events_stay_in_the_audit_log) {
  board_process board(shared_board_settings);
  ASSERT_NE(board.port(), 0) << board.log();
  {
    raw_client guesser(board.port(), 0, "127.0.0.1");
    ASSERT_TRUE(guesser.wait_for("User id"));
    guesser.send("nobody here\r\na guess\r\n");
    ASSERT_TRUE(guesser.wait_for("Wrong user id or password.", 20s)) << guesser.received();
  }
  for (int i = 0; i < 300; ++i) {
    raw_client churn(board.port(), 0, "127.0.0.9");
    ASSERT_TRUE(churn.wait_for("User id")) << i;
  }
  EXPECT_EQ(board.stop(), 0);  // the failures and the stretch still open are summed up at the end
  const std::string log = board.log_file();
  EXPECT_LE(count_of(log, " 127.0.0.9 "), 5u + 1u) << "five lines one by one, then one sum";
  EXPECT_NE(log.find("more connection lines of 127.0.0.9 within 60 s, not logged one by one"), std::string::npos);
  const std::string audit = read_text(board.data() / "audit.log");
  EXPECT_NE(audit.find("1 failed logon from 127.0.0.1 within"), std::string::npos) << audit;
  EXPECT_EQ(audit.find("connection"), std::string::npos) << audit;
}

TEST(hostile_callers, korvane_log_is_rotated_at_its_cap) {
  board_process board(shared_board_settings + "log_max_bytes = 65536\nlog_files_kept = 1\nmax_logons_per_address = 1000\n");
  ASSERT_NE(board.port(), 0) << board.log();
  // Each call writes a line or two, from an address of its own (those of
  // one address are summed up): enough for more than two files' worth.
  for (int i = 0; i < 1200; ++i) {
    const std::string from = "127.3." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    raw_client c(board.port(), 0, from.c_str());
    c.wait_for("User id", 2s);
  }
  raw_client last(board.port());
  ASSERT_TRUE(last.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(last)) << last.received();
  ASSERT_TRUE(board.wait_for_log("Sysop logged on"));
  EXPECT_LE(fs::file_size(board.data() / "korvane.log"), 65536u);
  ASSERT_TRUE(fs::exists(board.data() / "korvane.1.log"));
  EXPECT_LE(fs::file_size(board.data() / "korvane.1.log"), 65536u);
  EXPECT_GT(fs::file_size(board.data() / "korvane.1.log"), 60000u);
  EXPECT_FALSE(fs::exists(board.data() / "korvane.2.log")) << "one kept";
}

// ---- passwords ----------------------------------------------------------------

TEST(hostile_callers, weak_passwords_are_refused_at_registration_and_change) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("new\r\nWeak Walt\r\n\r\n");
  ASSERT_TRUE(c.wait_for("Choose a password"));
  struct {
    std::string password, reply;
  } tries[] = {
      {"password", "That password is too easy to guess: it is a common password or word."},
      {"12345678", "That password is too easy to guess: it is a common password or word."},
      {"        ", "That password is too easy to guess: it repeats the same characters."},
      {"weakwalt1", "That password is too easy to guess: it is built on your user id or the board's\r\nname."},
      {"tall enough ferns", "Type the password again: "},
  };
  for (const auto& t : tries) {
    c.send(t.password + "\r\n");
    ASSERT_TRUE(c.wait_for(t.reply)) << t.password << ":\n" << c.received();
  }
  c.send("tall enough ferns\r\n30\r\nm\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  c.send("s\r\np\r\ntall enough ferns\r\n");
  ASSERT_TRUE(c.wait_for("New password"));
  c.send("qwerty123\r\n");
  EXPECT_TRUE(c.wait_for("That password is too easy to guess: it is a common password or word.")) << c.received();
}

TEST(hostile_callers, the_user_tools_refuse_weak_passwords) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  const std::string data = board.data().string();
  auto user_tool = [&](const std::string& action, const std::string& user_id, const std::string& password) {
    return korvane::test_support::run_tool(host_program(), {"user", action, "--data", data, user_id}, password + "\n");
  };
  // The order counts: the second add succeeds only if the refused first one left no account
  // behind, and the passwd row after it needs that account.
  struct {
    const char* action;
    const char* user_id;
    const char* password;
    const char* refusal;  // empty: taken
  } tries[] = {
      {"add", "Weak Wanda", "password", "the password is too easy to guess: it is a common password or word"},
      {"add", "Weak Wanda", "tall enough ferns", ""},
      {"passwd", "Weak Wanda", "        ", "the password is too easy to guess: it repeats the same characters"},
      {"passwd", "sysop", "korvane2026", "it is built on your user id or the board's name"},
  };
  for (const auto& t : tries) {
    auto r = user_tool(t.action, t.user_id, t.password);
    if (*t.refusal) {
      // Exit 1 is the tool's own refusal, as against a crash or a signal.
      EXPECT_EQ(r.status.text(), "exit 1") << t.action << " " << t.password;
      EXPECT_NE(r.output.find(t.refusal), std::string::npos) << r.output;
    } else {
      EXPECT_TRUE(r.status.clean()) << r.output;
    }
  }

  // The password from the add still works, so the refused passwd changed nothing.
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("weak wanda\r\ntall enough ferns\r\n");
  EXPECT_TRUE(c.wait_for("Your choice: ")) << c.received();
}

// ---- files --------------------------------------------------------------------

TEST(hostile_callers, the_data_directory_is_its_owners_alone) {
  board_start how;
  // A data directory made before, open to everyone.
  how.prepare = [](const fs::path& data) {
    // The modes are set outright because those a new file gets depend on the umask. The directory,
    // korvane.toml, korvane.log, email and 1.att make up the five entries the log line below
    // counts.
    fs::permissions(data, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(data / "korvane.toml", fs::perms(0644), fs::perm_options::replace);
    std::ofstream(data / "korvane.log") << "an old line\n";
    fs::permissions(data / "korvane.log", fs::perms(0644), fs::perm_options::replace);
    fs::create_directories(data / "email");
    fs::permissions(data / "email", fs::perms(0755), fs::perm_options::replace);
    std::ofstream(data / "email" / "1.att") << "old attachment\n";
    fs::permissions(data / "email" / "1.att", fs::perms(0664), fs::perm_options::replace);
  };
  board_process board(shared_board_settings, how);
  ASSERT_NE(board.port(), 0) << board.log();
  EXPECT_TRUE(board.wait_for_log("5 entries were open to others, now readable by the owner only (")) << board.log_file();

  // Everything else it writes there as it runs: accounts, notices, mail.
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("new\r\nModest Mo\r\n\r\ntall enough ferns\r\ntall enough ferns\r\n30\r\nm\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  c.send("g\r\n");
  ASSERT_TRUE(c.wait_for_close());
  // The board is stopped before the walk so that no file comes or goes during it.
  EXPECT_EQ(board.stop(), 0);

  auto mode_of = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode_of(board.data()), fs::perms(0700));
  // The iterator does not yield the directory it starts from, hence the separate check above.
  for (const auto& entry : fs::recursive_directory_iterator(board.data())) {
    fs::perms expected = entry.is_directory() ? fs::perms(0700) : fs::perms(0600);
    EXPECT_EQ(mode_of(entry.path()), expected) << entry.path();
  }
  // Without this the walk would pass just as well over files the board never wrote.
  for (const char* written : {"board.db", "korvane.dat", "email.dat", "korvane.mcv", "korvane.log", "email"})
    EXPECT_TRUE(fs::exists(board.data() / written)) << written;
}

// ---- signals ------------------------------------------------------------------

// Replaces the text of message 25 in the data directory's korvane.msg.
void reword_leaving(const fs::path& data, const std::string& text) {
  std::string source = read_text(data / "korvane.msg");
  // The old wording runs to the next quote, so text must hold none; a $ in it would be read as a
  // regex reference. A backslash passes unchanged, so \\n in the callers reaches the file as a
  // backslash and an n.
  source = std::regex_replace(source, std::regex("message 25 \"[^\"]*\""), "message 25 \"" + text + "\"");
  std::ofstream(data / "korvane.msg", std::ios::trunc) << source;
}

TEST(hostile_callers, sighup_reopens_the_log_and_reloads_the_messages_without_disconnecting_anyone) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client user(board.port());
  ASSERT_TRUE(user.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(user)) << user.received();
  user.send("a\r\nx\r\n");
  ASSERT_TRUE(user.wait_for("Leaving the notices.")) << user.received();
  ASSERT_TRUE(user.wait_for("Your choice: "));

  // As the system's log rotation does: move the log away, then SIGHUP.
  fs::rename(board.data() / "korvane.log", board.data() / "korvane.log.old");
  const size_t old_size = fs::file_size(board.data() / "korvane.log.old");
  reword_leaving(board.data(), "Leaving the notices, reworded.\\n");
  ::kill(board.pid(), SIGHUP);
  ASSERT_TRUE(board.wait_for_log("SIGHUP: message files: 1 reloaded, 0 unchanged, 0 with errors"))
      << board.log();
  EXPECT_NE(board.log_file().find("SIGHUP: the log file is reopened"), std::string::npos);
  EXPECT_EQ(fs::file_size(board.data() / "korvane.log.old"), old_size) << "nothing more goes to the file moved";
  EXPECT_EQ(fs::status(board.data() / "korvane.log").permissions() & fs::perms::all, fs::perms(0600));

  user.send("a\r\nx\r\n");
  EXPECT_TRUE(user.wait_for("Leaving the notices, reworded.")) << user.received();
  ASSERT_TRUE(user.wait_for("Your choice: "));

  // A wording with an error is refused, and the one in use stays.
  reword_leaving(board.data(), "Left %d notices.\\n");
  ::kill(board.pid(), SIGHUP);
  ASSERT_TRUE(board.wait_for_log("SIGHUP: message files: 0 reloaded, 0 unchanged, 1 with errors")) << board.log();
  EXPECT_NE(board.log_file().find("korvane.msg: not reloaded; the messages loaded before stay in use"),
            std::string::npos)
      << board.log_file();
  user.send("a\r\nx\r\n");
  EXPECT_TRUE(user.wait_for("Leaving the notices, reworded.")) << user.received();
  ASSERT_TRUE(user.wait_for("Your choice: "));
  EXPECT_TRUE(board.running());

  user.send("g\r\n");
  EXPECT_TRUE(user.wait_for_close());
  EXPECT_EQ(board.stop(), 0);
}

TEST(hostile_callers, a_console_gone_away_does_not_end_the_board) {
  board_start how;
  how.console_to_pipe = true;
  board_process board(shared_board_settings, how);
  ASSERT_NE(board.port(), 0);
  board.close_console_pipe();
  // Each of these writes to the console, which now has no reader.
  for (int i = 0; i < 3; ++i) {
    raw_client c(board.port());
    ASSERT_TRUE(c.wait_for("User id")) << "call " << i << "; running: " << board.running();
    ASSERT_TRUE(log_on_as_operator(c)) << c.received();
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }
  EXPECT_TRUE(board.running()) << "exit status " << board.exit_status();
  EXPECT_EQ(board.stop(), 0);
}

}  // namespace
