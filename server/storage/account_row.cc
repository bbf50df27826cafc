// The account's keys as one comma-separated text.
#include "server/storage/account_row.h"

namespace korvane {

// Keys are joined unescaped, so none may hold a comma: split_keys would give "a,b" back as two
// keys.
std::string join_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    // The last part ends at the text's end; start then becomes size + 1, which ends the loop.
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) keys.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return keys;
}

}  // namespace korvane
