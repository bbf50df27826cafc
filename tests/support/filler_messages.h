// Message-file lines for every message the module shows that a test's own
// korvane.msg leaves out: "<N>" and a fitting directive for each value. The
// board refuses to start on a file without a message the module shows, so a
// test that words only the messages it looks at fills in the rest with this.
#pragma once

#include <set>
#include <string>

#include "module/message_table.h"

namespace korvane::test_support {

inline std::string filler_messages(const std::set<int>& written) {
  std::string out;
  for (const module_message_use& row : message_rows::messages) {
    if (written.count(row.number)) continue;
    out += "message " + std::to_string(row.number) + " \"<" + std::to_string(row.number);
    for (uint8_t i = 0; i < row.value_count; ++i) {
      switch (row.values[i].kind) {
        case host_value::text: out += " %s"; break;
        case host_value::character: out += " %c"; break;
        default: out += " %d"; break;
      }
    }
    out += ">\\n\"\n";
  }
  return out;
}

}  // namespace korvane::test_support
