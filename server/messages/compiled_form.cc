// The compiled form (.mcv, laid out in message_file.h): its encoding and
// its decoding, which refuses a file whose size, digest, order or counts do
// not agree; the compile that writes it; and the loaded message file. A
// compiled file is written beside its target and renamed over it: a reader
// sees the old file or the new one, never half of one.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "server/crypto/sodium.h"
#include "server/files/whole_file.h"
#include "server/messages/message_file.h"
#include "server/messages/message_parts.h"

namespace korvane {
namespace {

using namespace message_parts;

constexpr std::array<unsigned char, 8> magic = {'K', 'O', 'R', 'V', 'M', 'C', 'V', 0x1A};
constexpr uint32_t format_version = 1;
// 8 bytes of magic, then four 32-bit numbers: version, option count, message count and text bytes
// (8 + 4 * 4 = 24). decode reads them at these fixed offsets.
constexpr size_t header_size = 24;
// Number (4 bytes), kind (1), yes (1), two zeros, key name length (4): 12 in all. A message entry
// is its number and text length, 4 + 4 = 8.
constexpr size_t option_entry_size = 12;
constexpr size_t message_entry_size = 8;
constexpr size_t digest_size = 16;

// Least significant byte first on any machine: 300 becomes 2C 01 00 00, which get32 turns back
// into 300.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A 16-byte BLAKE2b hash without a key. libsodium has to be started before it is used, hence the
// check.
std::array<unsigned char, digest_size> digest_of(const unsigned char* data, size_t size) {
  if (!sodium_ready()) throw message_file_error("message files: libsodium could not start");
  std::array<unsigned char, digest_size> digest{};
  crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
  return digest;
}

// Writes header, option entries, message entries, texts and digest, in that order. The entries
// hold lengths but no offsets, so the texts must follow in the entries' order, option key names
// first; and numbers must ascend, as decode refuses them otherwise.
std::string encode(const message_catalog& catalog) {
  std::string out(magic.begin(), magic.end());
  put32(out, format_version);
  put32(out, static_cast<uint32_t>(catalog.options.size()));
  put32(out, static_cast<uint32_t>(catalog.messages.size()));
  size_t text_bytes = 0;
  for (const auto& [number, option] : catalog.options) text_bytes += option.key_name.size();
  for (const auto& [number, text] : catalog.messages) text_bytes += text.size();
  put32(out, static_cast<uint32_t>(text_bytes));
  for (const auto& [number, option] : catalog.options) {
    bool is_key = option.kind == message_option::key;
    put32(out, static_cast<uint32_t>(number));
    out += static_cast<char>(is_key ? 0 : 1);
    out += static_cast<char>(!is_key && option.yes ? 1 : 0);
    out += std::string(2, '\0');
    put32(out, static_cast<uint32_t>(is_key ? option.key_name.size() : 0));
  }
  for (const auto& [number, text] : catalog.messages) {
    put32(out, static_cast<uint32_t>(number));
    put32(out, static_cast<uint32_t>(text.size()));
  }
  for (const auto& [number, option] : catalog.options)
    if (option.kind == message_option::key) out += option.key_name;
  for (const auto& [number, text] : catalog.messages) out += text;
  auto digest = digest_of(reinterpret_cast<const unsigned char*>(out.data()), out.size());
  out.append(digest.begin(), digest.end());
  return out;
}

// The order of the checks keeps each read inside bytes: the least size is known before the
// header's numbers are read, the exact size before the entries are walked. Any fault throws, so
// the caller gets a whole catalog or none.
message_catalog decode(const std::string& bytes, const std::string& name) {
  auto fail = [&](const std::string& what) -> void { throw message_file_error(name + ": " + what); };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < magic.size() || std::memcmp(data, magic.data(), magic.size()) != 0)
    fail("not a compiled message file (compile the .msg source)");
  if (bytes.size() < header_size + digest_size)
    fail("truncated: " + std::to_string(bytes.size()) + " bytes, too short for a compiled message file");
  uint32_t version = get32(data + 8);
  if (version != format_version)
    fail("compiled format " + std::to_string(version) + ", this host reads " + std::to_string(format_version) +
         " (compile the .msg source again)");
  // 64-bit, so that the sum below cannot wrap: 4294967295 options of 12 bytes would not fit in 32
  // bits.
  uint64_t options = get32(data + 12), messages = get32(data + 16), text_bytes = get32(data + 20);
  // One option with key SYSOP and one message Hi: 24 + 12 + 8 + 7 + 16 = 67 bytes.
  uint64_t expected = header_size + options * option_entry_size + messages * message_entry_size + text_bytes + digest_size;
  if (bytes.size() < expected)
    fail("truncated: " + std::to_string(bytes.size()) + " bytes, the header announces " + std::to_string(expected));
  if (bytes.size() > expected)
    fail("corrupt: " + std::to_string(bytes.size() - expected) + " bytes after the end of the announced contents");
  size_t body = bytes.size() - digest_size;
  auto digest = digest_of(data, body);
  if (std::memcmp(digest.data(), data + body, digest_size) != 0)
    fail("corrupt: the contents do not match their digest");

