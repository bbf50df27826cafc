// The notices post, change, delete and show commands: a session on the board
// (its storage, its korvane.dat, the module's tools), the body read and made
// into the text the editor would have stored, and what each prints.
#include "server/app/notice_commands.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "records/records.h"
#include "server/charset/charset.h"
#include "server/config/config.h"
#include "server/messages/message_file.h"
#include "server/messages/module_messages.h"
#include "server/host_api/host_api.h"
#include "server/modules/modules.h"
#include "server/storage/storage_engine.h"
#include "server/sysop/audience_reach.h"
#include "server/sysop/notice_view.h"
#include "server/sysop/notices_report.h"
#include "server/sysop/shown_text.h"
#include "server/text/json.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// A refused value, as against a failure: exit status 2, so a script can
// tell a typing slip from a board that is down.
constexpr int refused_status = 2;

// The board, its module and a desk on them, for one command.
class notice_session {
 public:
  explicit notice_session(const notice_command_options& o)
      : data_dir_(o.data),
        storage_check_(open_board_storage(data_dir_)),
        config_(load_config(data_dir_)),
        module_file_(notices_module_file(o.module_file)),
        library_(module_library::open(module_file_)),
        tools_(notice_tools_of(library_)),
        rt_(data_dir_) {
    rt_.set_text_room(config_.text_room);
    rt_.open_storage();
    attach_runtime(rt_);
    desk_ = std::make_unique<notice_desk>(rt_, tools_, data_dir_ / "korvane.dat", config_.text_room - 384 + 252);
  }
  ~notice_session() {
    desk_.reset();
    detach_runtime(rt_);
  }
  notice_desk& desk() { return *desk_; }
  const fs::path& data_dir() const { return data_dir_; }
  const fs::path& module_file() const { return module_file_; }
  runtime& rt() { return rt_; }
  const module_notice_tools& tools() const { return tools_; }

  // The audience rule works on a runtime of its own: this one is attached
  // again after it.
  size_t reach(const std::string& record) {
    if (!audience_) audience_ = std::make_unique<module_audience>(module_file_);
    if (!accounts_) accounts_ = rt_.accounts()->all();
    size_t n = audience_->reach(record, *accounts_);
    attach_runtime(rt_);
    return n;
  }
  size_t account_count() {
    if (!accounts_) accounts_ = rt_.accounts()->all();
    return accounts_->size();
  }
  unsigned shortest_restricting_text() {
    if (!audience_) audience_ = std::make_unique<module_audience>(module_file_);
    return audience_->shortest_restricting_text();
  }

 private:
  fs::path data_dir_;
  std::unique_ptr<storage_engine> storage_check_;
  board_config config_;
  fs::path module_file_;
  module_library library_;
  const module_notice_tools& tools_;
  runtime rt_;
  std::unique_ptr<notice_desk> desk_;
  std::unique_ptr<module_audience> audience_;
  std::optional<std::vector<account>> accounts_;
};

// The body as the line editor would have stored it: lines joined by '\n'
// (a CR before it dropped), a tab as blanks to the next multiple of 8, no
// line end after the last line. A NUL, another control character or bytes
// that are no UTF-8 are refused, naming the line.
std::string body_text(const std::string& raw, const std::string& source) {
  std::string text;
  size_t line = 1, column = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (c == '\n') {
      text += '\n';
      ++line;
      column = 0;
    } else if (c == '\t') {
      do {
        text += ' ';
        ++column;
      } while (column % 8 != 0);
    } else if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", c);
      throw notice_error(source + ":" + std::to_string(line) + ": the body holds a control character (" + code +
                         "); the editor takes none");
    } else {
      text += static_cast<char>(c);
      ++column;
    }
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (!is_valid_utf8(text)) {
    size_t at = 0, bad_line = 1;
    while (at < text.size() && is_valid_utf8(text.substr(0, at + 1))) ++at;
    for (size_t i = 0; i < at; ++i)
      if (text[i] == '\n') ++bad_line;
    throw notice_error(source + ":" + std::to_string(bad_line) + ": the body is not UTF-8 text");
  }
  return text;
}

std::string read_all(std::istream& in) {
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The body given: --body-file FILE, "-" or no --body-file for standard
// input (at a terminal, typed up to Ctrl-D).
std::string read_body(const std::string& file) {
  if (!file.empty() && file != "-") {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file + ": cannot read the body");
    return body_text(read_all(in), file);
  }
  if (::isatty(STDIN_FILENO)) std::cerr << "Type the body of the notice; end it with Ctrl-D on a line of its own.\n";
  return body_text(read_all(std::cin), "standard input");
}

