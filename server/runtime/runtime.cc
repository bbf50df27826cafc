// Process-wide host state and the records exported to modules.
#include "server/runtime/runtime.h"

#include <algorithm>

#include "server/channels/channel.h"

// The records every module sees; serve_channel points them at a channel.
extern "C" {
user_record* current_user = nullptr;
account_record* current_account = nullptr;
int current_channel = korvane::system_channel;
unsigned char* work_area = nullptr;
unsigned char* scratch_area = nullptr;
uint16_t host_text_room = 4384;
char attachment_buffer[64];
host_statistics_record host_statistics;
}

namespace korvane {

runtime& host_runtime() {
  static runtime instance;
  return instance;
}

size_t runtime::work_area_size() const {
  // A mail record starts at 425 and its text at 640; the longest text is
  // text_room - 384 characters plus its NUL.
  size_t mail_room = 641 + (text_room > 384 ? text_room - 384 : 0);
  return std::max<size_t>(declared_area_size, mail_room);
}

void runtime::ensure_scratch_area() {
  if (scratch.size() < work_area_size()) scratch.assign(work_area_size(), 0);
  scratch_area = scratch.data();
}

void serve_channel(channel* c) {
  runtime& rt = host_runtime();
  rt.serving = c;
  rt.ensure_scratch_area();
  if (c) {
    c->ensure_work_area(rt.work_area_size());
    current_user = &c->user;
    current_account = &c->account;
    current_channel = c->number;
    work_area = c->work_area.data();
  } else {
    if (rt.system_work_area.size() < rt.work_area_size()) rt.system_work_area.assign(rt.work_area_size(), 0);
    current_user = &rt.system_user;
    current_account = &rt.system_account;
    current_channel = system_channel;
    work_area = rt.system_work_area.data();
  }
}

std::filesystem::path resolve_data_name(const std::string& name) {
  std::string portable = name;
  std::replace(portable.begin(), portable.end(), '\\', '/');
  std::filesystem::path relative(portable);
  if (portable.empty() || relative.is_absolute() || relative.has_root_name()) return {};
  for (const auto& part : relative.lexically_normal()) {
    if (part == "..") return {};
  }
  auto normal = relative.lexically_normal();
  if (normal.empty() || normal == ".") return {};
  return host_runtime().data_dir / normal;
}

}  // namespace korvane
