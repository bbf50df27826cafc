// What each caller of the crash test does, in the board's own words: the
// prompts and confirmations of the shipped korvane.msg and of the host.
#include "tests/crash/callers.h"

#include <signal.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace korvane::crash_test {

namespace ts = test_support;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// A board that runs says something within this.
constexpr auto answer_limit = 20s;

// The subject line after each heading line of the notices shown in text
// (only lines that arrived whole).
std::vector<std::string> subjects_after(const std::string& text, const std::string& heading) {
  std::vector<std::string> out;
  // Headings are passed in with a leading newline, so they match at the start of a line and not
  // inside a notice's body. For "\n*** News of ... ***\nnews 7 by Sysop\n" the result is "news 7
  // by Sysop". If the newline after the heading or the subject has not arrived, the scan stops, so
  // half a subject is not taken for a whole one.
  for (size_t at = text.find(heading); at != std::string::npos; at = text.find(heading, at + 1)) {
    // The search starts at at + 1 because the heading itself begins with a newline; from at it
    // would find that one and take the heading line for the subject.
    size_t heading_end = text.find('\n', at + 1);
    if (heading_end == std::string::npos) break;
    size_t subject_end = text.find('\n', heading_end + 1);
    if (subject_end == std::string::npos) break;
    out.push_back(text.substr(heading_end + 1, subject_end - heading_end - 1));
  }
  return out;
}

// Said by the board after a logon or logoff it could not store in full (a
// reader record on a full disk): that visit's notices may come again at the
// next one, so they count as shown in a visit cut short.
bool told_not_stored(const std::string& text) {
  return text.find("a notice may be shown to you again") != std::string::npos;
}

std::vector<std::string> logon_subjects(const std::string& text) { return subjects_after(text, "\n*** News of "); }
std::vector<std::string> logoff_subjects(const std::string& text) {
  return subjects_after(text, "\n*** Before you go (");
}

struct listed_row {
  uint32_t number;
  std::string text;
};
// Rows of the mailbox ("  NNNN  sender  MM/DD/YY  topic") or of a day's
// notices (" NNN  MM/DD/YY  HH:MM:SS  subject").
std::vector<listed_row> rows_of(const std::string& text, const std::regex& row) {
  std::vector<listed_row> out;
  for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it)
    out.push_back({static_cast<uint32_t>(std::stoul((*it)[1])), (*it)[2]});
  return out;
}
const std::regex mailbox_row("\n +([0-9]+)  .{20}  [0-9]{2}/[0-9]{2}/[0-9]{2}  ([^\n]*)\n");
const std::regex day_row("\n *([0-9]+)  [0-9]{2}/[0-9]{2}/[0-9]{2}  [0-9]{2}:[0-9]{2}:[0-9]{2}  ([^\n]*)\n");

// Today as the board types dates.
std::string today_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own tm, so several caller threads can do this at once;
  // localtime would share one static buffer among them.
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
}

std::string tail(const std::string& text) { return text.size() > 160 ? text.substr(text.size() - 160) : text; }

// A window taller than anything the board shows a caller of the round (the
// notices at a logon, a mailbox): no More prompt comes between a caller and
// the words it waits for, and the whole mailbox is one page.
void tall_window(ts::telnet_client& c) {
  // The s suffix makes this a std::string that keeps its length; as a plain C string it would end
  // at the \x00 in the width. Each size is two bytes, high byte first: 0x00 0x84 is 132 columns,
  // and 0x03 0xe8 is 3 * 256 + 232 = 1000 rows.
  c.send_keys("\xff\xfb\x1f"            // WILL NAWS
              "\xff\xfa\x1f\x00\x84\x03\xe8\xff\xf0"s);  // 132 x 1000
}

}  // namespace

// One seed serves the whole round, and mixing in the hash of the name gives callers different
// random streams. The hash reads name_, not the moved-from parameter, and relies on name_ being
// declared before random_ in the class.
caller::caller(std::string name, round_control& control, ledger& book, uint64_t seed)
    : name_(std::move(name)), control_(control), book_(book), random_(seed ^ std::hash<std::string>()(name_)) {}

