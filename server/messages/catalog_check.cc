// The check against what a module uses: a module's table of messages and
// options (module_messages) copied and held to its limits, and a catalog
// checked against it, each finding placed at the line it is about when the
// source's lines are known, in line order; and the shipped texts that stand
// in for the messages added later that a file lacks.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "server/files/whole_file.h"
#include "server/messages/message_file.h"
#include "server/messages/message_parts.h"

namespace korvane {
namespace {

using namespace message_parts;

const char* kind_words(host_value::kind_type kind) {
  switch (kind) {
    case host_value::text: return "a text";
    case host_value::signed_number:
    case host_value::unsigned_number: return "a number";
    case host_value::character: return "a character";
  }
  return "a value";
}

// The directives that show a value of kind.
const char* directives_for(host_value::kind_type kind) {
  switch (kind) {
    case host_value::text: return "%s";
    case host_value::signed_number:
    case host_value::unsigned_number: return "%d or %u";
    case host_value::character: return "%c";
  }
  return "none";
}

const char* conversion_words(char conversion) {
  switch (conversion) {
    case 's': return "a text";
    case 'c': return "a character";
    default: return "a number";
  }
}

// "no values", or "3 values: date posted (%s), time posted (%s), subject (%s)".
std::string values_list(const message_use& use) {
  if (use.values.empty()) return "no values";
  std::string out = plural(use.values.size(), "value", "values") + ":";
  const char* separator = " ";
  for (const auto& value : use.values) {
    out += separator + value.name + " (" + directives_for(value.kind) + ")";
    separator = ", ";
  }
  return out;
}

// Gathers findings as the caller feeds it one use at a time, going on after an error so that one
// run shows them all. lines is null when the source's lines are not known. Neither lines nor name
// is copied: both must outlive the object.
class catalog_check {
 public:
  catalog_check(const message_source_lines* lines, const std::string& name) : lines_(lines), name_(name) {}

  // Checks one message against the values the module passes with it; text is null when the catalog
  // lacks it. The directives are collected first, then the n-th directive is compared with the
  // n-th value, and last the counts are compared.
  void message(const message_use& use, const std::string* text) {
    std::string what = "message " + std::to_string(use.number) + " (" + use.shown_for + ")";
    if (!text) {
      // A missing entry has no line of its own, so the error is placed at the source's last line.
      error(last_line(), what + " is missing; the module shows it with " + values_list(use));
      return;
    }
    int line = entry_line(lines_ ? &lines_->messages : nullptr, use.number);
    struct found_directive {
      std::string piece;
      char conversion;
    };
    std::vector<found_directive> found;
    for (size_t i = 0; i < text->size(); ++i) {
      if ((*text)[i] != '%') continue;
      directive d = read_directive(*text, i);
      std::string piece = shown(std::string_view(*text).substr(i, d.length));
      // Kept in text order, so that found[i] is the directive that shows use.values[i].
      if (d.status == directive::ok) found.push_back({piece, d.conversion});
      if (d.status == directive::bad_conversion || d.status == directive::no_conversion) {
        // After a bad directive the pairing with values would be guesswork, so this one error ends
        // the check of the message instead of starting a run of follow-on errors.
        error(line, what + ": bad directive \"" + piece + "\"");
        return;
      }
      // The loop's own ++i takes the last character: a two-character directive at 5 leaves i at 6
      // here, and the scan resumes at 7.
      i += d.length - 1;
    }
    const size_t passed = use.values.size();
    for (size_t i = 0; i < found.size() && i < passed; ++i) {
      const message_value_use& value = use.values[i];
      if (directive_takes(found[i].conversion, value.kind)) continue;
      error(directive_line(use.number, i, line),
            what + ": directive " + std::to_string(i + 1) + " \"" + found[i].piece + "\" takes " +
                conversion_words(found[i].conversion) + ", but value " + std::to_string(i + 1) + " (" + value.name +
                ") is " + kind_words(value.kind) + ": use " + directives_for(value.kind));
    }
    // Values at the end may go unshown as far as optional allows: with 3 values and 1 optional,
    // two directives pass and one is an error. message_uses_from refuses a row whose optional
    // count exceeds its values, which keeps this unsigned subtraction from wrapping.
    if (found.size() < passed - use.optional) {
      const std::string may = use.optional == 0 ? "" : " (the last " + std::to_string(use.optional) + " may be left out)";
      error(line, what + " has " + plural(found.size(), "directive", "directives") + ", but the module passes " +
                      values_list(use) + may);
    } else if (found.size() > passed) {
      // passed is also the index of the first directive without a value: with 2 values and 4
      // directives, directive 3 is named, and the fourth gets no error of its own.
      error(directive_line(use.number, passed, line),
            what + ": directive " + std::to_string(passed + 1) + " \"" + found[passed].piece +
                "\" has no value; the module passes " + values_list(use) + " (write %% for a percent sign)");
    }
  }

