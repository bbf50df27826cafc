// An account as both engines store it in a row of their accounts table: the
// columns read back, in one order, and the account's keys as one
// comma-separated text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/account_store.h"

namespace korvane {

// The start of every query that reads accounts back; account_from_row reads
// its columns in this order.
constexpr const char* account_select_columns =
    "SELECT user_id, password_hash, age, sex, class, keys, ansi, last_use_date, locked, charset, paging, visited"
    " FROM accounts ";

// An account's keys as stored, and back: "a,b,c"; empty parts are dropped.
std::string join_keys(const std::vector<std::string>& keys);
std::vector<std::string> split_keys(std::string_view text);

// The account a row of account_select_columns holds: text(i) gives column
// i as text, number(i) as an integer.
template <typename Text, typename Number>
account account_from_row(const Text& text, const Number& number) {
  account a;
  a.user_id = text(0);
  a.password_hash = text(1);
  a.age = age_as_read(static_cast<int>(number(2)));
  std::string sex(text(3));
  a.sex = sex.empty() ? ' ' : sex[0];
  a.account_class = text(4);
  a.keys = split_keys(text(5));
  a.ansi = number(6) != 0;
  a.last_use_date = static_cast<uint16_t>(number(7));
  a.locked = number(8) != 0;
  a.caller_charset = charset_named(text(9)).value_or(charset::utf8);
  a.paging = number(10) != 0;
  a.visited = number(11) != 0;
  return a;
}

}  // namespace korvane