void caller::run() {
  for (;;) {
    uint16_t port = 0;
    {
      std::unique_lock lock(control_.mutex);
      // A caller whose board still runs skips the wait and visits again at once. Otherwise it
      // parks until a board of another generation runs: after generation 3 it does not wake for 3
      // again, only for a new number or for the end of the round.
      if (!(control_.running && control_.generation == generation_)) {
        // The count changes under the mutex and is announced on the same condition variable, so a
        // thread waiting there for callers to park is woken to look again.
        ++control_.parked;
        control_.changed.notify_all();
        control_.changed.wait(lock, [&] {
          return control_.finished || (control_.running && control_.generation != generation_);
        });
        // Leaving the wait lowers the count before the finished test, so a caller that returns for
        // good is no longer counted as parked either.
        --control_.parked;
        if (control_.finished) return;
        generation_ = control_.generation;
      }
      // The port is copied under the lock and the lock is let go before the visit. A visit takes
      // the same mutex in think and expect_one_of, so holding it here would deadlock.
      port = control_.port;
    }
    // A cut visit is an ordinary outcome: the loop goes back to the top, where the state of the
    // board decides between parking and another visit.
    try {
      visit(port);
    } catch (const cut_short&) {
    }
  }
}

// The wait ends early when the board stops or another generation begins, so a thinking caller does
// not hold up the parking of the round by its full pause.
void caller::think(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
  std::chrono::milliseconds pause(
      std::uniform_int_distribution<long long>(shortest.count(), longest.count())(random_));
  std::unique_lock lock(control_.mutex);
  control_.changed.wait_for(lock, pause, [&] { return !control_.running || control_.generation != generation_; });
}

// Returns the position in texts of the one that came, so the order of the list matters to the code
// that tests the result. With no match it does not return but throws cut_short, which unwinds the
// whole visit.
int caller::expect_one_of(ts::telnet_client& c, std::initializer_list<std::string_view> texts) {
  int which = c.wait_for_one_of(texts, answer_limit);
  if (which >= 0) return which;
  if (!c.closed()) {
    bool board_runs;
    {
      // A connection still open after the time limit may belong to a board that was just stopped.
      // Silence becomes a finding only if the round still says that this caller's generation is
      // running.
      std::lock_guard lock(control_.mutex);
      board_runs = control_.running && control_.generation == generation_;
    }
    if (board_runs)
      book_.note(finding::no_answer, name_ + " waited " + std::to_string(answer_limit.count()) + " s for \"" +
                                         std::string(*texts.begin()) + "\" after: " + tail(c.text()));
  }
  throw cut_short{};
}

void caller::expect(ts::telnet_client& c, const std::string& text) { expect_one_of(c, {text}); }

void caller::send(ts::telnet_client& c, const std::string& line) {
  if (!c.send_line(line)) throw cut_short{};
}

bool caller::log_on(ts::telnet_client& c, const std::string& id, const std::string& password) {
  expect(c, "User id (or NEW to register): ");
  send(c, id);
  expect(c, "Password: ");
  // The mark is taken before the password goes out, so the text from here on holds all of the
  // reply, including notices shown ahead of the main menu.
  size_t from = c.place();
  send(c, password);
  int reply;
  try {
    reply = expect_one_of(c, {"\nMain menu\n", "Wrong user id or password.", "already on the board"});
  } catch (const cut_short&) {
    // The connection broke before the menu came, but some notices may already have been on the
    // screen. They are entered as shown in an incomplete visit, and the exception goes on so that
    // run ends the visit.
    book_.shown(id, logon_subjects(c.text_since(from)), false);
    throw;
  }
  // Both refusals, a wrong password and an id already on the board, end here with nothing entered
  // as shown. The visits that call this turn false into cut_short.
  if (reply != 0) return false;
  const std::string seen = c.text().substr(from, c.place() - from);
  // The last argument says whether the visit counts as complete: reaching the menu is not enough
  // if the board also said that a notice may be shown again.
  book_.shown(id, logon_subjects(seen), !told_not_stored(seen));
  expect(c, "Your choice: ");
  return true;
}

void caller::log_off(ts::telnet_client& c, const std::string& id) {
  size_t from = c.place();
  send(c, "g");
  try {
    expect(c, "\nGoodbye, ");
  } catch (const cut_short&) {
    book_.shown(id, logoff_subjects(c.text_since(from)), false);
    throw;
  }
  const std::string seen = c.text().substr(from, c.place() - from);
  book_.shown(id, logoff_subjects(seen), !told_not_stored(seen));
  // By now the notices are in the ledger, so the result of this wait is not looked at; it just
  // lets the board finish the call before the client goes out of scope.
  c.wait_for_close(answer_limit);
}