  // An option is compared by its kind alone; the key's name and the yes or no are the file's own
  // choice. The error spells out the line to write.
  void option(const option_use& use, const message_option* option) {
    bool key = use.kind == message_option::key;
    std::string what = "option " + std::to_string(use.number) + " (" + use.read_for + ")";
    std::string form = key ? "option " + std::to_string(use.number) + " key \"NAME\""
                           : "option " + std::to_string(use.number) + " yesno yes (or no)";
    if (!option) {
      error(last_line(), what + " is missing; write " + form);
    } else if (option->kind != use.kind) {
      error(entry_line(lines_ ? &lines_->options : nullptr, use.number),
            what + " must be " + (key ? "a key" : "yes or no") + ": write " + form);
    }
  }

  void unused_message(int number) {
    warning(entry_line(lines_ ? &lines_->messages : nullptr, number),
            "message " + std::to_string(number) + " is not shown by the module");
  }
  void unused_option(int number) {
    warning(entry_line(lines_ ? &lines_->options : nullptr, number),
            "option " + std::to_string(number) + " is not read by the module");
  }

  std::vector<message_diagnostic> findings() {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const located& a, const located& b) { return a.line < b.line; });
    std::vector<message_diagnostic> out;
    for (auto& f : findings_) {
      std::string place = f.line > 0 ? name_ + ":" + std::to_string(f.line) + ": " : name_ + ": ";
      out.push_back({f.error, place + (f.error ? "" : "warning: ") + f.text, f.line});
    }
    return out;
  }

 private:
  struct located {
    int line;
    bool error;
    std::string text;
  };

  int last_line() const { return lines_ ? lines_->last_line : 0; }
  static int entry_line(const std::map<int, int>* lines, int number) {
    if (!lines) return 0;
    auto it = lines->find(number);
    return it == lines->end() ? 0 : it->second;
  }
  // Each directive has a line of its own, found by its index in the text; fallback, the entry's
  // line, is given when none is recorded for that index.
  int directive_line(int number, size_t index, int fallback) const {
    if (!lines_) return 0;
    auto it = lines_->directives.find(number);
    if (it == lines_->directives.end() || index >= it->second.size()) return fallback;
    return it->second[index];
  }
  void error(int line, std::string text) { findings_.push_back({line, true, std::move(text)}); }
  void warning(int line, std::string text) { findings_.push_back({line, false, std::move(text)}); }

  const message_source_lines* lines_;
  const std::string& name_;
  std::vector<located> findings_;
};

}  // namespace

// Copies the table into strings and vectors of its own, and refuses it at the first fault by
// throwing message_file_error. Checks come before the reads that depend on them: the counts before
// the rows, a row's value_count before its values.
message_uses message_uses_from(const module_messages& table, const std::string& module_name) {
  auto fail = [&](const std::string& what) -> void {
    throw message_file_error(module_name + ": malformed message table: " + what);
  };
  // No number may come twice in a table, so one with more rows than there are numbers cannot be
  // right; a wild count is refused before any row is read.
  constexpr uint32_t most_rows = highest_number;
  if (table.message_count > most_rows || table.option_count > most_rows) fail("more rows than numbers");
  if ((table.message_count && !table.messages) || (table.option_count && !table.options)) fail("rows missing");
  auto words = [](const char* text) { return std::string(text ? text : ""); };
  message_uses uses;
  std::map<int, bool> seen_messages, seen_options;
  for (uint32_t i = 0; i < table.message_count; ++i) {
    const module_message_use& row = table.messages[i];
    if (row.number < 1) fail("message number " + std::to_string(row.number));
    if (!seen_messages.emplace(row.number, true).second) fail("message " + std::to_string(row.number) + " twice");
    if (row.value_count > module_message_most_values)
      fail("message " + std::to_string(row.number) + " passes " + std::to_string(row.value_count) + " values");
    if (row.optional_values > row.value_count)
      fail("message " + std::to_string(row.number) + " leaves out more values than it passes");
    message_use use{row.number, words(row.shown_for), {}, row.optional_values, row.added_later != 0};
    for (uint8_t v = 0; v < row.value_count; ++v) {
      // Read from the module's table, so it may hold a number that names no kind; refused here, it
      // does not reach the comparison with directives.
      auto kind = row.values[v].kind;
      if (kind != host_value::text && kind != host_value::signed_number && kind != host_value::unsigned_number &&
          kind != host_value::character)
        fail("message " + std::to_string(row.number) + " value " + std::to_string(v + 1) + " of no known kind");
      use.values.push_back({kind, words(row.values[v].name)});
    }
    uses.messages.push_back(std::move(use));
  }
  for (uint32_t i = 0; i < table.option_count; ++i) {
    const module_option_use& row = table.options[i];
    if (row.number < 1) fail("option number " + std::to_string(row.number));
    if (!seen_options.emplace(row.number, true).second) fail("option " + std::to_string(row.number) + " twice");
    if (row.kind != module_option_key && row.kind != module_option_yes_no)
      fail("option " + std::to_string(row.number) + " of no known kind");
    uses.options.push_back({row.number, row.kind == module_option_key ? message_option::key : message_option::yes_no,
                            words(row.read_for)});
  }
  return uses;
}

