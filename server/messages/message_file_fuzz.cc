// libFuzzer target over message files. Every input is tried three ways:
//
//   as a source text: parsing either fails with a message_file_error or
//     gives a catalog that compiles and loads back exactly, whose texts hold
//     no NUL and whose directives all read as well-formed; checked against
//     the module's message table, every finding lies on a line of the file,
//     and a file without an error formats each message the module shows,
//     given values of the kinds the table names, without a mismatch;
//   as a compiled file: loading either fails with a message_file_error or
//     gives a catalog that compiles to a file of the same size and loads back
//     the same. An input that starts with the compiled magic is tried a second
//     time with its last 16 bytes replaced by the right digest, so that
//     mutations reach the tables behind the digest check;
//   as a format and values: the bytes up to the first NUL are the format, the
//     bytes after it describe the values. Each value and each text lives in
//     its own allocation of exactly its size, so a read past them is caught;
//     values beyond the directives change nothing but the mismatch.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "module/message_table.h"
#include "server/messages/message_file.h"

namespace {

using korvane::message_catalog;
using korvane::message_file_error;

constexpr std::string_view compiled_magic("KORVMCV\x1A", 8);
constexpr size_t digest_size = 16;

void check(bool holds) {
  if (!holds) std::abort();
}

// decode(encode(c)) is c, and the bytes are as long as those c came from.
void check_round_trip(const message_catalog& catalog, size_t original_size) {
  std::string bytes = korvane::encode_message_catalog(catalog);
  if (original_size) check(bytes.size() == original_size);
  check(korvane::decode_message_catalog(bytes, "round-trip.mcv") == catalog);
}

const korvane::message_uses& module_uses() {
  static const korvane::message_uses uses = korvane::message_uses_from(
      {korvane::message_rows::messages, static_cast<uint32_t>(std::size(korvane::message_rows::messages)),
       korvane::message_rows::options, static_cast<uint32_t>(std::size(korvane::message_rows::options))},
      "korvane");
  return uses;
}

void check_against_the_module(const korvane::message_source& source) {
  bool errors = false;
  for (const auto& d : korvane::check_message_catalog(source.catalog, &source.lines, module_uses(), "fuzz.msg")) {
    errors = errors || d.error;
    check(d.text.rfind("fuzz.msg:", 0) == 0);
    int line = std::atoi(d.text.c_str() + 9);
    check(line >= 1 && line <= source.lines.last_line);
  }
  if (errors) return;
  for (const auto& use : module_uses().messages) {
    std::vector<host_value> values;
    for (const auto& value : use.values) {
      host_value v{};
      v.kind = value.kind;
      if (v.kind == host_value::text) v.text_value = "t";
      values.push_back(v);
    }
    bool mismatch = true;
    korvane::format_values(source.catalog.messages.at(use.number), values.data(), values.size(), &mismatch);
    check(!mismatch);
  }
}

// The parse that collects its faults ends, places each fault at a line of
// the file, in order, and finds a fault exactly when the throwing one does.
void try_collecting(std::string_view input, bool throws) {
  std::vector<korvane::message_diagnostic> faults;
  korvane::message_source source = korvane::read_message_source(input, "fuzz.msg", &faults);
  check(faults.empty() == !throws);
  int previous = 0;
  for (const auto& f : faults) {
    check(f.error && f.line >= previous && f.line <= source.lines.last_line);
    previous = f.line;
  }
}

void try_source(std::string_view input) {
  korvane::message_source source;
  try {
    source = korvane::read_message_source(input, "fuzz.msg");
  } catch (const message_file_error&) {
    try_collecting(input, true);
    return;
  }
  try_collecting(input, false);
  const message_catalog& catalog = source.catalog;
  check_against_the_module(source);
  check_round_trip(catalog, 0);
  for (const auto& [number, option] : catalog.options) {
    check(number >= 1 && number <= 32767);
    if (option.kind == korvane::message_option::key) check(!option.key_name.empty());
    check(option.key_name.find('\0') == std::string::npos);
  }
  for (const auto& [number, text] : catalog.messages) {
    check(number >= 1 && number <= 32767);
    check(text.find('\0') == std::string::npos);
    // The compiler accepted every directive, so the formatter finds none
    // malformed: with no values it prints no % but those of %%.
    bool mismatch = false;
    korvane::format_values(text, nullptr, 0, &mismatch);
    size_t directives = korvane::count_directives(text);
    check(mismatch == (directives > 0));
  }
}

void try_compiled(const std::string& bytes) {
  message_catalog catalog;
  try {
    catalog = korvane::decode_message_catalog(bytes, "fuzz.mcv");
  } catch (const message_file_error&) {
    return;
  }
  check_round_trip(catalog, bytes.size());
}

void try_compiled_with_digest(std::string_view input) {
  if (input.size() < compiled_magic.size() + digest_size || input.substr(0, compiled_magic.size()) != compiled_magic)
    return;
  std::string bytes(input);
  size_t body = bytes.size() - digest_size;
  crypto_generichash(reinterpret_cast<unsigned char*>(bytes.data() + body), digest_size,
                     reinterpret_cast<const unsigned char*>(bytes.data()), body, nullptr, 0);
  try_compiled(bytes);
}

// Values described by bytes: a kind byte, then for a text a length byte and
// the text, for a number 8 bytes, for a character 1 byte. At most 16.
struct fuzzed_values {
  std::vector<std::unique_ptr<char[]>> texts;
  std::unique_ptr<host_value[]> values;
  size_t count = 0;