void caller::reader_visit(uint16_t port, const std::string& id) {
  auto password = book_.password_of(id);
  // Without a known password there is nothing to log on with. The short sleep keeps run, which
  // calls visit again straight away, from spinning.
  if (!password) {
    std::this_thread::sleep_for(50ms);  // settled at the next check
    return;
  }
  ts::telnet_client c(port);
  tall_window(c);
  if (!c.connected() || !log_on(c, id, *password)) throw cut_short{};

  size_t from = c.place();
  send(c, "m");
  expect(c, "X to go back: ");
  auto rows = rows_of(c.text().substr(from, c.place() - from), mailbox_row);
  for (const auto& r : rows) book_.mail_listed(id, r.number, r.text);
  // Enough deletions that a mailbox stays a screenful or two while notices
  // keep coming.
  for (size_t deletes = rows.empty() ? 0 : std::min<size_t>(8, rows.size() / 3 + pick(3)); deletes > 0; --deletes) {
    // With 12 rows the loop runs 4 to 6 times (12 / 3 plus 0 to 2), and from 24 rows on it runs 8
    // times. Rows are not taken out of the list after a deletion, so the same number can be picked
    // twice.
    const auto& r = rows[pick(rows.size())];
    std::string number = std::to_string(r.number);
    // The ledger hears of the deletion before the board does. If the board is killed after reading
    // the line but before answering, the deletion is then known as one that may or may not have
    // happened.
    book_.mail_delete_sent(id, r.number);
    send(c, "d " + number);
    // If the prompt comes without the deletion message, it has already been matched here and must
    // not be awaited again; only the first case has a prompt still to come.
    if (expect_one_of(c, {"Message " + number + " deleted.", "X to go back: "}) == 0) {
      book_.mail_delete_acknowledged(id, r.number);
      expect(c, "X to go back: ");
    }
  }
  send(c, "x");
  expect(c, "Your choice: ");

  if (chance(0.15)) {
    send(c, "s");
    expect(c, "Your choice: ");
    book_.ansi_sent(id);
    send(c, "a");
    // A setting that could not be stored is settled from the files.
    int said = expect_one_of(c, {"ANSI colour is now on.", "ANSI colour is now off.", "could not be stored"});
    // The board names the new state, and that is what is acknowledged: 0 is on, 1 is off. Answer 2
    // leaves the change as sent but not acknowledged.
    if (said < 2) book_.ansi_acknowledged(id, said == 0);
    expect(c, "Your choice: ");
    send(c, "x");
    expect(c, "Your choice: ");
  }
  if (chance(0.08)) {
    send(c, "s");
    expect(c, "Your choice: ");
    send(c, "p");
    expect(c, "Your current password: ");
    send(c, *password);
    expect(c, "New password");
    // The serial makes each new password differ from earlier ones of the round, so a stored
    // password can be matched to one particular change.
    std::string fresh = "ledger kite " + std::to_string(control_.next_serial());
    book_.password_sent(id, fresh);
    send(c, fresh);
    expect(c, "Type the new password again: ");
    send(c, fresh);
    if (expect_one_of(c, {"Your password is changed.", "could not be stored", "unchanged"}) == 0)
      book_.password_acknowledged(id, fresh);
    expect(c, "Your choice: ");
    send(c, "x");
    expect(c, "Your choice: ");
  }
  log_off(c, id);
}

namespace {

class operator_caller : public caller {
 public:
  // The base class is built first from a copy of id; only then is id moved into id_. Moving it in
  // the base call would leave id_ empty.
  operator_caller(std::string id, round_control& control, ledger& book, uint64_t seed)
      : caller(id, control, book, seed), id_(std::move(id)) {}

 private:
  void visit(uint16_t port) override {
    auto password = book_.password_of(id_);
    if (!password) {
      std::this_thread::sleep_for(50ms);
      return;
    }
    ts::telnet_client c(port);
    tall_window(c);
    if (!c.connected() || !log_on(c, id_, *password)) throw cut_short{};
    send(c, "a");
    expect(c, "Your choice: ");
    // Notice after notice while the board runs: most stretches end with a
    // kill in the middle of one, and a long visit also meets its logoff.
    for (size_t n = 2 + pick(5); n > 0; --n) write_notice(c);
    send(c, "x");
    expect(c, "Your choice: ");
    log_off(c, id_);
    think(100ms, 400ms);
  }

