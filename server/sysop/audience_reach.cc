// Counting a notice's reach with the module's exported audience rule.
#include "server/sysop/audience_reach.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "server/host_api/host_api.h"
#include "server/runtime/runtime.h"
#include "server/text/text.h"

namespace korvane {

// Counts the accounts a notice reaches by running the module's exported rule against each of them.
// The constructor loads the library and resolves the rule once. reach then attaches the runtime,
// opens one channel, puts the record in its work area and swaps the accounts through that channel.
std::string audience_rule_symbol(const std::string& module_name) {
  return "_AUDIENCE__" + ascii_upper(module_name);
}

module_audience::module_audience(const std::filesystem::path& module_file)
    : library_(module_library::open(module_file)), runtime_(std::make_unique<runtime>(std::filesystem::path())) {
  std::string symbol = audience_rule_symbol(module_file.stem().string());
  rule_ = static_cast<const module_audience_rule*>(dlsym(library_.native_handle(), symbol.c_str()));
  // A symbol that resolves but holds a null function is refused too, so reach can call the rule
  // without a check.
  if (!rule_ || !rule_->in_audience)
    throw module_error(module_file.string() + ": the module exports no audience rule (" + symbol + ")");
}

module_audience::~module_audience() = default;

size_t module_audience::reach(std::string_view record, const std::vector<account>& accounts) {
  runtime& rt = *runtime_;
  attach_runtime(rt);
  channel& reader = rt.open_channel([](std::string_view) {});
  // The rule changes nothing, so the record stays in place for every account.
  std::memcpy(reader.work_area.data(), record.data(), std::min(record.size(), reader.work_area.size()));
  size_t count = 0;
  for (const auto& a : accounts) {
    fill_account_record(a, reader.account);
    reader.keys = a.keys;
    // The rule takes no arguments and sees the account through the served channel, so its record
    // and keys must be filled in first.
    serve_channel(rt, reader);
    if (rule_->in_audience()) ++count;
  }
  rt.close_channel(reader);
  detach_runtime(rt);
  return count;
}

}  // namespace korvane
