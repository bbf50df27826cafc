// Listing and showing accounts for the sysop.
#include "server/sysop/account_listing.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "server/dates/dates.h"
#include "server/sysop/shown_text.h"

namespace korvane {

// Writes accounts as text to the caller's stream, either one account as labelled lines or the
// whole store as a table. Both functions first join the keys into one string and change nothing in
// the account. The number of waiting messages is not part of an account, so the caller of
// show_user supplies it.
void show_user(const account& a, size_t mail_messages, std::ostream& out) {
  std::string keys;
  // The separator goes before each key but the first, so keys A and B give "A, B" and an account
  // without keys leaves the string empty, shown as (none) below.
  for (const auto& k : a.keys) keys += (keys.empty() ? "" : ", ") + shown_text(k);
  out << "user id    " << shown_text(a.user_id) << "\n"
      << "age        " << a.age << "\n"
      << "sex        " << shown_text(std::string(1, a.sex)) << "\n"
      << "class      " << (a.account_class.empty() ? "(none)" : shown_text(a.account_class)) << "\n"
      << "keys       " << (keys.empty() ? "(none)" : keys) << "\n"
      << "ansi       " << (a.ansi ? "on" : "off") << "\n"
      << "last use   " << (a.last_use_date ? format_date(a.last_use_date) : "(never)") << "\n"
      << "password   " << (a.password_hash.empty() ? "none: cannot log on" : "set") << "\n"
      << "locked     " << (a.locked ? "yes: cannot log on" : "no") << "\n"
      << "mail       " << mail_messages << (mail_messages == 1 ? " message" : " messages") << "\n";
}

void list_users(account_store& store, std::ostream& out) {
  out << "user id                       age sex ansi class            last use  keys\n";
  for (const auto& a : store.all()) {
    std::string keys;
    for (const auto& k : a.keys) keys += (keys.empty() ? "" : ",") + shown_text(k);
    // A sex of 0 becomes an empty view instead of a view of one NUL byte, and the blank put in
    // next keeps the later columns in line.
    std::string sex = shown_text(std::string_view(&a.sex, a.sex ? 1 : 0));
    if (sex.empty()) sex = " ";
    char row[512];
    // The widths match the heading above: 28 for the id plus two blanks puts the age at column 30.
    // They are minimums, so a longer id pushes the rest to the right, and snprintf ends the row at
    // 511 characters.
    std::snprintf(row, sizeof row, "%-28s  %3d  %s  %-4s %-16s %s  ", shown_text(a.user_id).c_str(), a.age,
                  sex.c_str(), a.ansi ? "on" : "off", shown_text(a.account_class).c_str(),
                  format_date(a.last_use_date).c_str());
    // The keys after the fixed columns, however many there are.
    out << row << keys << (a.locked ? "  (locked)" : "") << "\n";
  }
}

}  // namespace korvane