  void write_notice(ts::telnet_client& c) {
    struct form {
      notice_kind kind;
      bool repeating, attachment;
      const char* tag;
    };
    // Order matters in this table: each repeating form stands right after its plain twin, because
    // the code below falls back by stepping one index down. The weights of choose follow the same
    // order.
    static const form forms[] = {
        {notice_kind::news, false, false, "news"},  {notice_kind::news, true, false, "news-r"},
        {notice_kind::logoff, false, false, "bye"}, {notice_kind::logoff, true, false, "bye-r"},
        {notice_kind::mail, false, false, "mail"},  {notice_kind::mail, false, true, "mail-a"},
    };
    // Repeating notices are met at every visit (a repeating e-mail notice
    // is filed at every logon): a round holds a few of them, whatever its
    // length. E-mail notices most, as each is filed to every user.
    std::discrete_distribution<size_t> choose({4, 1, 3, 1, 6, 3});
    // The weights add up to 18, so e-mail notices are 9 in 18 and the two repeating forms together
    // 2 in 18. Once the allowance is used up, index 3 (bye-r) becomes index 2 (bye).
    size_t chosen = choose(random_);
    if (forms[chosen].repeating && !control_.take_repeating()) --chosen;  // its plain twin
    const form& f = forms[chosen];
    std::string serial = std::to_string(control_.next_serial());
    // The subject is the notice's identity in the ledger and in what callers read back from the
    // screen, and the serial keeps it unique, as in "mail 41 by Oper Two".
    std::string subject = std::string(f.tag) + " " + serial + " by " + id_;

    send(c, "W");
    expect(c, "Subject of the new notice");
    send(c, subject);
    for (const char* prompt : {"Key a reader must hold", "must NOT hold", "Class of the readers", "Youngest age",
                               "Oldest age", "Sex of the readers"}) {
      expect(c, prompt);
      send(c, "");
    }
    expect(c, "Your choice (1, 2 or 3): ");
    send(c, f.kind == notice_kind::news ? "1" : f.kind == notice_kind::mail ? "2" : "3");
    if (f.kind == notice_kind::news) {
      expect(c, "Category of the notice");
      send(c, "");
    }
    if (f.kind == notice_kind::mail) {
      expect(c, "File to attach");
      send(c, f.attachment ? "file-" + serial + ".txt" : "");
    } else {
      expect(c, "Show it at every visit");
      send(c, f.repeating ? "y" : "");
    }
    expect(c, "today or later (MM/DD/YY): ");
    send(c, "12/31/40");
    expect(c, "/s on a line by itself saves");
    send(c, "Body of " + subject + ".");
    if (control_.big_bodies) {
      // Twelve lines of 70 characters, from a row of a's to a row of l's, add 840 characters to
      // the body.
      for (int line = 0; line < 12; ++line) send(c, std::string(70, static_cast<char>('a' + line)));
    }
    // This must come before /s, the line that saves: from then on a kill may leave the notice
    // stored although no confirmation arrived.
    book_.notice_sent(subject, f.kind, f.repeating);
    send(c, "/s");
    // News and logoff notices are confirmed by being shown back, so the text awaited is the end of
    // the heading line followed by the subject. An e-mail notice has a sentence of its own
    // instead.
    std::string confirmation =
        f.kind == notice_kind::mail ? "The e-mail notice was stored" : "***\n" + subject + "\n";
    if (expect_one_of(c, {confirmation, "That could not be stored"}) == 0) {
      book_.notice_acknowledged(subject);
      // A confirmation is not the last word: the board may still report a failure before the menu
      // returns. The acknowledgement is then withdrawn with notice_contradicted, and the prompt is
      // still to be awaited.
      if (expect_one_of(c, {"Your choice: ", "That could not be stored"}) == 1) {
        book_.notice_contradicted(subject);
        expect(c, "Your choice: ");
      } else if (f.kind == notice_kind::mail && chance(0.15) && control_.take_repeating()) {
        // The chance is rolled before take_repeating is asked, so one of the round's repeating
        // notices is used up only when a switch is really tried.
        switch_to_repeat(c, subject);
      }
    } else {
      expect(c, "Your choice: ");
    }
  }

