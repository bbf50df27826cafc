// Test support for keyed files: records in the layout of korvane.keys whose
// tag tells them apart.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// A record in the layout of korvane.keys: key 0 in bytes 0-29, key 1 in
// 30-59, then a tag that tells the records apart.
inline std::string make_record(std::string_view key0, std::string_view key1, std::string_view tag) {
  std::string r(60, '\0');
  r.replace(0, key0.size(), key0);
  r.replace(30, key1.size(), key1);
  r += tag;
  return r;
}

inline std::string tag_of(const std::string& record) { return record.size() > 60 ? record.substr(60) : ""; }

}  // namespace korvane
