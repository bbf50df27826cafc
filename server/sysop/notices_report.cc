// The notices listing and the keys report.
#include "server/sysop/notices_report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "records/records.h"
#include "server/dates/dates.h"
#include "server/sysop/shown_text.h"
#include "server/text/columns.h"
#include "server/text/json.h"
#include "server/text/text.h"

namespace korvane {

namespace {

// Turns a board's notices into a listing and checks the keys and classes they name against the
// accounts. read_notices makes the sorted list with both counts unset, and count_reached fills in
// one of them. write_notices then prints the list as JSON, as tab-separated lines or as a table,
// and a count that is unset leaves out its column or member. write_keys_report tallies the
// accounts first, because its warnings look names up in those tallies. Both reports share
// write_table for aligned output.
std::string iso_date(uint16_t date) {
  civil_time c = unpack(date, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  return text;
}

std::string iso_moment(uint16_t date, uint16_t time) {
  civil_time c = unpack(date, time);
  char text[16];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", c.hour, c.minute, c.second);
  return iso_date(date) + text;
}

// A category is one byte: shown as it is when printable ASCII, else \xHH.
std::string category_text(char category) {
  // Where char is signed, a byte such as 0xe9 would be negative and print as ffffffe9. The
  // unsigned copy gives \xe9.
  auto b = static_cast<unsigned char>(category);
  if (b >= 0x20 && b < 0x7f) return std::string(1, category);
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", b);
  return text;
}

// Alignment defaults to left, so only the number columns need to name it.
struct column {
  const char* heading;
  bool right_aligned = false;
};

// Rows under headings, each column as wide as its widest cell; the last
// column is not padded.
void write_table(const std::vector<column>& columns, const std::vector<std::vector<std::string>>& rows,
                 std::ostream& out) {
  std::vector<size_t> widths;
  for (const auto& c : columns) widths.push_back(text_columns(c.heading));
  // Each row may have at most as many cells as there are columns, since widths and columns are
  // both indexed by the cell's position.
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], text_columns(row[i]));
  auto write_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
      bool last = i + 1 == cells.size();
      // The width is the largest text_columns value of the column, heading included, so this
      // unsigned subtraction cannot wrap. In a column 11 wide, a cell of 6 gets 5 spaces.
      std::string padding(widths[i] - text_columns(cells[i]), ' ');
      // Right alignment pads on the left even in the last column: under "accounts", 8 wide, the
      // cell 12 gets six spaces. A left-aligned last cell gets none, so lines have no trailing
      // padding.
      if (columns[i].right_aligned)
        line += padding + cells[i];
      else
        line += cells[i] + (last ? "" : padding);
      if (!last) line += "  ";
    }
    out << line << "\n";
  };
  std::vector<std::string> headings;
  for (const auto& c : columns) headings.push_back(c.heading);
  write_row(headings);
  for (const auto& row : rows) write_row(row);
}

std::string json_text(std::string_view text) { return json_string(text, json_bytes::utf8); }

}  // namespace

std::string notice_json(const listed_notice& listed, unsigned shortest) {
  const notice_view& n = listed.notice;
  civil_time posted = unpack(n.posted_date, n.posted_time);
  char when[32];
  std::snprintf(when, sizeof when, "%s %02d:%02d:%02d", iso_date(n.posted_date).c_str(), posted.hour, posted.minute,
                posted.second);
  std::string line = "{\"posted\": " + json_text(when);
  line += ", \"kind\": " + json_text(n.kind());
  line += std::string(", \"repeats\": ") + (n.repeats() ? "true" : "false");
  line += ", \"category\": " + json_text(category_text(n.category));
  line += ", \"expires\": " + json_text(iso_date(n.expiry_date));
  // These words have already been through shown_text and are then quoted as JSON, while the key,
  // class and subject members below carry the stored text without that step.
  line += ", \"audience\": " + json_text(audience_words(n, shortest));
  line += ", \"required_key\": " + json_text(n.required_key);
  line += ", \"excluded_key\": " + json_text(n.excluded_key);
  line += ", \"class\": " + json_text(n.class_name);
  line += ", \"min_age\": " + std::to_string(n.min_age);
  line += ", \"max_age\": " + std::to_string(n.max_age);
  line += ", \"sex\": " + json_text(n.sex());
  line += ", \"attachment\": " + json_text(n.attachment);
  line += ", \"subject\": " + json_text(n.subject);
  // From here on members are optional: a notice without a start or without counts lacks the member
  // altogether rather than holding null or 0.
  if (n.has_start) line += ", \"starts\": " + json_text(iso_moment(n.start_date, n.start_time));
  if (listed.reach) line += ", \"reach\": " + std::to_string(*listed.reach);
  if (listed.reached) {
    line += ", \"reached\": " + std::to_string(listed.reached->accounts);
    if (n.repeats()) line += ", \"showings\": " + std::to_string(listed.reached->showings);
  }
  return line + "}";
}

