// The script runner: plays scripted sessions against a board, one command a
// line, writing the transcript as it goes. Each NAME is one channel; its
// flushed output goes to the transcript ("NAME| " a line) and into the text
// that the next "expect NAME" looks at.
//
// A NAME made by logon is a channel the board logs on directly. A NAME made
// by call is a caller: a channel behind the logon dialogue, as a door's
// caller has, with the script as its transport. The dialogues wait on a
// stepped scheduler: after each command the runner waits for the password
// hashing it started, and a delay ends only when advance moves past it, so
// the transcript never depends on how fast hashing is.
#include "server/script/script_runner.h"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "server/accounts/sysop_tools.h"
#include "server/config/config.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/dialogue.h"
#include "server/session/logon_desk.h"
#include "server/session/stepped_scheduler.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

// The clock of a script before its first clock command.
constexpr civil_time default_script_time{2026, 1, 1, 9, 0, 0};

struct script_error {
  std::string reason;
};

struct player;

// A caller's connection, as far as a script has one: what the dialogue sends
// goes to the transcript (in UTF-8, whatever charset the caller has), and
// typed lines are cut to the limit it set. Lines come whole, so a line typed
// at a More prompt answers it, and the editor wraps what is too wide.
struct script_caller : transport {
  script_caller(player& p, std::string caller_name, std::string address, std::string terminal)
      : owner(p), name(std::move(caller_name)), from(std::move(address)), terminal_name(std::move(terminal)) {}

  void send(std::string_view text) override;
  void set_echo(bool on) override { echo = on; }
  void set_input_limit(unsigned limit) override { input_limit = limit; }
  void set_word_wrap(unsigned) override {}
  void set_single_keys(bool) override {}
  void set_charset(charset) override {}
  std::string terminal_type() const override { return terminal_name; }
  std::string peer_address() const override { return from; }
  std::string_view door() const override { return "script"; }
  void close_after_output() override { closing = true; }

  player& owner;
  const std::string name, from, terminal_name;
  unsigned input_limit = default_input_limit;
  bool echo = true;
  bool closing = false;
  std::optional<dialogue> talk;  // declared last: it goes first
};

struct player {
  std::ostream& transcript;
  board& the_board;
  const board_config& config;
  std::map<std::string, channel*> channels;
  std::map<std::string, std::string> unread;  // output since the last expect, by name
  // Made at the first call, and gone in reverse order.
  std::optional<stepped_scheduler> waits;
  std::optional<logon_desk> desk;
  std::map<std::string, std::unique_ptr<script_caller>> callers;

  script_caller* caller(const std::string& name) {
    auto it = callers.find(name);
    return it == callers.end() ? nullptr : it->second.get();
  }

  // Hands over what the dialogues waited for, then lets go of the callers
  // whose dialogue has ended (outside any call into them).
  void settle() {
    if (waits) waits->settle();
    std::erase_if(callers, [](const auto& entry) { return entry.second->closing; });
  }

  channel& channel_of(const std::string& name) {
    auto it = channels.find(name);
    if (it != channels.end()) return *it->second;
    channel& c = the_board.open_channel([this, name](std::string_view text) { record(name, text); });
    c.display_name = name;
    c.door = "script";
    channels[name] = &c;
    return c;
  }

  void record(const std::string& name, std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char ch : text)
      if (ch != '\r') clean.push_back(ch);
    unread[name] += clean;
    size_t start = 0;
    while (start < clean.size()) {
      size_t end = clean.find('\n', start);
      if (end == std::string::npos) end = clean.size();
      transcript << name << "| " << std::string_view(clean).substr(start, end - start) << '\n';
      start = end + 1;
    }
  }

  channel& logged_on(const std::string& name) {
    auto it = channels.find(name);
    if (it == channels.end() || !it->second->logged_on) throw script_error{name + " is not logged on"};
    return *it->second;
  }
};

void script_caller::send(std::string_view text) { owner.record(name, text); }