  explicit fuzzed_values(std::string_view bytes) {
    std::vector<host_value> built;
    size_t at = 0;
    auto take = [&](size_t n) {
      std::string_view piece = bytes.substr(std::min(at, bytes.size()), n);
      at += n;
      return piece;
    };
    while (at < bytes.size() && built.size() < 16) {
      host_value v{};
      unsigned char kind = static_cast<unsigned char>(bytes[at++]);
      switch (kind % 5) {
        case 0: {
          std::string_view length = take(1);
          std::string_view text = take(length.empty() ? 0 : static_cast<unsigned char>(length[0]) % 40);
          auto copy = std::make_unique<char[]>(text.size() + 1);
          std::memcpy(copy.get(), text.data(), text.size());
          copy[text.size()] = '\0';
          v.kind = host_value::text;
          v.text_value = kind & 0x80 ? nullptr : copy.get();  // a null text is shown as nothing
          texts.push_back(std::move(copy));
          break;
        }
        case 1:
        case 2: {
          std::string_view raw = take(8);
          uint64_t n = 0;
          std::memcpy(&n, raw.data(), raw.size());
          v.kind = kind % 5 == 1 ? host_value::signed_number : host_value::unsigned_number;
          v.unsigned_value = n;
          break;
        }
        case 3: {
          std::string_view raw = take(1);
          v.kind = host_value::character;
          v.character_value = raw.empty() ? 'x' : raw[0];
          break;
        }
        default:
          v.kind = static_cast<host_value::kind_type>(4 + kind / 5 % 8);  // a kind no front end makes
          v.unsigned_value = 0;
          break;
      }
      built.push_back(v);
    }
    count = built.size();
    if (count) {
      values.reset(new host_value[count]);
      std::memcpy(static_cast<void*>(values.get()), built.data(), count * sizeof(host_value));
    }
  }
};

void try_format(std::string_view input) {
  size_t split = input.find('\0');
  std::string_view format = input.substr(0, split);
  fuzzed_values given(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  bool mismatch = false;
  std::string out = korvane::format_values(format, given.values.get(), given.count, &mismatch);
  size_t directives = korvane::count_directives(format);
  if (given.count != directives) check(mismatch);
  if (format.find('%') == std::string_view::npos) check(out == format);
  // Values past the directives are left over, not shown.
  if (given.count > directives) {
    bool fewer_mismatch = false;
    check(korvane::format_values(format, given.values.get(), directives, &fewer_mismatch) == out);
  }
  // No values at all, with or without an array.
  check(korvane::format_values(format, nullptr, 0) == korvane::format_values(format, given.values.get(), 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try_source(input);
  try_compiled(std::string(input));
  try_compiled_with_digest(input);
  try_format(input);
  return 0;
}