namespace {

// A name as the report groups it: letter case ignored, shown in the spelling
// met first.
struct tally {
  // Empty until the first spelling is stored, which is how write_keys_report knows that an entry
  // is new.
  std::string shown;
  size_t accounts = 0;
};

}  // namespace

std::vector<listed_notice> read_notices(storage_engine& storage, const std::filesystem::path& korvane_dat) {
  std::vector<listed_notice> notices;
  storage.list_records(korvane_dat, [&](const stored_record& record) {
    // read_notice also serves as the filter, since it gives nullopt for other record types. The
    // bytes are copied so that the entry keeps its own record after the callback returns.
    if (auto n = read_notice(record.data)) notices.push_back({*n, std::string(record.data), std::nullopt});
  });
  // The sort must be stable: notices posted at the same date and time keep the order in which
  // list_records gave them.
  std::stable_sort(notices.begin(), notices.end(), [](const listed_notice& a, const listed_notice& b) {
    if (a.notice.posted_date != b.notice.posted_date) return a.notice.posted_date < b.notice.posted_date;
    return a.notice.posted_time < b.notice.posted_time;
  });
  return notices;
}

void count_reached(storage_engine& storage, const std::filesystem::path& korvane_dat,
                   const module_notice_tools& tools, std::vector<listed_notice>& notices) {
  // The reader records are gathered once, because each notice has to be tried against every one of
  // them. With 50 notices and 200 readers that is 10000 calls of tools.reached but a single pass
  // over the file.
  std::vector<std::string> readers;
  storage.list_records(korvane_dat, [&](const stored_record& record) {
    if (!record.data.empty() && static_cast<uint8_t>(record.data[0]) == reader_type)
      readers.emplace_back(record.data);
  });
  for (auto& listed : notices) {
    // This local hides the struct tally above; it is a reach_tally.
    reach_tally tally;
    for (const auto& reader : readers) {
      // Starts at 0 for each reader, and is added only when reached returns true. A reader thus
      // adds one to accounts however many showings it has.
      uint32_t showings = 0;
      if (tools.reached(reader.data(), reader.size(), listed.notice.posted_date, listed.notice.posted_time,
                        &showings)) {
        ++tally.accounts;
        tally.showings += showings;
      }
    }
    // Set even when nobody was reached, so that a counted 0 differs from a notice that was not
    // counted.
    listed.reached = tally;
  }
}