  message_catalog catalog;
  const unsigned char* entry = data + header_size;
  size_t text_at = header_size + options * option_entry_size + messages * message_entry_size;
  size_t text_end = text_at + text_bytes;
  auto take_text = [&](uint32_t length) {
    // Compared with what is left, not by adding: text_at never passes text_end, so the subtraction
    // cannot wrap.
    if (length > text_end - text_at) fail("corrupt: text lengths exceed the text area");
    std::string text = bytes.substr(text_at, length);
    text_at += length;
    return text;
  };
  // Starting from 0 and asking for a rise each time refuses 0, repeats and disorder in one test:
  // 3, 5, 5 fails at the second 5. It starts over for messages, which are numbered apart from
  // options.
  int64_t previous = 0;
  for (uint64_t i = 0; i < options; ++i, entry += option_entry_size) {
    int64_t number = get32(entry);
    if (number <= previous || number > highest_number) fail("corrupt: option numbers out of order");
    previous = number;
    message_option option;
    if (entry[4] == 0) {
      option.kind = message_option::key;
      option.key_name = take_text(get32(entry + 8));
    } else if (entry[4] == 1 && entry[5] <= 1 && get32(entry + 8) == 0) {
      option.kind = message_option::yes_no;
      option.yes = entry[5] == 1;
    } else {
      fail("corrupt: option " + std::to_string(number) + " has an unknown kind");
    }
    catalog.options.emplace(static_cast<int>(number), std::move(option));
  }
  previous = 0;
  for (uint64_t i = 0; i < messages; ++i, entry += message_entry_size) {
    int64_t number = get32(entry);
    if (number <= previous || number > highest_number) fail("corrupt: message numbers out of order");
    previous = number;
    catalog.messages.emplace(static_cast<int>(number), take_text(get32(entry + 4)));
  }
  // take_text refuses lengths that add up to too much; this refuses those that add up to too
  // little.
  if (text_at != text_end) fail("corrupt: text lengths do not fill the text area");
  return catalog;
}

// A source or a compiled file read whole; what says what could not be done
// ("open", "read the source").
std::string read_file(const std::filesystem::path& path, const char* what) {
  try {
    return read_whole_file(path);
  } catch (const whole_file_error& e) {
    throw message_file_error(path.string() + (e.opened ? ": read error: " : ": cannot " + std::string(what) + ": ") +
                             e.why);
  }
}

// A temporary file beside the target, removed unless committed.
class temporary_file {
 public:
  // Made in the target's own folder because rename works only within one file system. For
  // board.mcv the name is .board.mcv. and six characters that mkstemp writes into the buffer,
  // which must therefore be writable and end in NUL.
  explicit temporary_file(const std::filesystem::path& target) : target_(target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) fail("cannot create a temporary file in " + folder.string());
    path_ = name.data();
  }
  // Runs after a commit as well as after a throw from write_all or commit; unless the rename was
  // done, the temporary file is removed.
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  void write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot write");
      done += static_cast<size_t>(n);
    }
  }
  // Makes the file durable and renames it over the target. The owner's
  // alone, as everything in a data directory is.
  void commit() {
    if (::fchmod(fd_, 0600) != 0) fail("cannot set permissions");
    // Synced before the rename: otherwise a crash could leave the target's name on a file whose
    // contents never reached the disk.
    if (::fsync(fd_) != 0) fail("cannot sync");
    int fd = fd_;
    // Given up before close, so the destructor does not close the same number again when close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot close");
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail("cannot rename into place");
    committed_ = true;
  }

 private:
  // Takes the reason from errno, so it has to be called straight after the failing call.
  [[noreturn]] void fail(const std::string& what) {
    throw message_file_error(target_.string() + ": " + what + ": " + std::strerror(errno));
  }
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// An output that is missing or cannot be examined counts as stale; one with the same time as its
// source does not. A source that cannot be examined throws.
bool is_stale(const std::filesystem::path& source, const std::filesystem::path& output) {
  std::error_code error;
  auto source_time = std::filesystem::last_write_time(source, error);
  if (error) throw message_file_error(source.string() + ": cannot read the source: " + error.message());
  auto output_time = std::filesystem::last_write_time(output, error);
  return error || output_time < source_time;
}

