// libFuzzer target over the conversions of arbitrary bytes both ways. As
// CP437, every byte is one character, and the UTF-8 made of them converts
// back to the same bytes. As UTF-8, the output converter fed the bytes in
// three pieces (split where the input says) gives what the whole text gives,
// the repaired text is valid UTF-8 and leaves valid input alone, validity
// agrees with glibc's own UTF-8 decoder, and cutting never breaks it.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/charset/charset.h"
#include "server/text/utf8.h"

namespace {

// Whether glibc reads all of text as UTF-8 (into UTF-32, which refuses what
// is past U+10FFFF as well).
bool glibc_reads_utf8(std::string_view text) {
  static iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) std::abort();
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* to = out.data();
  size_t to_left = out.size();
  return iconv(decoder, &in, &in_left, &to, &to_left) != static_cast<size_t>(-1) && in_left == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  size_t first = data[0] % (bytes.size() + 1);
  size_t second = first + data[1] % (bytes.size() - first + 1);

  // CP437 in.
  std::string from_cp437 = korvane::utf8_from_cp437(bytes);
  if (!korvane::is_valid_utf8(from_cp437)) std::abort();
  if (korvane::utf8_width(from_cp437) != bytes.size()) std::abort();
  if (korvane::cp437_from_utf8(from_cp437) != bytes) std::abort();

  // UTF-8 out, whole and in pieces.
  std::string whole = korvane::cp437_from_utf8(bytes);
  korvane::caller_output output(korvane::charset::cp437);
  std::string pieces;
  output.convert(bytes.substr(0, first), pieces);
  output.convert(bytes.substr(first, second - first), pieces);
  output.convert(bytes.substr(second), pieces);
  output.finish(pieces);
  if (pieces != whole) std::abort();

  // Repair, validity and cutting.
  bool valid = korvane::is_valid_utf8(bytes);
  if (valid != glibc_reads_utf8(bytes)) std::abort();
  std::string repaired = korvane::valid_utf8(bytes);
  if (!korvane::is_valid_utf8(repaired)) std::abort();
  if (valid && repaired != bytes) std::abort();
  std::string_view cut = korvane::utf8_cut(bytes, first);
  if (cut.size() > first && cut != bytes) std::abort();
  if (bytes.substr(0, cut.size()) != cut) std::abort();
  if (valid && !korvane::is_valid_utf8(cut)) std::abort();
  if (valid && bytes.size() > first && cut.size() + 4 <= first) std::abort();  // lands on the last that fits
  return 0;
}