  // M: the day's notices, the one with subject, field S (every visit), y, X.
  void switch_to_repeat(ts::telnet_client& c, const std::string& subject) {
    send(c, "M");
    expect(c, "Modify a notice posted on which date");
    size_t from = c.place();
    send(c, today_text());
    if (expect_one_of(c, {"Number of the notice to modify", "Your choice: ", "That is not a date"}) != 0) {
      send(c, "x");
      expect(c, "Your choice: ");
      return;
    }
    uint32_t number = 0;
    for (const auto& r : rows_of(c.text().substr(from, c.place() - from), day_row))
      if (r.text == subject) number = r.number;
    if (number == 0) {  // the day turned meanwhile
      send(c, "x");
      expect(c, "Your choice: ");
      return;
    }
    send(c, std::to_string(number));
    expect(c, "Field to change: ");
    send(c, "S");
    expect(c, "(y for yes, anything else for no): ");
    send(c, "y");
    expect(c, "Field to change: ");
    // The switch is entered as sent before X, not at the y above, because the answer to X is what
    // tells whether it was stored.
    book_.repeat_sent(subject);
    send(c, "X");
    if (expect_one_of(c, {"Your choice: ", "That could not be stored"}) == 0)
      book_.repeat_acknowledged(subject);
    else
      expect(c, "Your choice: ");
  }

  std::string id_;
};

class reader_caller : public caller {
 public:
  reader_caller(std::string id, round_control& control, ledger& book, uint64_t seed)
      : caller(id, control, book, seed), id_(std::move(id)) {}

 private:
  void visit(uint16_t port) override {
    reader_visit(port, id_);
    think(100ms, 500ms);
  }
  std::string id_;
};

// Registers new users, and calls again as one of them now and then.
class registrar : public caller {
 public:
  registrar(round_control& control, ledger& book, uint64_t seed) : caller("registrar", control, book, seed) {}

 private:
  // Every new user is filed all of today's mail at the first logon, so the
  // number of users is kept small.
  static constexpr size_t most_users = 24;

  void visit(uint16_t port) override {
    // The first visit registers someone, as there is nobody to call as. After that about 3 visits
    // in 10 register a new user, until 24 ids are held; from then on the registrar only calls as
    // one of them.
    if (!registered_.empty() && (registered_.size() >= most_users || chance(0.7)))
      reader_visit(port, registered_[pick(registered_.size())]);
    else
      register_one(port);
    think(200ms, 600ms);
  }

  void register_one(uint16_t port) {
    std::string serial = std::to_string(control_.next_serial());
    std::string id = "Caller " + serial, password = "caller-pass-" + serial;
    ts::telnet_client c(port);
    tall_window(c);
    if (!c.connected()) throw cut_short{};
    expect(c, "User id (or NEW to register): ");
    send(c, "new");
    expect(c, "Choose a user id");
    book_.account_sent(id, password);
    registered_.push_back(id);  // usable once the ledger knows its password
    send(c, id);
    if (expect_one_of(c, {"Type U or C", "That user id is taken", "not a user id you can have"}) != 0) return;
    send(c, "");
    expect(c, "Choose a password");
    send(c, password);
    expect(c, "Type the password again: ");
    send(c, password);
    expect(c, "Your age (1 to 99): ");
    send(c, std::to_string(18 + pick(60)));
    expect(c, "(M or F): ");
    send(c, chance(0.5) ? "m" : "f");
    expect(c, "ANSI colour");
    send(c, chance(0.5) ? "y" : "");
    if (expect_one_of(c, {"Welcome, " + id + "!", "could not be stored", "taken meanwhile"}) != 0) {
      // The board said that the account was not made, so the id pushed above is taken back. A cut
      // visit leaves it in the list instead, since the account may exist after all.
      registered_.pop_back();
      return;
    }
    book_.account_acknowledged(id);
    // A new user goes from the welcome straight to the main menu without passing through log_on,
    // so the notices of this first logon are collected here in the same way.
    size_t from = c.place();
    try {
      expect(c, "\nMain menu\n");
    } catch (const cut_short&) {
      book_.shown(id, logon_subjects(c.text_since(from)), false);
      throw;
    }
    const std::string seen = c.text().substr(from, c.place() - from);
    book_.shown(id, logon_subjects(seen), !told_not_stored(seen));
    expect(c, "Your choice: ");
    log_off(c, id);
  }

  std::vector<std::string> registered_;
};

// The sysop at the shell: user add, set and passwd on the running board's
// data directory.
class sysop_tools : public caller {
 public:
  sysop_tools(round_control& control, ledger& book, uint64_t seed) : caller("sysop tools", control, book, seed) {}