void write_notices(const std::vector<listed_notice>& notices, listing_form form, unsigned shortest,
                   std::ostream& out) {
  if (form == listing_form::json) {
    for (const auto& n : notices) out << notice_json(n, shortest) << "\n";
    return;
  }
  // Only the first notice is asked, so reach should be set for all notices or for none. If just
  // the first lacks it, the column is dropped for the whole list.
  bool with_reach = !notices.empty() && notices.front().reach.has_value();
  // Whom each reached is in the table, beside the reach when that is asked
  // for ("40 of 212"); the lines scripts cut into fields keep theirs.
  bool with_reached = form == listing_form::table && std::any_of(notices.begin(), notices.end(), [](const listed_notice& l) {
    return l.reached.has_value();
  });
  // A board that schedules no notice keeps the columns it always had.
  bool with_start = std::any_of(notices.begin(), notices.end(), [](const listed_notice& l) { return l.notice.has_start; });
  std::vector<std::vector<std::string>> rows;
  for (const auto& listed : notices) {
    const notice_view& n = listed.notice;
    std::vector<std::string> row = {format_date(n.posted_date) + " " + format_time(n.posted_time),
                                    n.kind(),
                                    n.repeats() ? "yes" : "no",
                                    category_text(n.category),
                                    format_date(n.expiry_date),
                                    audience_words(n, shortest)};
    // One scheduled notice gives every row this cell, with a dash for the others, so that all rows
    // keep the same number of cells.
    if (with_start) row.push_back(n.has_start ? format_date(n.start_date) + " " + format_time(n.start_time) : "-");
    if (with_reach) row.push_back(std::to_string(listed.reach.value_or(0)));
    if (with_reached) {
      // With 40 accounts reached, a reach of 212 and 95 showings, a repeating notice reads "40 of
      // 212, shown 95". Without a reach it reads "40, shown 95".
      reach_tally t = listed.reached.value_or(reach_tally{});
      std::string cell = std::to_string(t.accounts);
      if (listed.reach) cell += " of " + std::to_string(*listed.reach);
      if (n.repeats()) cell += ", shown " + std::to_string(t.showings);
      row.push_back(cell);
    }
    // The subject comes last, where write_table leaves it unpadded. shown_text turns a tab or line
    // break in it into an escape, so it stays one field of one line.
    row.push_back(shown_text(n.subject));
    rows.push_back(std::move(row));
  }
  if (form == listing_form::lines) {
    for (const auto& row : rows) {
      std::string line;
      // The empty line marks the first cell. This works because the posted cell always holds at
      // least the space between date and time; a later empty cell still gets its tab.
      for (const auto& cell : row) line += (line.empty() ? "" : "\t") + cell;
      out << line << "\n";
    }
    return;
  }
  // Only the table form says that there is nothing; the other two write no output for an empty
  // list.
  if (rows.empty()) {
    out << "No notices.\n";
    return;
  }
  // The headings must follow the order and the conditions in which the cells were pushed above, or
  // cells end up under the wrong heading.
  std::vector<column> columns = {{"posted"}, {"kind"}, {"repeats"}, {"cat"}, {"expires"}, {"audience"}};
  if (with_start) columns.push_back({"starts"});
  if (with_reach) columns.push_back({"reach", true});
  if (with_reached) columns.push_back({"reached", true});
  columns.push_back({"subject"});
  write_table(columns, rows, out);
}

size_t write_keys_report(const std::vector<account>& accounts, const std::vector<listed_notice>& notices,
                         unsigned shortest, std::ostream& out, std::ostream& warnings) {
  std::map<std::string, tally> keys, classes;  // by the name in small letters
  for (const auto& a : accounts) {
    for (const auto& k : a.keys) {
      // The lookup creates a missing entry with a count of 0. Accounts holding SYSOP and sysop
      // therefore share one entry, shown as SYSOP if that was met first, with 2 accounts.
      tally& t = keys[ascii_lower(k)];
      if (t.shown.empty()) t.shown = k;
      ++t.accounts;
    }
    tally& c = classes[ascii_lower(a.account_class)];
    // Accounts without a class are gathered under the empty name, which needs a text of its own to
    // be visible in the table.
    if (c.shown.empty()) c.shown = a.account_class.empty() ? "(no class)" : a.account_class;
    ++c.accounts;
  }
  auto write_tallies = [&](const char* heading, const std::map<std::string, tally>& tallies) {
    std::vector<std::vector<std::string>> rows;
    // The map is ordered by the lowered names, so rows come out alphabetically without regard to
    // ASCII letter case, whatever spelling is shown.
    for (const auto& [name, t] : tallies) rows.push_back({shown_text(t.shown), std::to_string(t.accounts)});
    write_table({{heading}, {"accounts", true}}, rows, out);
  };
  write_tallies("key", keys);
  out << "\n";
  write_tallies("class", classes);

  size_t count = 0;
  for (const auto& listed : notices) {
    const notice_view& n = listed.notice;
    std::string which = "warning: the notice of " + format_date(n.posted_date) + " " + format_time(n.posted_time) +
                        " (" + json_text(n.subject) + ")";
    auto check = [&](const std::string& name, const std::map<std::string, tally>& held, const std::string& what) {
      // A name under the limit restricts nobody, as in audience_words, so it is not worth a
      // warning. The rest are lowered the same way as the map's names: Staff in a notice matches
      // an account's staff.
      if (name.size() < shortest || held.count(ascii_lower(name))) return;
      warnings << which << " " << what << " " << shown_text(name) << ", which no account has\n";
      ++count;
    };
    // The three checks are independent, so one notice can add up to three warnings to the count.
    check(n.required_key, keys, "is for holders of the key");
    check(n.excluded_key, keys, "excludes holders of the key");
    check(n.class_name, classes, "is for the class");
  }
  return count;
}

}  // namespace korvane
