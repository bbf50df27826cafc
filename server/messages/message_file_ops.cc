// The host operations on message files and options, and the formatting
// operations. A module opens its message file once at start-up; an error
// there is kept for the loader to report after the module's entry, since the
// module itself checks nothing. Output goes to the channel being served; the
// system context (midnight, shutdown) has none, so it shows nothing.
#include "server/messages/message_file_ops.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "server/channels/channel.h"
#include "server/runtime/runtime.h"
#include "server/runtime/text_ring.h"

namespace {

host_message_file* startup_error(const std::string& what) {
  spdlog::error("{}", what);
  korvane::host_runtime().startup_errors.push_back(what);
  return nullptr;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

korvane::message_file* selected_file() {
  host_message_file* handle = korvane::host_runtime().selected_message_file;
  return handle ? handle->file.get() : nullptr;
}

}  // namespace

extern "C" {

host_message_file* host_open_message_file(const char* name) {
  std::string given = name ? name : "";
  std::filesystem::path compiled = korvane::resolve_data_name(given);
  if (compiled.empty())
    return startup_error("message file \"" + given + "\": the name is empty or leaves the data directory");
  std::filesystem::path source = compiled;
  source.replace_extension(".msg");
  try {
    // The module being initialised says what it shows: the file is checked
    // against that at every start, and a file with errors stops the start
    // with the last good compiled file left in place.
    const module_messages* table = korvane::host_runtime().initialising_messages;
    std::optional<korvane::message_uses> uses;
    if (table) uses = korvane::message_uses_from(*table, "the module opening " + given);
    const korvane::message_uses* checked = uses ? &*uses : nullptr;
    std::error_code error;
    const bool has_source = source != compiled && std::filesystem::exists(source, error);
    if (has_source) {
      auto report = korvane::compile_message_file(source, compiled, checked, korvane::compile_output::when_stale);
      for (const auto& d : report.diagnostics)
        if (!d.error) spdlog::warn("{}", d.text);
      if (report.errors > 0) return startup_error(report.error_text());
      if (report.written) spdlog::info("compiled {} to {}", source.string(), compiled.string());
    }
    auto loaded = korvane::message_file::load(compiled);
    if (checked && !has_source) {
      // No source to point into: the compiled file itself is checked.
      std::string errors;
      for (const auto& d : korvane::check_message_catalog(loaded->catalog(), nullptr, *checked, compiled.string())) {
        if (d.error) errors += (errors.empty() ? "" : "\n") + d.text;
        else spdlog::warn("{}", d.text);
      }
      if (!errors.empty()) return startup_error(errors);
    }
    auto handle = new host_message_file{std::move(loaded)};
    spdlog::info("message file {} loaded", compiled.string());
    // The file just opened is current, so a module can read its options at once.
    korvane::host_runtime().selected_message_file = handle;
    return handle;
  } catch (const std::exception& e) {
    return startup_error(e.what());
  }
}

void host_select_message_file(host_message_file* file) { korvane::host_runtime().selected_message_file = file; }

void host_close_message_file(host_message_file* file) {
  if (!file) return;
  korvane::runtime& rt = korvane::host_runtime();
  if (rt.selected_message_file == file) rt.selected_message_file = nullptr;
  delete file;
}

int host_option_yes_no(int option) {
  korvane::message_file* file = selected_file();
  const korvane::message_option* o = file ? file->option(option) : nullptr;
  if (!o || o->kind != korvane::message_option::yes_no) return 0;
  return o->yes ? 1 : 0;
}

int host_has_option_key(int option) {
  korvane::message_file* file = selected_file();
  const korvane::message_option* o = file ? file->option(option) : nullptr;
  if (!o || o->kind != korvane::message_option::key) return 0;
  return host_has_key(o->key_name.c_str());
}

void host_emit_message_values(int number, const host_value* values, size_t count) {
  korvane::runtime& rt = korvane::host_runtime();
  korvane::message_file* file = selected_file();
  if (!file) {
    static bool reported = false;
    if (!reported) spdlog::warn("message {} asked for with no message file selected; nothing is shown", number);
    reported = true;
    return;
  }
  const std::string* format = file->message(number);
  if (!format) {
    if (file->first_report_of_missing(number))
      spdlog::warn("{}: message {} is not in the file; nothing is shown", file->path().string(), number);
    return;
  }
  bool mismatch = false;
  std::string text = korvane::format_values(*format, values, count, &mismatch);
  if (mismatch && file->first_report_of_mismatch(number))
    spdlog::warn("{}: message {} does not fit the {} value(s) passed to it (directives: {})", file->path().string(),
                 number, count, korvane::count_directives(*format));
  if (rt.serving) rt.serving->emit(text);
}

const char* host_format_values(const char* format, const host_value* values, size_t count) {
  return korvane::keep_text(korvane::format_values(format ? format : "", values, count));
}

int host_same_text(const char* a, const char* b) {
  if (!a) a = "";
  if (!b) b = "";
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return 0;
  }
  return *a == *b;
}

}  // extern "C"