 private:
  void visit(uint16_t) override {
    std::string serial = std::to_string(control_.next_serial());
    std::vector<std::string> args = {control_.host.string(), "user"};
    std::string input;
    // With fewer than 2 accounts of its own it adds one. With 2 to 9 it adds in 30 of 100 cases
    // and splits the rest evenly between set and passwd; from 10 on it adds no more. So pick below
    // is not called on an empty list.
    enum { add, set, passwd } what =
        added_.size() < 2 || (added_.size() < 10 && chance(0.3)) ? add : chance(0.5) ? set : passwd;
    std::string id = what == add ? "Tool " + serial : added_[pick(added_.size())];
    std::string data = control_.data_dir.string();
    switch (what) {
      case add:
        input = "tool-pass-" + serial;
        args.insert(args.end(), {"add", "--data", data, id, "--age", "50"});
        book_.account_sent(id, input);
        break;
      case set:
        input = "";
        args.insert(args.end(), {"set", "--data", data, id, "--class", "c" + serial});
        book_.class_sent(id, "c" + serial);
        break;
      case passwd:
        input = "tool-pass-" + serial;
        args.insert(args.end(), {"passwd", "--data", data, id});
        book_.password_sent(id, input);
        break;
    }
    auto input_file = control_.work_dir / "tool.in";
    // The stream is a temporary, closed at the end of this statement, so the whole input is in the
    // file before the tool starts reading it.
    std::ofstream(input_file, std::ios::trunc) << input << "\n";
    std::optional<ts::exit_status> status;
    {
      ts::child_process tool(args, {}, control_.work_dir / "tools.out", input_file);
      {
        // From here until the pointer is cleared, another thread may reach the tool through
        // running_tool. The polling below takes the same mutex, so the two do not use the process
        // object at the same time.
        std::lock_guard lock(control_.tool_mutex);
        control_.running_tool = &tool;
      }
      auto deadline = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < deadline) {
        {
          std::lock_guard lock(control_.tool_mutex);
          status = tool.poll();
        }
        if (status) break;
        std::this_thread::sleep_for(5ms);
      }
      // The pointer is cleared under the lock while tool still exists. The lock, declared later,
      // is released first and the tool destroyed after it, so running_tool is not left pointing at
      // a dead object.
      std::lock_guard lock(control_.tool_mutex);
      control_.running_tool = nullptr;
    }
    think(300ms, 1000ms);
    // A tool that was killed, failed or ran past the 60 seconds leaves its change as sent only.
    // The pause above does not delay a check, because the caller parks only after this visit
    // returns.
    if (!status || !status->clean()) return;
    switch (what) {
      case add:
        book_.account_acknowledged(id);
        added_.push_back(id);
        break;
      case set:
        book_.class_acknowledged(id, "c" + serial);
        break;
      case passwd:
        book_.password_acknowledged(id, input);
        break;
    }
  }

  std::vector<std::string> added_;
};

const char* const operators[] = {"Sysop", "Oper Two", "Oper Three"};
const char* const readers[] = {"Reader One", "Reader Two", "Reader Three", "Reader Four"};

}  // namespace

// The result is nine callers, owned by whoever receives them, with no thread started yet. They
// keep references to control and book, so both must outlive them.
std::vector<std::unique_ptr<caller>> make_callers(round_control& control, ledger& book, uint64_t seed) {
  std::vector<std::unique_ptr<caller>> out;
  for (const char* id : operators) out.push_back(std::make_unique<operator_caller>(id, control, book, seed));
  for (const char* id : readers) out.push_back(std::make_unique<reader_caller>(id, control, book, seed));
  out.push_back(std::make_unique<registrar>(control, book, seed));
  out.push_back(std::make_unique<sysop_tools>(control, book, seed));
  return out;
}

bool setup_accounts(round_control& control, ledger& book) {
  // No tool is run for Sysop here; the account is entered in the ledger with the password the test
  // support knows, and the loop below passes over it.
  book.account_sent("Sysop", ts::sysop_password);
  book.account_acknowledged("Sysop");
  for (const char* id : operators) {
    if (std::string(id) == "Sysop") continue;
    std::string password = std::string("pass-of-") + id;
    book.account_sent(id, password);
    auto r = ts::run_tool(control.host, {"user", "add", "--data", control.data_dir.string(), id, "--keys", "SYSOP"},
                          password + "\n");
    // The first failure ends the setup. Accounts made before it stay, and the failed one remains
    // in the ledger as sent but not acknowledged.
    if (!r.status.clean()) return false;
    book.account_acknowledged(id);
  }
  for (const char* id : readers) {
    std::string password = std::string("pass-of-") + id;
    book.account_sent(id, password);
    auto r = ts::run_tool(control.host, {"user", "add", "--data", control.data_dir.string(), id}, password + "\n");
    if (!r.status.clean()) return false;
    book.account_acknowledged(id);
  }
  return true;
}

}  // namespace korvane::crash_test
