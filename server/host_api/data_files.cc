// The data-files section of host.h, on keyed_file. The operations act on the
// file at the top of the runtime's selection stack and on the record the
// channel in current_channel fetched last there. No exception leaves these
// functions: a module sees 0 or null, the log says why.
#include <spdlog/spdlog.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/host.h"
#include "server/host_api/host_api.h"

using korvane::attached_runtime;

namespace {

// The selected file, or null after a log line naming the operation.
korvane::keyed_file* selected_or_log(const char* operation) {
  host_data_file* f = attached_runtime().selected_data_file();
  if (!f || !f->file) {
    spdlog::error("{}: no data file is selected", operation);
    return nullptr;
  }
  return f->file.get();
}

}  // namespace

extern "C" {

host_data_file* host_open_data_file(const char* name, unsigned longest_record) {
  korvane::runtime& rt = attached_runtime();
  std::string text = name ? name : "";
  try {
    std::filesystem::path path = rt.resolve_data_name(text);
    if (path.empty()) {
      std::string message = "data file '" + text + "': not a name inside the data directory";
      spdlog::error("{}", message);
      rt.startup_errors().push_back(message);
      return nullptr;
    }
    std::filesystem::path definitions = path;
    definitions.replace_extension(".keys");
    return rt.open_data_file(path, definitions, longest_record, text);
  } catch (const std::exception& e) {
    std::string message = e.what();
    spdlog::error("cannot open data file '{}': {}", text, message);
    rt.startup_errors().push_back(message);
    return nullptr;
  }
}

void host_select_data_file(host_data_file* file) { attached_runtime().select_data_file(file); }

void host_restore_data_file() { attached_runtime().restore_data_file(); }

void host_close_data_file(host_data_file* file) {
  if (!file) return;
  if (!attached_runtime().close_data_file(file)) spdlog::error("host_close_data_file: not an open data file");
}

int host_fetch_record(void* buffer, const char* key, int key_number, int operation) {
  korvane::keyed_file* file = selected_or_log("host_fetch_record");
  if (!file) return 0;
  if (!buffer || !key) {
    spdlog::error("{}: host_fetch_record without a buffer or a key", file->path().string());
    return 0;
  }
  if (key_number != 0 && key_number != 1) {
    spdlog::error("{}: host_fetch_record on key {}, which the file does not have", file->path().string(),
                  key_number);
    return 0;
  }
  korvane::fetch_operation op;
  switch (operation) {
    case host_fetch_equal: op = korvane::fetch_operation::equal; break;
    case host_fetch_greater: op = korvane::fetch_operation::greater; break;
    case host_fetch_greater_or_equal: op = korvane::fetch_operation::greater_or_equal; break;
    default:
      spdlog::error("{}: host_fetch_record with unknown operation {}", file->path().string(), operation);
      return 0;
  }
  try {
    // The key usually lies in a fixed field of the work area: read no further
    // than the field, even when it holds no NUL.
    std::string_view key_text(key, strnlen(key, file->key_field(key_number).length));
    // The buffer is only known to hold the file's current longest record.
    size_t size = 0;
    if (!file->fetch(current_channel, key_number, op, key_text, static_cast<char*>(buffer), file->max_length(),
                     size))
      return 0;
    if (size > file->max_length()) {
      // Stored while the file allowed longer records.
      spdlog::warn("{}: a {}-byte record is cut to the file's longest, {} bytes", file->path().string(), size,
                   file->max_length());
    }
    return 1;
  } catch (const std::exception& e) {
    spdlog::error("{}: host_fetch_record: {}", file->path().string(), e.what());
    return 0;
  }
}

int host_insert_record(const void* record, unsigned length) {
  korvane::keyed_file* file = selected_or_log("host_insert_record");
  if (!file) return 0;
  if (!record && length) return 0;
  try {
    return file->insert({static_cast<const char*>(record), record ? length : 0}) ? 1 : 0;
  } catch (const std::exception& e) {
    spdlog::error("{}: host_insert_record: {}", file->path().string(), e.what());
    return 0;
  }
}

int host_update_record(const void* record, unsigned length) {
  korvane::keyed_file* file = selected_or_log("host_update_record");
  if (!file) return 0;
  if (!record && length) return 0;
  try {
    return file->update_last(current_channel, {static_cast<const char*>(record), record ? length : 0}) ? 1
                                                                                                         : 0;
  } catch (const std::exception& e) {
    spdlog::error("{}: host_update_record: {}", file->path().string(), e.what());
    return 0;
  }
}

int host_delete_record() {
  korvane::keyed_file* file = selected_or_log("host_delete_record");
  if (!file) return 0;
  try {
    return file->delete_last(current_channel) ? 1 : 0;
  } catch (const std::exception& e) {
    spdlog::error("{}: host_delete_record: {}", file->path().string(), e.what());
    return 0;
  }
}

}  // extern "C"