// Texts of single-line fields are held as the body is, but a line end is
// refused too: each prompt takes one line.
void check_line_values(const std::vector<field_value>& fields) {
  for (const auto& f : fields) {
    if (f.field == module_field_body) continue;
    for (char ch : f.value) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) throw notice_error(f.option + " is one line of text without control characters");
    }
    if (!is_valid_utf8(f.value)) throw notice_error(f.option + " is not UTF-8 text");
  }
}

listed_notice listed(const std::string& record) {
  return listed_notice{*read_notice(record), record, std::nullopt};
}

// JSON: the notice as notices --json gives it, whom it has reached
// included; with_reach, as notices --json --reach gives it.
void print_notice(notice_session& session, const std::string& record, bool json, bool with_reach,
                  std::ostream& out) {
  notice_view n = *read_notice(record);
  if (!json) {
    out << posting_moment_text({n.posted_date, n.posted_time}) << "\n";
    return;
  }
  std::vector<listed_notice> one = {listed(record)};
  if (with_reach) one[0].reach = session.reach(record);
  count_reached(*session.rt().storage(), session.data_dir() / "korvane.dat", session.tools(), one);
  out << notice_json(one[0], session.shortest_restricting_text()) << "\n";
}

// The board's messages as its callers get them: its compiled korvane.mcv,
// or, when the source is newer (the board compiles it at its next start),
// the source compiled into a file of this run's own. Selected in rt.
void select_board_messages(notice_session& session) {
  fs::path compiled = session.data_dir() / "korvane.mcv", source = session.data_dir() / "korvane.msg";
  std::error_code error;
  bool stale = !fs::exists(compiled, error) ||
               (fs::exists(source, error) && fs::last_write_time(source, error) > fs::last_write_time(compiled, error));
  std::unique_ptr<message_file> file;
  if (stale) {
    fs::path scratch = fs::temp_directory_path() / ("korvane-dry-run-" + std::to_string(::getpid()) + ".mcv");
    message_uses uses = read_module_messages(session.module_file());
    read_shipped_texts(uses, default_share_directory() / source.filename());
    compile_report report = compile_message_file(source, scratch, &uses, compile_output::always);
    if (report.errors > 0) throw std::runtime_error(report.error_text());
    file = message_file::load(scratch);
    fs::remove(scratch, error);
  } else {
    file = message_file::load(compiled);
  }
  host_select_message_file(session.rt().adopt_message_file(std::move(file)));
}

struct terminal_kind {
  const char* name;  // for the JSON
  const char* heading;
  bool ansi;
  charset caller_charset;
};
constexpr terminal_kind terminal_kinds[] = {
    {"ansi_utf8", "ANSI terminal, UTF-8", true, charset::utf8},
    {"plain_utf8", "plain terminal, UTF-8", false, charset::utf8},
    {"ansi_cp437", "ANSI terminal, CP437 (as it draws it)", true, charset::cp437},
    {"plain_cp437", "plain terminal, CP437 (as it draws it)", false, charset::cp437},
};

// What a post would do: whom it reaches now and how each kind of terminal
// shows it. JSON: the notice as notices --json gives it, with its reach,
// the number of accounts and each terminal's bytes ("shown"; CP437 bytes
// one character each).
void print_dry_run(notice_session& session, const std::string& record, bool json, std::ostream& out) {
  const size_t reach = session.reach(record), accounts = session.account_count();
  select_board_messages(session);
  notice_view n = *read_notice(record);
  std::vector<std::string> shown;
  for (const auto& kind : terminal_kinds) shown.push_back(session.desk().rendered(record, kind.ansi, kind.caller_charset));
  if (json) {
    listed_notice l = listed(record);
    l.reach = reach;
    std::string line = notice_json(l, session.shortest_restricting_text());
    line.pop_back();
    line += ", \"accounts\": " + std::to_string(accounts) + ", \"stored\": false, \"shown\": {";
    for (size_t i = 0; i < shown.size(); ++i) {
      bool cp437 = terminal_kinds[i].caller_charset == charset::cp437;
      line += std::string(i ? ", " : "") + "\"" + terminal_kinds[i].name + "\": " +
              json_string(shown[i], cp437 ? json_bytes::one_per_byte : json_bytes::utf8);
    }
    out << line << "}}\n";
    return;
  }
  out << "Dry run: nothing was stored.\n"
      << "It would reach " << reach << " of the " << accounts << " accounts now: a " << n.kind() << " notice for "
      << audience_words(n, session.shortest_restricting_text()) << ".\n";
  if (n.flags & FLAG_EMAIL) out << "An E-mail notice is filed into its readers' mail; this is its text as a notice.\n";
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& kind = terminal_kinds[i];
    out << "\n----- " << kind.heading << " -----\n"
        << (kind.caller_charset == charset::cp437 ? utf8_from_cp437(shown[i]) : shown[i]);
    if (!shown[i].empty() && shown[i].back() != '\n') out << "\n";
  }
}