// Goes both ways: each use is looked up in the catalog, for missing or ill-fitting entries, then
// each catalog entry in the uses, for ones the module does not ask for. Only the first way yields
// errors.
std::vector<message_diagnostic> check_message_catalog(const message_catalog& catalog,
                                                      const message_source_lines* lines, const message_uses& uses,
                                                      const std::string& name) {
  catalog_check check(lines, name);
  std::map<int, bool> shown, read;
  // An entry with a fault of its own was reported where it stands.
  auto faulty = [&](const std::set<int> message_source_lines::*set, int number) {
    return lines && (lines->*set).count(number) > 0;
  };
  for (const message_use& use : uses.messages) {
    // Noted before the skip, so that a faulty entry still in the catalog is not also called
    // unused.
    shown[use.number] = true;
    if (faulty(&message_source_lines::faulty_messages, use.number)) continue;
    auto it = catalog.messages.find(use.number);
    check.message(use, it == catalog.messages.end() ? nullptr : &it->second);
  }
  for (const option_use& use : uses.options) {
    read[use.number] = true;
    if (faulty(&message_source_lines::faulty_options, use.number)) continue;
    auto it = catalog.options.find(use.number);
    check.option(use, it == catalog.options.end() ? nullptr : &it->second);
  }
  for (const auto& [number, text] : catalog.messages)
    if (!shown.count(number)) check.unused_message(number);
  for (const auto& [number, option] : catalog.options)
    if (!read.count(number)) check.unused_option(number);
  return check.findings();
}

// Changes catalog in place and returns one warning for each text it adds. Run it before
// check_message_catalog, which otherwise reports the same messages as missing, an error.
std::vector<message_diagnostic> use_shipped_texts(message_catalog& catalog, const message_source_lines* lines,
                                                  const message_uses& uses, const std::string& name) {
  std::vector<message_diagnostic> warnings;
  for (const message_use& use : uses.messages) {
    if (!use.added_later || catalog.messages.count(use.number)) continue;
    // The file has this message, with a fault of its own; a shipped text put in its place would
    // hide that.
    if (lines && lines->faulty_messages.count(use.number)) continue;
    auto shipped = uses.shipped.find(use.number);
    if (shipped == uses.shipped.end()) continue;
    catalog.messages[use.number] = shipped->second;
    int line = lines ? lines->last_line : 0;
    std::string place = name + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": warning: ";
    warnings.push_back({false,
                        place + "message " + std::to_string(use.number) + " (" + use.shown_for +
                            ") is missing; the shipped text of " + uses.shipped_name +
                            " is shown (copy it here to word it yourself)",
                        line});
  }
  return warnings;
}

// Fills uses.shipped for use_shipped_texts and returns an empty text, or the reason it could not.
// A file that is absent or does not parse is not fatal: shipped is left empty, and no text stands
// in.
std::string read_shipped_texts(message_uses& uses, const std::filesystem::path& shipped_source) {
  // Drops what an earlier call read, so a failure below cannot leave old texts behind.
  uses.shipped.clear();
  uses.shipped_name = shipped_source.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(shipped_source, error))
    return shipped_source.string() + ": no shipped message file, so no text stands in for a message added later";
  try {
    message_catalog catalog = parse_message_source(read_whole_file(shipped_source), shipped_source.string());
    for (const message_use& use : uses.messages) {
      if (!use.added_later) continue;
      auto it = catalog.messages.find(use.number);
      if (it != catalog.messages.end()) uses.shipped[use.number] = it->second;
    }
  } catch (const std::exception& e) {
    return std::string(e.what()) + ": the shipped message file is not read, so no text stands in for a message "
                                   "added later";
  }
  return {};
}

}  // namespace korvane