// True unless output holds exactly catalog: a file that does not load
// counts as lacking it.
bool lacks_texts_of(const std::filesystem::path& output, const message_catalog& catalog) {
  try {
    return decode(read_file(output, "open"), output.string()) != catalog;
  } catch (const message_file_error&) {
    return true;
  }
}

}  // namespace

std::string compile_report::error_text() const {
  std::string out;
  for (const auto& d : diagnostics)
    if (d.error) out += d.text + "\n";
  return out + failure;
}

std::string encode_message_catalog(const message_catalog& catalog) { return encode(catalog); }

message_catalog decode_message_catalog(const std::string& bytes, const std::string& name) {
  return decode(bytes, name);
}

// Parses, fills in shipped texts, checks, and writes only when no error was found. Faults in the
// source's contents come back in the report; a source that cannot be read or an output that cannot
// be written throws message_file_error. Without uses, only the parser's own findings count.
compile_report compile_message_file(const std::filesystem::path& source, const std::filesystem::path& output,
                                    const message_uses* uses, compile_output when) {
  compile_report report;
  std::string text = read_file(source, "read the source");
  // Every fault of the file in one run: the parse goes on after each, and
  // the check looks at what parsed.
  message_source parsed = read_message_source(text, source.string(), &report.diagnostics);
  bool filled_in = false;
  if (uses) {
    // First the shipped texts, then the check: it then sees them as present, and holds them to the
    // module's values like the file's own.
    auto warnings = use_shipped_texts(parsed.catalog, &parsed.lines, *uses, source.string());
    filled_in = !warnings.empty();
    auto findings = check_message_catalog(parsed.catalog, &parsed.lines, *uses, source.string());
    report.diagnostics.insert(report.diagnostics.end(), warnings.begin(), warnings.end());
    report.diagnostics.insert(report.diagnostics.end(), findings.begin(), findings.end());
    // Puts the parser's findings among the others by line; on the same line the parser's come
    // first, then the shipped text warnings.
    std::stable_sort(report.diagnostics.begin(), report.diagnostics.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
  }
  report.errors = static_cast<size_t>(
      std::count_if(report.diagnostics.begin(), report.diagnostics.end(), [](const auto& d) { return d.error; }));
  if (report.errors > 0) {
    std::error_code error;
    bool kept = std::filesystem::exists(output, error);
    report.failure = source.string() + ": " + plural(report.errors, "error", "errors") + "; " + output.string() +
                     (kept ? " is left as it was" : " was not written");
    return report;
  }
  if (when == compile_output::never) return report;
  // A compiled file newer than its source may still lack the shipped texts
  // now standing in (it was compiled before the module had those messages).
  if (when == compile_output::when_stale && !is_stale(source, output) &&
      !(filled_in && lacks_texts_of(output, parsed.catalog)))
    return report;
  temporary_file file(output);
  file.write_all(encode(parsed.catalog));
  file.commit();
  report.written = true;
  return report;
}

// Reads and decodes before anything is handed out: a file that fails either throws
// message_file_error, and no half-filled object is seen.
std::unique_ptr<message_file> message_file::load(const std::filesystem::path& compiled) {
  std::string bytes = read_file(compiled, "open");
  auto file = std::unique_ptr<message_file>(new message_file);
  file->catalog_ = decode(bytes, compiled.string());
  file->path_ = compiled;
  return file;
}

// Changes the catalog in memory, not the compiled file. With no source lines the warnings name the
// file alone. korvane:: is needed because this member hides the free function.
std::vector<message_diagnostic> message_file::use_shipped_texts(const message_uses& uses) {
  return korvane::use_shipped_texts(catalog_, nullptr, uses, path_.string());
}

// The pointer leads into catalog_ and must not be used after this object is gone. Null when the
// file has no such number; option works alike.
const std::string* message_file::message(int number) const {
  auto it = catalog_.messages.find(number);
  return it == catalog_.messages.end() ? nullptr : &it->second;
}

const message_option* message_file::option(int number) const {
  auto it = catalog_.options.find(number);
  return it == catalog_.options.end() ? nullptr : &it->second;
}

// emplace succeeds only for a number not yet there, so this is true once for each number.
// Mismatches are kept apart, so one number can be reported for both.
bool message_file::first_report_of_missing(int number) {
  return reported_missing_.emplace(number, true).second;
}

bool message_file::first_report_of_mismatch(int number) {
  return reported_mismatch_.emplace(number, true).second;
}

}  // namespace korvane