// Splits "cmd rest" into the command word and the rest after one blank.
std::pair<std::string, std::string> split_first(const std::string& line) {
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

int parse_int(const std::string& text, const std::string& what) {
  try {
    size_t used = 0;
    int v = std::stoi(text, &used);
    if (used != text.size()) throw std::invalid_argument(text);
    return v;
  } catch (const std::exception&) {
    throw script_error{what + " is not a number: " + text};
  }
}

void account_command(player& p, const std::string& args) {
  std::istringstream in(args);
  std::string name;
  if (!(in >> name)) throw script_error{"account needs a NAME"};
  if (!valid_user_id(name)) throw script_error{"not a valid user id: " + name};
  auto& store = p.the_board.accounts();
  account a;
  if (auto existing = store.find(name)) {
    a = *existing;
  } else {
    a.user_id = name;
    a.last_use_date = p.the_board.clock().today_packed();
  }
  std::string setting;
  while (in >> setting) {
    size_t eq = setting.find('=');
    if (eq == std::string::npos) throw script_error{"setting without '=': " + setting};
    std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
    if (key == "age") {
      int age = parse_int(value, "age");
      if (age < 0 || age > 255) throw script_error{"age out of range: " + value};
      a.age = age;
    } else if (key == "sex") {
      if (value.size() != 1) throw script_error{"sex takes one character: " + value};
      a.sex = value[0];
    } else if (key == "class") {
      a.account_class = value;
    } else if (key == "keys") {
      a.keys.clear();
      std::istringstream keys(value);
      std::string k;
      while (std::getline(keys, k, ','))
        if (!k.empty()) a.keys.push_back(k);
    } else if (key == "ansi") {
      if (value != "on" && value != "off") throw script_error{"ansi is on or off: " + value};
      a.ansi = value == "on";
    } else if (key == "charset") {
      auto c = charset_named(value);
      if (!c) throw script_error{"charset is UTF-8 or CP437: " + value};
      a.caller_charset = *c;
    } else if (key == "paging") {
      if (value != "on" && value != "off") throw script_error{"paging is on or off: " + value};
      a.paging = value == "on";
    } else if (key == "lastuse") {
      uint16_t date = parse_date(value);
      if (date == no_date || value.find('-') == std::string::npos)
        throw script_error{"lastuse is YYYY-MM-DD: " + value};
      a.last_use_date = date;
      a.visited = true;  // a day of last use is a visit behind it
    } else {
      throw script_error{"unknown account setting: " + key};
    }
  }
  store.save(a);
  // A user already on the board sees the new settings at once, but keeps the
  // last-use date this visit started with.
  channel* on = nullptr;
  if (auto it = p.channels.find(name); it != p.channels.end()) on = it->second;
  if (script_caller* c = p.caller(name)) on = &c->talk->the_channel();
  if (on && on->logged_on) {
    uint16_t visit_last_use = on->account.last_use_date;
    fill_account_record(a, on->account);
    on->account.last_use_date = visit_last_use;
    on->keys = a.keys;
  }
}

void call_command(player& p, const std::string& args) {
  std::istringstream in(args);
  std::string name;
  if (!(in >> name)) throw script_error{"call needs a NAME"};
  if (p.caller(name)) throw script_error{name + " is already connected"};
  if (p.channels.count(name)) throw script_error{name + " is already a channel of logon"};
  std::string from = "127.0.0.1", terminal;
  unsigned width = 0, height = 0;
  std::string setting;
  while (in >> setting) {
    size_t eq = setting.find('=');
    if (eq == std::string::npos) throw script_error{"setting without '=': " + setting};
    std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
    if (key == "from" && !value.empty()) {
      from = value;
    } else if (key == "terminal") {
      terminal = value;
    } else if (key == "window") {
      size_t x = value.find('x');
      if (x == std::string::npos) throw script_error{"window is WIDTHxHEIGHT: " + value};
      int w = parse_int(value.substr(0, x), "window width"), h = parse_int(value.substr(x + 1), "window height");
      if (w < 1 || h < 1 || w > 65535 || h > 65535) throw script_error{"window out of range: " + value};
      width = static_cast<unsigned>(w);
      height = static_cast<unsigned>(h);
    } else {
      throw script_error{"unknown call setting: " + setting};
    }
  }
  if (!p.desk) {
    p.waits.emplace();
    p.desk.emplace(p.the_board, p.config, *p.waits);
  }
  auto& c = p.callers[name];
  c = std::make_unique<script_caller>(p, name, from, terminal);
  c->talk.emplace(*p.desk, *c);
  c->talk->the_channel().window_width = width;
  c->talk->the_channel().window_height = height;
  c->talk->start();
}

// The caller named, or a script error naming what the command needs.
script_caller& connected(player& p, const std::string& name) {
  script_caller* c = p.caller(name);
  if (!c) throw script_error{name + " is not connected"};
  return *c;
}

int64_t parse_duration(const std::string& text) {
  if (text.empty()) throw script_error{"advance needs a duration"};
  int64_t unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 's': unit = 1; digits.pop_back(); break;
    case 'm': unit = 60; digits.pop_back(); break;
    case 'h': unit = 3600; digits.pop_back(); break;
    case 'd': unit = 86400; digits.pop_back(); break;
    default: break;
  }
  int n = parse_int(digits, "advance");
  if (n < 0) throw script_error{"advance cannot go back: " + text};
  return n * unit;
}

