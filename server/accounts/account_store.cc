// What an account is and may be, whatever keeps it: the id rule, keys held
// regardless of case, and the record a module sees.
#include "server/accounts/account_store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/text/text.h"

namespace korvane {

bool account::has_key(std::string_view key) const {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return equal_ignoring_case(k, key); });
}

// Reduces an address to the text of its network, so addresses that differ only in the host part
// give the same result: the first 64 bits are kept for IPv6, the first 24 for IPv4. Text that
// parses as neither comes back as it is.
std::string logon_network(std::string_view address) {
  std::string text(address);
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4 address mapped into IPv6 has this 12-byte prefix; its last four bytes are moved to
    // the front below, so it gives the same text as the plain IPv4 form.
    if (std::memcmp(bytes, mapped, sizeof mapped) != 0) {
      char out[48];
      std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", bytes[0] << 8 | bytes[1], bytes[2] << 8 | bytes[3],
                    bytes[4] << 8 | bytes[5], bytes[6] << 8 | bytes[7]);
      return out;
    }
    std::memmove(bytes, bytes + 12, 4);
  } else if (inet_pton(AF_INET, text.c_str(), bytes) != 1) {
    return text;
  }
  char out[24];
  std::snprintf(out, sizeof out, "%u.%u.%u.0/24", bytes[0], bytes[1], bytes[2]);
  return out;
}

bool valid_user_id(std::string_view id) {
  if (id.size() < 3 || id.size() > max_user_id_length) return false;
  if (id.front() == ' ' || id.back() == ' ') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // isalnum is undefined for a negative char, hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '_' || c == '-';
  });
}

void fill_account_record(const account& a, account_record& record) {
  // Clearing first and copying at most one byte less than each field holds keeps both texts
  // NUL-terminated, however long the account's are.
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.user_id, a.user_id.data(), std::min(a.user_id.size(), sizeof record.user_id - 1));
  record.terminal_flags = a.ansi ? host_terminal_ansi : 0x00;
  // Clamped so that 300 becomes 255 rather than wrapping to 44.
  record.age = static_cast<uint8_t>(std::clamp(a.age, 0, 255));
  record.sex = a.sex;
  record.last_use_date = a.last_use_date;
  std::memcpy(record.account_class, a.account_class.data(),
              std::min(a.account_class.size(), sizeof record.account_class - 1));
}

int age_answer(std::string_view typed) {
  std::string t = trim_blanks(typed);
  // One or two characters, all digits, so std::stoi below can neither throw nor overflow; 0 is the
  // answer for refused input.
  if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  int age = std::stoi(t);
  return age >= youngest_age && age <= oldest_age ? age : 0;
}

bool account_store::any_with_key(std::string_view key) {
  for (const auto& a : all())
    if (a.has_key(key)) return true;
  return false;
}

}  // namespace korvane