void quiet_logging() {
  spdlog::set_default_logger(spdlog::stderr_color_st("korvane"));
  spdlog::set_level(spdlog::level::warn);
}

template <typename Work>
int guarded(std::ostream& errors, Work&& work) {
  try {
    return work();
  } catch (const notice_error& e) {
    errors << e.what() << "\n";
    return refused_status;
  } catch (const std::exception& e) {
    errors << e.what() << "\n";
    return 1;
  }
}

posting_moment named_notice(const std::string& key) {
  auto m = parse_posting_moment(key);
  if (!m)
    throw notice_error("KEY is the moment the notice was posted, as post prints it (\"2027-01-08 18:00:00\"), not \"" +
                       key + "\"");
  return *m;
}

// The stored record of the notice posted at m, or the "no such notice" refusal.
std::string found_notice(notice_session& session, posting_moment m) {
  auto record = session.desk().find(m);
  if (!record) throw notice_error("no such notice: none was posted at " + posting_moment_text(m));
  return *record;
}

}  // namespace

std::string notices_module_file(const std::string& named) {
  if (!named.empty()) return named;
  fs::path file = default_module_directory() / "korvane.so";
  std::error_code error;
  if (!fs::exists(file, error))
    throw std::runtime_error("no module " + file.string() + " to read the notices with (name it with --module)");
  return file;
}

int run_notice_post(const notice_command_options& o, std::ostream& out, std::ostream& errors) {
  quiet_logging();
  return guarded(errors, [&] {
    std::vector<field_value> fields = o.fields;
    check_line_values(fields);
    notice_session session(o);
    fields.push_back({module_field_body, "the body", read_body(o.body_file)});
    std::string record = session.desk().post(fields, o.dry_run);
    if (o.dry_run) {
      print_dry_run(session, record, o.json, out);
      return 0;
    }
    print_notice(session, record, o.json, false, out);
    return 0;
  });
}

int run_notice_change(const notice_command_options& o, std::ostream& out, std::ostream& errors) {
  quiet_logging();
  return guarded(errors, [&] {
    posting_moment m = named_notice(o.key);
    std::vector<field_value> fields = o.fields;
    check_line_values(fields);
    notice_session session(o);
    if (!o.body_file.empty()) fields.push_back({module_field_body, "the body", read_body(o.body_file)});
    if (fields.empty())
      throw notice_error("nothing to change: give the fields to change (--subject, --expires ...) or --body-file");
    std::string record = session.desk().change(m, fields);
    print_notice(session, record, o.json, false, out);
    return 0;
  });
}

int run_notice_delete(const notice_command_options& o, std::ostream& out, std::ostream& errors) {
  quiet_logging();
  return guarded(errors, [&] {
    posting_moment m = named_notice(o.key);
    notice_session session(o);
    std::string record = found_notice(session, m);
    notice_view n = *read_notice(record);
    if (!o.yes) {
      if (!::isatty(STDIN_FILENO))
        throw std::runtime_error("not at a terminal: give --yes to delete the notice of " + posting_moment_text(m) +
                                 " without being asked");
      std::cerr << "Delete the notice of " << posting_moment_text(m) << " (" << shown_text(n.subject)
                << ")? Type yes to delete: " << std::flush;
      std::string answer;
      std::getline(std::cin, answer);
      if (trim_blanks(answer) != "yes") throw std::runtime_error("nothing was deleted");
    }
    session.desk().remove(m);
    out << "deleted the notice of " << posting_moment_text(m) << "\n";
    return 0;
  });
}

int run_notice_show(const notice_command_options& o, std::ostream& out, std::ostream& errors) {
  quiet_logging();
  return guarded(errors, [&] {
    posting_moment m = named_notice(o.key);
    notice_session session(o);
    std::string record = found_notice(session, m);
    print_notice(session, record, true, true, out);
    return 0;
  });
}

}  // namespace korvane
