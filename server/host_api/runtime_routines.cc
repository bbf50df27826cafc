// The runtime-routines section of host.h: text copies, number reading,
// memory fills and moves, and plain files. A module names a file the old
// way, with backslashes; host_open_file keeps every such name inside the data
// directory. A mail's attachment reference (email\N.att) is no plain file:
// it is kept where the board's storage keeps references, in the database
// when several hosts share the board, so the module's file is a temporary
// one whose bytes go there when it is closed.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/mail/mail.h"

// A plain file opened for a module. The module holds it only between
// host_open_file and host_close_file, which frees it. For an attachment
// reference, stream is a temporary file, stored as reference number when
// it closes (unless it was opened only to read).
struct host_file {
  FILE* stream;
  bool reference = false;
  bool written = false;
  uint32_t number = 0;
};

namespace {

// Modes r, w and a, each with at most one t, one b and one +; t is the text
// mode of other systems and means nothing here. Returns the mode for fopen,
// or an empty text when the mode is refused.
std::string fopen_mode(const char* mode) {
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return {};
  std::string result(1, mode[0]);
  bool seen_t = false, seen_b = false, seen_plus = false;
  for (const char* p = mode + 1; *p; ++p) {
    bool* seen = *p == 't' ? &seen_t : *p == 'b' ? &seen_b : *p == '+' ? &seen_plus : nullptr;
    if (!seen || *seen) return {};
    *seen = true;
    if (*p != 't') result += *p;
  }
  return result;
}

// Opens the attachment reference number as a temporary file holding what
// is stored for it (nothing for a mode that truncates), positioned as mode
// says. Null (and a log line) when it cannot, or when mode reads one there
// is none of.
host_file* open_reference(korvane::mail_reference_store& store, uint32_t number, const std::string& mode,
                          const std::string& shown) {
  std::optional<std::string> stored;
  try {
    if (mode[0] != 'w') stored = store.read(number);
  } catch (const std::exception& e) {
    spdlog::warn("host_open_file {}: {}", shown, e.what());
    return nullptr;
  }
  if (mode[0] == 'r' && !stored) {
    spdlog::warn("host_open_file {}: no such attachment reference", shown);
    return nullptr;
  }
  FILE* stream = std::tmpfile();
  if (!stream) {
    spdlog::warn("host_open_file {}: cannot make a temporary file: {}", shown, std::strerror(errno));
    return nullptr;
  }
  if (stored && !stored->empty() && std::fwrite(stored->data(), 1, stored->size(), stream) != stored->size()) {
    spdlog::warn("host_open_file {}: cannot fill a temporary file: {}", shown, std::strerror(errno));
    std::fclose(stream);
    return nullptr;
  }
  if (mode[0] != 'a') std::rewind(stream);
  return new host_file{stream, true, mode[0] != 'r' || mode.find('+') != std::string::npos, number};
}

// What a reference file holds, read back from its start. False when it
// cannot be read.
bool read_back(FILE* stream, std::string& bytes) {
  if (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) return false;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) bytes.append(buffer, n);
  return !std::ferror(stream);
}

}  // namespace

extern "C" {

void host_copy_text(char* to, const char* from) {
  if (!to) return;
  if (!from) {
    to[0] = '\0';
    return;
  }
  std::memmove(to, from, std::strlen(from) + 1);
}

void host_copy_bounded(char* to, const char* from, size_t size) {
  if (!to || size == 0) return;
  size_t length = from ? strnlen(from, size - 1) : 0;
  if (length) std::memmove(to, from, length);
  to[length] = '\0';
}

size_t host_text_length(const char* text) { return text ? std::strlen(text) : 0; }

int16_t host_text_to_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 100000) value = 100000;  // far enough past the range to saturate
  }
  if (negative) value = -value;
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

void host_fill(void* to, size_t count, int value) {
  if (to && count) std::memset(to, value, count);
}

void host_copy_bytes(const void* from, void* to, size_t count) {
  if (from && to && count) std::memmove(to, from, count);
}

host_file* host_open_file(const char* name, const char* mode) {
  std::string shown = name ? name : "";
  std::string open_mode = fopen_mode(mode);
  if (open_mode.empty()) {
    spdlog::warn("host_open_file {}: mode \"{}\" refused (r, w or a, with t, b or +)", shown, mode ? mode : "");
    return nullptr;
  }
  korvane::runtime& rt = korvane::attached_runtime();
  std::filesystem::path path = rt.resolve_data_name(shown);
  if (path.empty()) {
    spdlog::warn("host_open_file {}: refused, the name leaves the data directory or is empty", shown);
    return nullptr;
  }
  uint32_t number = 0;
  if (rt.mail_references() && korvane::is_reference_name(path.lexically_relative(rt.data_dir()).generic_string(), number))
    return open_reference(*rt.mail_references(), number, open_mode, shown);
  if (open_mode[0] != 'r') {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      spdlog::warn("host_open_file {}: cannot create folder {}: {}", shown, path.parent_path().string(),
                   error.message());
      return nullptr;
    }
  }
  FILE* stream = std::fopen(path.c_str(), open_mode.c_str());
  if (!stream) {
    spdlog::warn("host_open_file {}: cannot open {}: {}", shown, path.string(), std::strerror(errno));
    return nullptr;
  }
  return new host_file{stream};
}

size_t host_write_file(const void* buffer, size_t size, size_t count, host_file* file) {
  if (!file || !buffer) return 0;
  return std::fwrite(buffer, size, count, file->stream);
}

int host_close_file(host_file* file) {
  if (!file) return EOF;
  int result = 0;
  if (file->reference && file->written) {
    std::string bytes;
    korvane::mail_reference_store* store = korvane::attached_runtime().mail_references();
    try {
      if (!read_back(file->stream, bytes)) throw std::runtime_error(std::strerror(errno));
      if (!store) throw std::runtime_error("the board's storage is not open");
      store->write(file->number, bytes);
    } catch (const std::exception& e) {
      spdlog::warn("host_close_file: the attachment reference of mail {} is not stored: {}", file->number, e.what());
      result = EOF;
    }
  }
  if (std::fclose(file->stream) != 0) {
    spdlog::warn("host_close_file: {}", std::strerror(errno));
    result = EOF;
  }
  delete file;
  return result;
}

}  // extern "C"