void play_line(player& p, const std::string& line) {
  auto [command, rest] = split_first(line);
  auto& clock = p.the_board.clock();
  bool needs_board = command == "logon" || command == "logoff" || command == "enter" || command == "type" ||
                     command == "midnight" || command == "shutdown" || command == "call";
  if (needs_board && !p.the_board.running()) throw script_error{"the board was shut down"};
  if (command == "clock") {
    auto t = parse_timestamp(rest);
    if (!t) throw script_error{"clock takes YYYY-MM-DD HH:MM:SS: " + rest};
    clock.set(*t);
  } else if (command == "advance") {
    int64_t seconds = parse_duration(rest);
    clock.advance(seconds);
    if (p.waits) p.waits->advance(std::chrono::seconds(seconds));
  } else if (command == "account") {
    account_command(p, rest);
  } else if (command == "password") {
    auto [name, text] = split_first(rest);
    if (name.empty()) throw script_error{"password takes NAME TEXT"};
    set_password(p.the_board.accounts(), name, text, p.config.password, p.config.board_name);
  } else if (command == "call") {
    call_command(p, rest);
  } else if (command == "hangup") {
    connected(p, rest).talk->hang_up();
    p.callers.erase(rest);
  } else if (p.caller(split_first(rest).first) &&
             (command == "logon" || command == "logoff" || command == "enter" || command == "type")) {
    auto [name, text] = split_first(rest);
    script_caller& c = connected(p, name);
    if (command == "type") {
      c.talk->take_line(utf8_cut(text, c.input_limit));
    } else if (command == "enter") {
      channel& ch = c.talk->the_channel();
      if (!c.talk->online())
        throw script_error{name + (ch.logged_on ? " is in the password change" : " is not logged on")};
      if (p.the_board.host().modules().empty()) throw script_error{"no module is loaded"};
      c.talk->enter_module(ch.module_index >= 0 ? static_cast<size_t>(ch.module_index) : 0, text);
    } else if (command == "logon") {
      throw script_error{name + " is a caller: the logon dialogue logs " + name + " on"};
    } else {
      throw script_error{name + " is a caller: type G or hangup"};
    }
  } else if (command == "logon") {
    auto a = p.the_board.accounts().find(rest);
    if (!a) throw script_error{"no account " + rest};
    channel& c = p.channel_of(rest);
    if (c.logged_on) throw script_error{rest + " is already logged on"};
    if (!p.the_board.log_on(c, *a)) throw script_error{rest + "'s account is on the board at another host"};
  } else if (command == "logoff") {
    p.the_board.log_off(p.logged_on(rest));
  } else if (command == "enter" || command == "type") {
    auto [name, text] = split_first(rest);
    channel& c = p.logged_on(name);
    if (command == "enter") {
      if (p.the_board.host().modules().empty()) throw script_error{"no module is loaded"};
      size_t index = c.module_index >= 0 ? static_cast<size_t>(c.module_index) : 0;
      p.the_board.enter_module(c, index, text);
    } else {
      p.the_board.take_line(c, text);
    }
  } else if (command == "midnight") {
    p.the_board.midnight();
  } else if (command == "shutdown") {
    p.the_board.stop();
    // As the server does: every caller's connection closes after its output.
    for (auto& [name, c] : p.callers) c->talk->end("");
  } else if (command == "expect") {
    auto [name, text] = split_first(rest);
    if (name.empty() || text.empty()) throw script_error{"expect takes NAME TEXT"};
    std::string seen = std::move(p.unread[name]);
    p.unread[name].clear();
    if (seen.find(text) == std::string::npos)
      throw script_error{"expected " + name + "'s output to contain \"" + text + "\"; it was:\n" + seen};
  } else {
    throw script_error{"unknown command: " + command};
  }
}

}  // namespace

script_result run_script(const std::string& script, const std::string& script_name,
                         const std::filesystem::path& data_dir, std::ostream& transcript) {
  script_result result;
  std::optional<board> the_board;
  board_config config;
  try {
    the_board.emplace(data_dir);
    the_board->clock().set(default_script_time);
    config = load_config(data_dir);
    the_board->start(settings_from(config));
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = script_name + ":0: the board did not start: " + e.what();
    return result;
  }
  player p{transcript, *the_board, config, {}, {}, {}, {}, {}};
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    transcript << "> " << line << '\n';
    try {
      play_line(p, line);
      p.settle();
    } catch (const script_error& e) {
      result.ok = false;
      result.error = script_name + ":" + std::to_string(number) + ": " + e.reason;
      break;
    } catch (const std::exception& e) {
      result.ok = false;
      result.error = script_name + ":" + std::to_string(number) + ": " + e.what();
      break;
    }
  }
  the_board->stop(/*quiet=*/true);
  p.callers.clear();
  return result;
}

}  // namespace korvane
