// The message-files section of host.h: opening, selecting and closing a
// module's message file, its options, and the keys of the user served. A
// module opens its message file once at start-up; an error there is kept for
// the loader to report after the module's entry, since the module itself
// checks nothing.
//
// A running board reloads its message files on request (reload_message_files):
// each is compiled again when its source is newer, checked as at the start,
// and swapped in behind the module's handle when it loads without an error
// and differs from the one loaded.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/text/text.h"

namespace {

host_message_file* startup_error(korvane::runtime& rt, const std::string& what) {
  spdlog::error("{}", what);
  rt.startup_errors().push_back(what);
  return nullptr;
}

// Compiles source into compiled when the source is newer (source may be
// empty: none), then loads compiled, checked against uses when given.
// Warnings are logged; errors are returned in errors, one a line, and the
// result is null then. Throws message_file_error for a file that cannot be
// read or written.
std::unique_ptr<korvane::message_file> load_checked(const std::filesystem::path& compiled,
                                                    const std::filesystem::path& source,
                                                    const korvane::message_uses* checked, std::string& errors) {
  if (!source.empty()) {
    auto report = korvane::compile_message_file(source, compiled, checked, korvane::compile_output::when_stale);
    for (const auto& d : report.diagnostics)
      if (!d.error) spdlog::warn("{}", d.text);
    if (report.errors > 0) {
      errors = report.error_text();
      return nullptr;
    }
    if (report.written) spdlog::info("compiled {} to {}", source.string(), compiled.string());
  }
  auto loaded = korvane::message_file::load(compiled);
  if (checked && source.empty()) {
    // No source to point into: the compiled file itself is checked.
    for (const auto& d : loaded->use_shipped_texts(*checked)) spdlog::warn("{}", d.text);
    for (const auto& d : korvane::check_message_catalog(loaded->catalog(), nullptr, *checked, compiled.string())) {
      if (d.error) errors += (errors.empty() ? "" : "\n") + d.text;
      else spdlog::warn("{}", d.text);
    }
    if (!errors.empty()) return nullptr;
  }
  return loaded;
}

korvane::message_file* selected_file(korvane::runtime& rt) {
  host_message_file* handle = rt.selected_message_file;
  return handle ? handle->file.get() : nullptr;
}

}  // namespace

using korvane::attached_runtime;

extern "C" {

host_message_file* host_open_message_file(const char* name) {
  korvane::runtime& rt = attached_runtime();
  std::string given = name ? name : "";
  std::filesystem::path compiled = rt.resolve_data_name(given);
  if (compiled.empty())
    return startup_error(rt, "message file \"" + given + "\": the name is empty or leaves the data directory");
  std::filesystem::path source = compiled;
  source.replace_extension(".msg");
  try {
    // The module being initialised says what it shows: the file is checked
    // against that at every start, and a file with errors stops the start
    // with the last good compiled file left in place.
    const module_messages* table = rt.initialising_messages;
    std::optional<korvane::message_uses> uses;
    if (table) uses = korvane::message_uses_from(*table, "the module opening " + given);
    if (uses && !rt.shipped_dir.empty()) {
      std::string why = korvane::read_shipped_texts(*uses, rt.shipped_dir / source.filename());
      if (!why.empty()) spdlog::warn("{}", why);
    }
    const korvane::message_uses* checked = uses ? &*uses : nullptr;
    std::error_code error;
    const bool has_source = source != compiled && std::filesystem::exists(source, error);
    std::string errors;
    auto loaded = load_checked(compiled, has_source ? source : std::filesystem::path(), checked, errors);
    if (!loaded) return startup_error(rt, errors);
    host_message_file* handle =
        rt.adopt_message_file(std::move(loaded), has_source ? source : std::filesystem::path(), std::move(uses));
    spdlog::info("message file {} loaded", compiled.string());
    // The file just opened is current, so a module can read its options at once.
    rt.selected_message_file = handle;
    return handle;
  } catch (const std::exception& e) {
    return startup_error(rt, e.what());
  }
}

void host_select_message_file(host_message_file* file) { attached_runtime().selected_message_file = file; }

void host_close_message_file(host_message_file* file) {
  if (!file) return;
  if (!attached_runtime().close_message_file(file)) spdlog::error("host_close_message_file: not an open message file");
}

int host_option_yes_no(int option) {
  korvane::message_file* file = selected_file(attached_runtime());
  const korvane::message_option* o = file ? file->option(option) : nullptr;
  if (!o || o->kind != korvane::message_option::yes_no) return 0;
  return o->yes ? 1 : 0;
}

int host_has_option_key(int option) {
  korvane::message_file* file = selected_file(attached_runtime());
  const korvane::message_option* o = file ? file->option(option) : nullptr;
  if (!o || o->kind != korvane::message_option::key) return 0;
  return host_has_key(o->key_name.c_str());
}

// The system context (midnight, start-up) holds no key.
int host_has_key(const char* key_name) {
  korvane::channel* c = attached_runtime().serving;
  if (!c || !key_name) return 0;
  return std::any_of(c->keys.begin(), c->keys.end(),
                     [&](const std::string& k) { return korvane::equal_ignoring_case(k, key_name); })
             ? 1
             : 0;
}

}  // extern "C"

namespace korvane {

message_reload reload_message_files(runtime& rt) {
  message_reload outcome;
  for (const auto& handle : rt.message_files()) {
    const std::filesystem::path compiled = handle->file->path();
    const std::string shown = handle->source.empty() ? compiled.string() : handle->source.string();
    try {
      std::string errors;
      auto loaded = load_checked(compiled, handle->source, handle->uses ? &*handle->uses : nullptr, errors);
      if (!loaded) {
        spdlog::error("{}", errors);
        spdlog::error("{}: not reloaded; the messages loaded before stay in use", shown);
        ++outcome.failed;
      } else if (loaded->catalog() == handle->file->catalog()) {
        spdlog::info("{}: unchanged", shown);
        ++outcome.unchanged;
      } else {
        handle->file = std::move(loaded);
        spdlog::info("{}: reloaded", shown);
        ++outcome.reloaded;
      }
    } catch (const std::exception& e) {
      spdlog::error("{}; the messages loaded before stay in use", e.what());
      ++outcome.failed;
    }
  }
  return outcome;
}

std::vector<operator_key> operator_keys(const runtime& rt) {
  std::vector<operator_key> keys;
  for (const auto& handle : rt.message_files()) {
    const message_option* o = handle->file->option(1);
    if (!o || o->kind != message_option::key) continue;
    keys.push_back({o->key_name, handle->source.empty() ? handle->file->path() : handle->source});
  }
  return keys;
}

}  // namespace korvane
