// Whom a notice's audience reaches, counted by the module's own rule: the
// module exports it as _AUDIENCE__NAME (host/host.h), and the host serves
// each account on a channel of its own and asks the rule, exactly as the
// board asks it at a logon. The host holds no copy of the rule.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "server/accounts/account_store.h"
#include "server/modules/modules.h"

namespace korvane {

class runtime;

// "_AUDIENCE__" and the module's name in capitals.
std::string audience_rule_symbol(const std::string& module_name);

class module_audience {
 public:
  // Loads module_file (NAME.so) without running its entry and finds its
  // rule. Throws module_error naming the file when it cannot be loaded or
  // exports no rule.
  explicit module_audience(const std::filesystem::path& module_file);
  ~module_audience();
  module_audience(const module_audience&) = delete;
  module_audience& operator=(const module_audience&) = delete;

  // A key or class text shorter than this restricts nobody.
  unsigned shortest_restricting_text() const { return rule_->shortest_restricting_text; }

  // How many of accounts belong to the audience of the stored record now.
  // Attaches a runtime of its own while it counts, so no board may run in
  // this process meanwhile.
  size_t reach(std::string_view record, const std::vector<account>& accounts);

 private:
  module_library library_;
  const module_audience_rule* rule_ = nullptr;
  std::unique_ptr<runtime> runtime_;
};

}  // namespace korvane
