// Tests of the message file: the source parser and its errors, the compiler
// and loader, the formatter with values of the wrong kind or none, the check
// against what a module uses, and the shipped korvane.msg.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/messages/message_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using korvane::message_file_error;
using korvane::temp_dir;

namespace {

// Binary mode keeps the bytes exactly as the tests spell them, so a CR LF source or a compiled
// file holding 0x1A and zeros is not altered on a platform that translates line ends. Opening
// truncates, so a second call with the same path replaces the earlier contents.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Copies the stream buffer whole, so zeros and line ends survive. A file that cannot be opened
// gives the same empty string as an empty one, so a caller learns of a missing file from its later
// checks.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory iteration has no set order, so the names are sorted before they are compared with a
// literal list. Subfolders are listed too, though not entered, which lets a test see that a failed
// compile created neither a temporary file nor a folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Turns the parser's exception into its text, so that tables of bad sources can be compared as
// strings. An exception of another type is not caught and fails the test that called.
std::string parse_error(const std::string& source) {
  try {
    korvane::parse_message_source(source, "t.msg");
  } catch (const message_file_error& e) {
    return e.what();
  }
  // Reached when the parser accepts the source. No expected error starts this way, so a wrongly
  // accepted source fails its comparison and says why.
  return "(no error)";
}

}  // namespace

// ---- parsing --------------------------------------------------------------

TEST(message_source, reads_options_messages_and_escapes) {
  // Two layers of escapes are at work here: C++ turns \\n into a backslash and an n, which the
  // parser must resolve itself, while a plain \n is a real line end in the source.
  auto catalog = korvane::parse_message_source(
      "# the operator key\n"
      "option 1 key \"SYSOP\"   # trailing comment\n"
      "option 4 yesno no\n"
      "option 5 yesno yes\n"
      "message 6 \"a\\n\\r\\t\\e\\\\\\\"\\x41\\x7e # not a comment\"\n"
      "message 7 \"first line\\n\n"
      "  second line\\n\"\n"
      "message 8 \"\"\n",
      "t.msg");
  // The size is checked before the lookups below because operator[] on a map adds an entry for a
  // number that is absent, which would change the count.
  ASSERT_EQ(catalog.options.size(), 3u);
  EXPECT_EQ(catalog.options[1].kind, korvane::message_option::key);
  EXPECT_EQ(catalog.options[1].key_name, "SYSOP");
  EXPECT_EQ(catalog.options[4].kind, korvane::message_option::yes_no);
  EXPECT_FALSE(catalog.options[4].yes);
  EXPECT_TRUE(catalog.options[5].yes);
  // The hex escapes give 0x41, an A, and 0x7e, a tilde, and the # stays because it stands inside
  // the quotes, where no comment can begin.
  EXPECT_EQ(catalog.messages[6], "a\n\r\t\x1b\\\"A~ # not a comment");
  // A line break inside the quotes is not part of the text.
  EXPECT_EQ(catalog.messages[7], "first line\n  second line\n");
  EXPECT_EQ(catalog.messages[8], "");
}

TEST(message_source, crlf_source_reads_like_lf) {
  // The text holds an escaped line feed followed by a raw CR LF inside the quotes. The escape
  // gives the one line feed expected, and the raw pair must vanish whole: dropping the LF alone
  // would leave a CR before the b.
  auto catalog = korvane::parse_message_source("message 6 \"a\\n\r\nb\"\r\noption 4 yesno yes\r\n", "t.msg");
  EXPECT_EQ(catalog.messages[6], "a\nb");
  EXPECT_TRUE(catalog.options[4].yes);
}

TEST(message_source, errors_name_the_file_the_line_and_the_fault) {
  struct bad_case {
    const char* source;
    const char* expected;  // the start of the error text
  };
  const bad_case cases[] = {
      {"message 6 \"a\"\nmesage 7 \"b\"\n", "t.msg:2: unknown keyword \"mesage\""},
      {"\n\n   42 \"b\"\n", "t.msg:3: unknown keyword \"42\""},
      {"message six \"a\"\n", "t.msg:1: bad number \"six\""},
      {"message 0 \"a\"\n", "t.msg:1: bad number 0"},
      {"message 40000 \"a\"\n", "t.msg:1: bad number 40000"},
      {"message\n\"a\"\n", "t.msg:1: bad number: message needs a number"},
      {"option -1 yesno no\n", "t.msg:1: bad number \"-1\""},
      {"message 6 \"a\"\n\nmessage 6 \"b\"\n", "t.msg:3: duplicate message number 6 (first at line 1)"},
      {"option 4 yesno no\noption 4 yesno yes\n", "t.msg:2: duplicate option number 4 (first at line 1)"},
      // A text left open runs into the next entry: the fault is where it opens.
      {"message 6 \"a\"\nmessage 7 \"open\n\nmessage 8 \"c\"\n",
       "t.msg:2: message 7: unterminated text (no closing \" before the entry at line 4)"},
      {"message 25 \"Bye.\\n\nmessage 6 \"\nMenu\\n\"\n",
       "t.msg:1: message 25: unterminated text (no closing \" before the entry at line 2)"},
      {"message 6 \"a\"\nmessage 7 \"never closed\n\n", "t.msg:2: message 7: unterminated text"},
      {"message 7 \"ends in a backslash\\", "t.msg:1: message 7: unterminated text"},
      {"message 6 \"line one\n  bad \\q here\"\n", "t.msg:2: bad escape \"\\q\""},
      {"message 6 \"\\x4\"\n", "t.msg:1: bad escape: \\x needs two hex digits"},
      {"message 6 \"\\xZZ\"\n", "t.msg:1: bad escape: \\x needs two hex digits"},
      {"message 6 \"\\x00\"\n", "t.msg:1: bad escape \\x00"},
      {"message 6 \"ok\n\n %q\"\n", "t.msg:3: bad directive \"%q\""},
      {"message 6 \"%5\"\n", "t.msg:1: bad directive \"%5\": a width without a directive"},
      {"message 6 \"%-\"\n", "t.msg:1: bad directive \"%-\": a width without a directive"},
      {"message 6 \"%5 apples\"\n", "t.msg:1: bad directive \"%5 \""},
      {"message 6 \"100%\"\n", "t.msg:1: bad directive: a % ends the text"},
      {"message 6 \"%.3s\"\n", "t.msg:1: bad directive \"%.\""},
      {"message 6 \"%1000s\"\n", "t.msg:1: bad directive \"%1000s\": width above 999"},
      {"message 6 \"a\" junk\n", "t.msg:1: trailing junk after the message: \"junk\""},
      {"message 6 \"a\" \"b\"\n", "t.msg:1: trailing junk"},
      {"option 4 yesno no extra\n", "t.msg:1: trailing junk after the option: \"extra\""},
      {"option 4 yesno maybe\n", "t.msg:1: option 4 yesno: expected yes or no, found \"maybe\""},
      {"option 4 yesno\n", "t.msg:1: option 4 yesno: expected yes or no"},
      {"option 2 number 5\n", "t.msg:1: option 2: unknown kind \"number\""},
      {"option 1 key SYSOP\n", "t.msg:1: option 1 key: expected a text in double quotes"},
      {"option 1 key \"\"\n", "t.msg:1: option 1 key: the key name is empty"},
      {"message 6\n", "t.msg:1: message 6: expected a text in double quotes"},
      // Texts are UTF-8 unless the file says otherwise.
      {"message 6 \"ok\"\nmessage 7 \"\n  \xC9\xCD\xBB box\"\n",
       "t.msg:3: message 7: the bytes \\xC9 are no UTF-8 (a file written in CP437 says encoding cp437"},
      {"message 6 \"caf\\xe9\"\n", "t.msg:1: message 6: the bytes \\xE9 are no UTF-8"},
      {"option 1 key \"S\xFF\"\n", "t.msg:1: option 1 key: the bytes \\xFF are no UTF-8"},
      {"option 4 yesno no\nencoding cp437\n", "t.msg:2: the encoding comes before the first option or message"},
      {"encoding cp437\nencoding utf-8\n", "t.msg:2: a second encoding (the first is at line 1)"},
      {"encoding latin1\n", "t.msg:1: unknown encoding \"latin1\" (expected utf-8 or cp437)"},
  };
  for (const auto& c : cases) {
    // The source becomes a std::string from a C string here, which ends at the first NUL. Sources
    // with a NUL inside therefore need the string literals of the separate test below.
    std::string error = parse_error(c.source);
    // The error is cut to the length of the expected start, so a row may leave out the tail of a
    // long message. An error shorter than that is left whole by substr and compares unequal.
    EXPECT_EQ(error.substr(0, std::string(c.expected).size()), c.expected) << "source: " << c.source;
  }
}

// A file in CP437 has its texts, escapes included, in UTF-8 once read; a
// UTF-8 file's texts stay as written.
TEST(message_source, an_encoding_names_what_the_texts_are_written_in) {
  // Three characters of three bytes each in UTF-8. In CP437 the same three are the single bytes C9
  // CD BB, which the cases below write both raw and as \x escapes.
  const std::string box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";  // the double box's top
  struct {
    std::string source;
    std::string text6;
  } cases[] = {
      {"# art\nencoding cp437\nmessage 6 \"\xC9\xCD\xBB caf\x82 \\e[1m\"\n", box + " caf\xC3\xA9 \x1b[1m"},
      {"encoding CP437\nmessage 6 \"\\xC9\\xCD\\xBB %s\"\n", box + " %s"},
      {"encoding utf-8\nmessage 6 \"" + box + " caf\xC3\xA9\"\n", box + " caf\xC3\xA9"},
      {"message 6 \"\\xE2\\x95\\x94\"\n", "\xE2\x95\x94"},
  };
  for (const auto& c : cases) {
    // read_message_source gives the line numbers along with the catalog, so one call can check
    // both the converted text and that converting it did not shift the lines.
    auto source = korvane::read_message_source(c.source, "t.msg");
    EXPECT_EQ(source.catalog.messages.at(6), c.text6) << c.source;
    EXPECT_EQ(source.lines.messages.at(6), c.source[0] == '#' ? 3 : (c.source[0] == 'e' ? 2 : 1));
  }
  // Key names go through the same conversion as message texts: the single CP437 byte 8E becomes
  // the two UTF-8 bytes C3 84.
  auto keyed = korvane::parse_message_source("encoding cp437\noption 1 key \"S\x8ERS\"\n", "t.msg");
  EXPECT_EQ(keyed.options.at(1).key_name, "S\xC3\x84RS");
}

// Only a failure right after it makes a text that took in an entry-like line
// the suspect: a text may well say "message 5" at the start of a line.
TEST(message_source, a_text_may_hold_a_line_that_reads_like_an_entry) {
  auto catalog = korvane::parse_message_source("message 6 \"See\\n\nmessage 5 of the rules.\"\nmessage 7 \"x\"\n", "t.msg");
  EXPECT_EQ(catalog.messages.at(6), "See\nmessage 5 of the rules.");
  EXPECT_EQ(catalog.messages.at(7), "x");
}

TEST(message_source, lines_of_entries_and_directives) {
  // By line: 1 the comment, 2 the option, 3 blank, 4 to 7 message 20 with its text broken over
  // four lines, 8 message 6. The source has no line end after its last entry.
  auto source = korvane::read_message_source(
      "# head\noption 4 yesno no\n\nmessage 20 \"%s\n  %s %%\n\n %-5d\"\nmessage 6 \"\"", "t.msg");
  EXPECT_EQ(source.lines.options, (std::map<int, int>{{4, 2}}));
  EXPECT_EQ(source.lines.messages, (std::map<int, int>{{6, 8}, {20, 4}}));
  EXPECT_EQ(source.lines.directives.at(20), (std::vector<int>{4, 5, 7}));
  // The last line counts although no line end closes it.
  EXPECT_EQ(source.lines.last_line, 8);
}

// A raw NUL would cut a key name or a shown text short where it is read as
// a C string; it is refused like \x00.
TEST(message_source, a_raw_nul_in_a_text_is_refused) {
  using namespace std::string_literals;
  // Both members are std::string and the sources use the s suffix, so the length comes from the
  // literal and the bytes after the NUL reach the parser.
  struct {
    std::string source, expected;
  } cases[] = {
      {"message 6 \"a\"\nmessage 7 \"b\0c\"\n"s, "t.msg:2: message 7: a NUL byte in the text"},
      {"option 1 key \"SYS\0OP\"\n"s, "t.msg:1: option 1 key: a NUL byte in the text"},
      {"message 6 \"one\n\0two\"\n"s, "t.msg:2: message 6: a NUL byte in the text"},
  };
  for (const auto& c : cases) {
    std::string error = parse_error(c.source);
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected);
  }
  // A NUL in a comment hides nothing.
  EXPECT_EQ(korvane::parse_message_source("# a \0 here\nmessage 6 \"a\"\n"s, "t.msg").messages.at(6), "a");
}

// ---- compiling and loading ------------------------------------------------

TEST(message_compile, round_trip_keeps_every_option_and_text) {
  temp_dir dir;
  // The entries cover both kinds of option, escapes next to directives, a message number too large
  // for one byte, and a text with bytes outside printable ASCII.
  std::string source =
      "option 1 key \"SYSOP\"\noption 4 yesno yes\nmessage 6 \"menu\\n\"\nmessage 15 \"\\e[1m%s %s\\e[0m\\n%s\\n%s\\n\"\n"
      "message 300 \"\\xc3\\xa9\\x01\"\n";
  write_file(dir.path() / "k.msg", source);
  // The returned report is not looked at here: were the compile to fail, no output would exist and
  // the load on the next line would throw.
  korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  auto file = korvane::message_file::load(dir.path() / "k.mcv");
  auto expected = korvane::parse_message_source(source, "k.msg");
  // The parser's own result is the reference, so this checks that compiling and loading change
  // nothing; whether the parser reads the escapes rightly is the business of the parsing tests.
  for (const auto& [number, text] : expected.messages) {
    // message() gives a null pointer for a number the file does not have, so this must be an
    // ASSERT: the next line dereferences the result.
    ASSERT_NE(file->message(number), nullptr) << number;
    EXPECT_EQ(*file->message(number), text);
  }
  EXPECT_EQ(file->message(7), nullptr);
  ASSERT_NE(file->option(1), nullptr);
  EXPECT_EQ(file->option(1)->key_name, "SYSOP");
  EXPECT_TRUE(file->option(4)->yes);
  EXPECT_EQ(file->option(2), nullptr);
  // After a successful compile, too, the folder holds the source and the output and no temporary
  // file.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"k.mcv", "k.msg"}));
}

// The compiled bytes, field by field as the layout table in message_file.h
// gives them: options and messages in ascending number whatever the source's
// order, a yes/no option with no key name, the key names before the texts.
TEST(message_compile, compiled_bytes_follow_the_layout_table) {
  temp_dir dir;
  // The entries are deliberately out of order, with options and messages mixed, so the expected
  // bytes can be met only if the compiler sorts by number and writes the two kinds apart.
  write_file(dir.path() / "k.msg",
             "message 300 \"\\xc3\\xa9\"\n"
             "option 4 yesno yes\n"
             "message 6 \"menu\"\n"
             "option 2 yesno no\n"
             "option 1 key \"SYSOP\"\n");
  korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  const std::string bytes = read_file(dir.path() / "k.mcv");

  // The offsets add up as 24 bytes of header, 3 options of 12 bytes up to 60, 2 messages of 8
  // bytes up to 76, then 5 + 4 + 2 = 11 text bytes, which ends at 87. Numbers are little-endian:
  // message 300 is 0x012C and is stored as 2C 01 00 00.
  const unsigned char before_digest[] = {
      'K', 'O', 'R', 'V', 'M', 'C', 'V', 0x1A,  //  0 magic
      0x01, 0x00, 0x00, 0x00,                   //  8 format version 1
      0x03, 0x00, 0x00, 0x00,                   // 12 options
      0x02, 0x00, 0x00, 0x00,                   // 16 messages
      0x0B, 0x00, 0x00, 0x00,                   // 20 text bytes: SYSOP, menu, \xc3\xa9
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,  // 24 option 1: key, 5
      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 36 option 2: yes/no, no
      0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 48 option 4: yes/no, yes
      0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // 60 message 6, 4 bytes
      0x2C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 68 message 300, 2 bytes
      'S', 'Y', 'S', 'O', 'P', 'm', 'e', 'n', 'u', 0xC3, 0xA9,  // 76 key names, then texts
  };
  // Built from pointer and length, since the table is full of zeros and a C string would end at
  // the first one.
  const std::string expected(reinterpret_cast<const char*>(before_digest), sizeof before_digest);
  // The 16 bytes more are the digest. This is an ASSERT because the loop below indexes the file's
  // bytes by the expected length.
  ASSERT_EQ(bytes.size(), expected.size() + 16);
  // Compared one at a time as unsigned numbers, so a failure names the offset, which can be looked
  // up in the table above, and shows readable values in place of raw characters.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])),
              static_cast<unsigned>(before_digest[i]))
        << "offset " << i;

  unsigned char digest[16];
  // The digest is recomputed from the expected bytes, not from those read back: unkeyed, 16 bytes
  // long, and taken over everything before it, header included.
  ASSERT_EQ(crypto_generichash(digest, sizeof digest, before_digest, sizeof before_digest, nullptr, 0), 0);
  EXPECT_EQ(bytes.substr(expected.size()), std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

TEST(message_compile, failed_compile_leaves_no_output_and_no_temporary_file) {
  temp_dir dir;
  write_file(dir.path() / "k.msg", "message 6 \"fine\"\nmessage 7 \"%q\"\n");
  // Faults in the source come back in the report and are not thrown; an exception is kept for a
  // source that cannot be read or an output that cannot be written, as a later test shows.
  auto report = korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  EXPECT_EQ(report.errors, 1u);
  EXPECT_FALSE(report.written);
  // The whole text is compared: one line for the fault with the path as it was given and the line
  // number, then a closing line with the count and what became of the output. Here there was no
  // earlier output, so it says not written.
  EXPECT_EQ(report.error_text(), (dir.path() / "k.msg").string() +
                                     ":2: bad directive \"%q\" (use %s %d %u %c or %%, with - and a width)\n" +
                                     (dir.path() / "k.msg").string() + ": 1 error; " +
                                     (dir.path() / "k.mcv").string() + " was not written");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"k.msg"}));
}

TEST(message_compile, failed_compile_keeps_an_earlier_output_whole) {
  temp_dir dir;
  write_file(dir.path() / "k.msg", "message 6 \"old\"\n");
  korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  std::string before = read_file(dir.path() / "k.mcv");
  // The closing quote is left out on purpose, so this source cannot compile while a good output
  // from the first one is already in place.
  write_file(dir.path() / "k.msg", "message 6 \"new\n");
  auto report = korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  EXPECT_EQ(report.errors, 1u);
  EXPECT_NE(report.failure.find("k.mcv is left as it was"), std::string::npos) << report.failure;
  // Compared byte for byte, since a half-written or emptied output would take the working messages
  // away from a host that loads it.
  EXPECT_EQ(read_file(dir.path() / "k.mcv"), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"k.mcv", "k.msg"}));
}

TEST(message_compile, missing_source_and_unwritable_folder_are_errors) {
  temp_dir dir;
  EXPECT_THROW(korvane::compile_message_file(dir.path() / "none.msg", dir.path() / "none.mcv"), message_file_error);
  write_file(dir.path() / "k.msg", "message 6 \"a\"\n");
  // The source is good here, so the throw can come only from the output side. The listing below
  // then shows that the missing folder was not created to make room for it.
  EXPECT_THROW(korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "no-such-folder" / "k.mcv"),
               message_file_error);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"k.msg"}));
}

TEST(message_compile, compiling_when_stale_follows_modification_times) {
  temp_dir dir;
  fs::path source = dir.path() / "k.msg", output = dir.path() / "k.mcv";
  // when_stale makes the compiler compare the two modification times before it does anything. The
  // tests below tell whether it compiled by loading the output and looking at its text.
  auto compile_if_stale = [&] {
    korvane::compile_message_file(source, output, nullptr, korvane::compile_output::when_stale);
  };
  write_file(source, "message 6 \"one\"\n");
  compile_if_stale();  // missing output: compiled
  EXPECT_EQ(*korvane::message_file::load(output)->message(6), "one");

  // A source older than its output is not compiled again.
  write_file(source, "message 6 \"two\"\n");
  // The time is set relative to the output's own and not left to the clock, since two writes this
  // close together may get the same time on a coarse file system. Ten seconds is well beyond such
  // rounding.
  fs::last_write_time(source, fs::last_write_time(output) - std::chrono::seconds(10));
  compile_if_stale();
  // The source already says two, so reading one proves that the compile was skipped.
  EXPECT_EQ(*korvane::message_file::load(output)->message(6), "one");

  // A source newer than its output is.
  fs::last_write_time(source, fs::last_write_time(output) + std::chrono::seconds(10));
  // The source text has not changed since the skipped call, only its time, so the new output is
  // due to the time alone.
  compile_if_stale();
  EXPECT_EQ(*korvane::message_file::load(output)->message(6), "two");
}

TEST(message_load, damaged_compiled_files_are_refused_with_a_reason) {
  temp_dir dir;
  write_file(dir.path() / "k.msg", "option 1 key \"SYSOP\"\nmessage 6 \"menu text\"\nmessage 7 \"more\"\n");
  korvane::compile_message_file(dir.path() / "k.msg", dir.path() / "k.mcv");
  const std::string good = read_file(dir.path() / "k.mcv");

  // Works on a copy and flips a single bit, so the length stays the same. At offset 8 it turns
  // format version 1 into 33; at offset 16 it turns 2 messages into 34, whose table would need
  // more bytes than the file has, hence truncated.
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  struct damage_case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // The file is 24 + 12 + 16 bytes of header and tables, 18 of texts and 16 of digest, 86 in all.
  // Cutting at 30 falls inside the option's row, and offset 86 - 20 = 66 is the m of more, which
  // the flip makes an M: still a well-formed file, so the digest has to catch it.
  const damage_case cases[] = {
      {"empty", "", "not a compiled message file"},
      {"a source", "message 6 \"a\"\n", "not a compiled message file"},
      {"magic only", good.substr(0, 8), "truncated"},
      {"cut in the table", good.substr(0, 30), "truncated"},
      {"cut in the texts", good.substr(0, good.size() - 20), "truncated"},
      {"digest cut", good.substr(0, good.size() - 1), "truncated"},
      {"bytes appended", good + "x", "corrupt"},
      {"version changed", flipped(8), "compiled format"},
      {"count changed", flipped(16), "truncated"},
      {"text changed", flipped(good.size() - 20), "corrupt: the contents do not match their digest"},
      {"digest changed", flipped(good.size() - 1), "corrupt: the contents do not match their digest"},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "bad.mcv", c.bytes);
    try {
      // Returning from load means the damaged file was accepted. ADD_FAILURE records that without
      // leaving the loop, so the remaining cases still run.
      korvane::message_file::load(dir.path() / "bad.mcv");
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const message_file_error& e) {
      std::string text = e.what();
      // rfind with position 0 can match only at the start, so this checks that the error opens
      // with the path of the refused file.
      EXPECT_EQ(text.rfind((dir.path() / "bad.mcv").string() + ": ", 0), 0u) << c.what << ": " << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    }
  }
  EXPECT_THROW(korvane::message_file::load(dir.path() / "absent.mcv"), message_file_error);
}

// ---- formatting -----------------------------------------------------------

TEST(message_format, directives_values_and_mismatches) {
  // host_argument sets the kind from the C++ type of its argument, so 'x' and 65 become different
  // kinds although both are small integers, and the mismatch cases below rely on that.
  const host_value a = host_argument("A"), hello = host_argument("hello"), empty_text = host_argument("");
  const host_value n812 = host_argument(812u), minus5 = host_argument(-5), long7 = host_argument(7L);
  const host_value x = host_argument('x'), n65 = host_argument(65);
  // Filled in by hand to get a value that says text but holds a null pointer. The formatter must
  // print nothing for it and count it as a fitting value, not as a mismatch.
  host_value null_text{};
  null_text.kind = host_value::text;
  null_text.text_value = nullptr;
  struct format_case {
    const char* format;
    std::vector<host_value> values;
    std::string expected;
    bool mismatch;
  };
  // The last column is the mismatch flag. Worked through, %4s with -5 is converted to text and
  // padded to two spaces and -5, with the flag set; [%5s][%5d] with one value pads the first to
  // five characters and leaves the second pair of brackets empty. %d with 'x' prints its code,
  // 120.
  const format_case cases[] = {
      {"%5u", {n812}, "  812", false},
      {"%5s", {a}, "    A", false},
      {"[%-20s]", {hello}, "[hello               ]", false},
      {"[%-3c]", {x}, "[x  ]", false},
      {"[%3s]", {hello}, "[hello]", false},  // a width never cuts
      {"%d and %u", {minus5, n812}, "-5 and 812", false},
      {"email\\%ld.att", {long7}, "email\\7.att", false},
      {"100%% of %s", {a}, "100% of A", false},
      {"%s", {empty_text}, "", false},
      {"%s|", {null_text}, "|", false},
      {"\x05%5u%5u", {host_argument(uint16_t{961}), host_argument(uint16_t{512})}, "\x05  961  512", false},
      {"\x04%5s\x01\x01", {host_argument("0")}, "\x04    0\x01\x01", false},
      // values of another kind are converted, and reported
      {"%s", {n812}, "812", true},
      {"%4s", {minus5}, "  -5", true},
      {"%d", {hello}, "hello", true},
      {"%u", {a}, "A", true},
      {"%s", {x}, "x", true},
      {"%d", {x}, "120", true},
      {"%c", {n65}, "A", true},
      {"%c", {hello}, "h", true},
      {"%c", {empty_text}, "", true},
      // missing values print nothing, not even the width
      {"a%sb", {}, "ab", true},
      {"[%5s][%5d]", {a}, "[    A][]", true},
      // values left over, malformed directives copied as they stand
      {"%s", {a, a}, "A", true},
      {"no directives", {a}, "no directives", true},
      {"%q %s", {a}, "%q A", true},
      {"50%", {}, "50%", true},
      {"%5", {a}, "%5", true},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so a formatter that forgot to set the flag would
    // fail in either direction.
    bool mismatch = !c.mismatch;
    std::string out = korvane::format_values(c.format, c.values.data(), c.values.size(), &mismatch);
    EXPECT_EQ(out, c.expected) << "format: " << c.format;
    EXPECT_EQ(mismatch, c.mismatch) << "format: " << c.format;
  }
}

TEST(message_format, never_reads_past_the_values_given) {
  // Under AddressSanitizer a read of values[1] fails here: the array holds one.
  auto one = std::make_unique<host_value[]>(1);
  one[0] = host_argument("only");
  // The first directive takes the one value and the other four print nothing, but the four spaces
  // between the directives are ordinary text and remain.
  EXPECT_EQ(korvane::format_values("%s %s %d %c %u", one.get(), 1), "only    ");
  // With a count of 0 the pointer must not be read at all, so null is allowed; the space between
  // the directives is what is left.
  EXPECT_EQ(korvane::format_values("%s %s", nullptr, 0), " ");
}

// ---- the check against what a module uses ---------------------------------

namespace {

// The table the checks below run against. The order of message 9's values matters, since the
// expected findings name them by position, and one test changes messages[0], so message 9 has to
// stay first.
korvane::message_uses one_of_each_kind() {
  korvane::message_uses uses;
  uses.messages.push_back({9, "the test line",
                           {{host_value::text, "name"},
                            {host_value::signed_number, "age"},
                            {host_value::unsigned_number, "count"},
                            {host_value::character, "grade"}}});
  uses.messages.push_back({10, "the prompt", {}});
  uses.options.push_back({1, korvane::message_option::key, "the operator key"});
  return uses;
}

// Runs the check on a source given as text and marks warnings, so a list of expected texts also
// fixes which findings are errors. The source must parse: a parser error is thrown through here
// and fails the test.
std::vector<std::string> findings(const std::string& source, const korvane::message_uses& uses) {
  auto parsed = korvane::read_message_source(source, "t.msg");
  std::vector<std::string> out;
  for (const auto& d : korvane::check_message_catalog(parsed.catalog, &parsed.lines, uses, "t.msg"))
    out.push_back((d.error ? "" : "(warning) ") + d.text);
  return out;
}

}  // namespace

// Which directive takes which kind: the formatter's rule. %d and %u take a
// number of either sign, since the host prints each number by its own kind.
TEST(message_check, directives_take_the_kinds_the_formatter_shows) {
  struct kind_case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"%s %d %u %c", {}},
      {"%-9s %u %5d %-2c", {}},
      {"%s %d %u %s",
       {"t.msg:2: message 9 (the test line): directive 4 \"%s\" takes a text, but value 4 (grade) is a character: "
        "use %c"}},
      {"%c %d %u %c",
       {"t.msg:2: message 9 (the test line): directive 1 \"%c\" takes a character, but value 1 (name) is a text: "
        "use %s"}},
      {"%s %s %c %c",
       {"t.msg:2: message 9 (the test line): directive 2 \"%s\" takes a text, but value 2 (age) is a number: use "
        "%d or %u",
        "t.msg:2: message 9 (the test line): directive 3 \"%c\" takes a character, but value 3 (count) is a "
        "number: use %d or %u"}},
      {"100%% %s %d %u %c", {}},
      {"%s %d %u %c %s",
       {"t.msg:2: message 9 (the test line): directive 5 \"%s\" has no value; the module passes 4 values: name "
        "(%s), age (%d or %u), count (%d or %u), grade (%c) (write %% for a percent sign)"}},
  };
  for (const auto& c : cases) {
    std::string source = std::string("option 1 key \"SYSOP\"\nmessage 9 \"") + c.text + "\"\nmessage 10 \"?\"\n";
    EXPECT_EQ(findings(source, one_of_each_kind()), c.expected) << c.text;
  }
}

// A module may let a file leave out its last values (a value added after
// boards wrote their files): fewer directives down to that many pass, the
// kinds of those written are still held, and one fewer is an error that
// says what may be left out.
TEST(message_check, the_last_values_a_module_allows_may_be_left_out) {
  korvane::message_uses uses = one_of_each_kind();
  // Of the four values the last two, count and grade, become optional, so two to four directives
  // pass. %s %s has enough of them and still fails, because value 2 is a number.
  uses.messages[0].optional = 2;
  struct optional_case {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"%s %d %u %c", {}},
      {"%s %d %u", {}},
      {"%s %d", {}},
      {"%s %s",
       {"t.msg:2: message 9 (the test line): directive 2 \"%s\" takes a text, but value 2 (age) is a number: use "
        "%d or %u"}},
      {"%s",
       {"t.msg:2: message 9 (the test line) has 1 directive, but the module passes 4 values: name (%s), age (%d or "
        "%u), count (%d or %u), grade (%c) (the last 2 may be left out)"}},
  };
  for (const auto& c : cases) {
    std::string source = std::string("option 1 key \"SYSOP\"\nmessage 9 \"") + c.text + "\"\nmessage 10 \"?\"\n";
    EXPECT_EQ(findings(source, uses), c.expected) << c.text;
  }
}

// A compiled file without its source is checked too; its findings name the
// file alone.
TEST(message_check, a_catalog_without_lines_names_the_file_only) {
  // Built by hand with one fault of each sort: too few directives in message 9, message 10 absent,
  // message 11 unknown to the module, and option 1 of the wrong kind.
  korvane::message_catalog catalog;
  catalog.messages[9] = "%s";
  catalog.messages[11] = "x";
  catalog.options[1].kind = korvane::message_option::yes_no;
  std::vector<std::string> texts;
  for (const auto& d : korvane::check_message_catalog(catalog, nullptr, one_of_each_kind(), "k.mcv"))
    texts.push_back(d.text);
  // The order is part of what is expected: faults in the module's messages, then its options, then
  // the warning about a message the module does not show. With no line table, each text starts
  // with the file name alone.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "k.mcv: message 9 (the test line) has 1 directive, but the module passes 4 values: name (%s), "
                       "age (%d or %u), count (%d or %u), grade (%c)",
                       "k.mcv: message 10 (the prompt) is missing; the module shows it with no values",
                       "k.mcv: option 1 (the operator key) must be a key: write option 1 key \"NAME\"",
                       "k.mcv: warning: message 11 is not shown by the module",
                   }));
}

// The host copies a module's table before trusting it.
TEST(message_check, a_malformed_module_table_is_refused) {
  // A valid row that the broken ones are copied from, so each differs from it in a single respect
  // and the reason given can only be that one.
  module_message_use good{9, "line", 1, 0, {{host_value::text, "name"}}};
  module_message_use too_many = good;
  // One above the limit. The expected text says 17, so the limit is 16, and the count has to be
  // refused before the values are walked, as the row has no room for a seventeenth.
  too_many.value_count = module_message_most_values + 1;
  module_message_use odd_kind = good;
  // A number outside the named kinds, as a module built against something else might pass. The
  // error counts values from 1, so values[0] is reported as value 1.
  odd_kind.values[0].kind = static_cast<host_value::kind_type>(7);
  module_message_use twice[] = {good, good};
  module_option_use odd_option{4, static_cast<module_option_kind>(3), "x"};
  // The table holds pointers and counts, not rows, so the rows above must stay in scope while the
  // loop runs. A count of 3 with a null pointer is the rows missing case.
  struct table_case {
    module_messages table;
    const char* reason;
  } cases[] = {
      {{&too_many, 1, nullptr, 0}, "k.so: malformed message table: message 9 passes 17 values"},
      {{&odd_kind, 1, nullptr, 0}, "k.so: malformed message table: message 9 value 1 of no known kind"},
      {{twice, 2, nullptr, 0}, "k.so: malformed message table: message 9 twice"},
      {{nullptr, 3, nullptr, 0}, "k.so: malformed message table: rows missing"},
      {{nullptr, 0, &odd_option, 1}, "k.so: malformed message table: option 4 of no known kind"},
  };
  for (const auto& c : cases) {
    try {
      korvane::message_uses_from(c.table, "k.so");
      ADD_FAILURE() << c.reason << ": accepted";
    } catch (const message_file_error& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
  // The count decides what is read: the bad option row is pointed to, but with a count of 0 it is
  // not looked at and the table is accepted.
  auto uses = korvane::message_uses_from({&good, 1, &odd_option, 0}, "k.so");
  ASSERT_EQ(uses.messages.size(), 1u);
  EXPECT_EQ(uses.messages[0].values[0].name, "name");
}

// ---- the shipped message file ---------------------------------------------

TEST(shipped_messages, every_message_the_module_shows_is_there_with_fitting_directives) {
  fs::path source = fs::path(KORVANE_SOURCE_DIR) / "messages" / "korvane.msg";
  // A fault in the shipped file makes the parser throw, which fails the test with the file and
  // line in the error.
  auto catalog = korvane::parse_message_source(read_file(source), source.string());

  ASSERT_EQ(catalog.options.count(1), 1u);
  EXPECT_EQ(catalog.options[1].kind, korvane::message_option::key);
  EXPECT_EQ(catalog.options[1].key_name, "SYSOP");
  ASSERT_EQ(catalog.options.count(4), 1u);
  EXPECT_EQ(catalog.options[4].kind, korvane::message_option::yes_no);
  EXPECT_FALSE(catalog.options[4].yes);

  const host_value t = host_argument("text"), n = host_argument(int16_t{12});
  // The values each message is shown with, in order.
  std::map<int, std::vector<host_value>> shown_with;
  // Messages 6 to 56, apart from 35 to 37, start out as shown with no values; the lines after the
  // loop replace the entries of those that take some. When a message gains or loses a value, its
  // row here has to change with it.
  for (int number = 6; number <= 56; ++number) {
    if (number >= 35 && number <= 37) continue;
    shown_with[number] = {};
  }
  for (int number = 15; number <= 18; ++number) shown_with[number] = {t, t, t, t};
  shown_with[20] = {t, t, t};
  shown_with[31] = {n, t, t, t};
  shown_with[34] = {t, n, n, t, t, t, t, t, t, t, t, t};

  for (const auto& [number, values] : shown_with) {
    auto it = catalog.messages.find(number);
    ASSERT_NE(it, catalog.messages.end()) << "message " << number << " is missing";
    // The counts must be equal, so a directive left out of the shipped file fails here as well as
    // one too many.
    EXPECT_EQ(korvane::count_directives(it->second), values.size()) << "message " << number;
    // Set to true beforehand, so the check below passes only if the formatter clears it.
    bool mismatch = true;
    std::string out = korvane::format_values(it->second, values.data(), values.size(), &mismatch);
    EXPECT_FALSE(mismatch) << "message " << number;
    EXPECT_FALSE(out.empty()) << "message " << number;
  }
  // Colour only where the terminal takes it.
  for (int number : {15, 17}) EXPECT_NE(catalog.messages[number].find('\x1b'), std::string::npos) << number;
  // Messages 16 and 18 take the same four texts as 15 and 17 but must hold no escape byte, which a
  // terminal without colour would show as stray characters.
  for (int number : {16, 18}) EXPECT_EQ(catalog.messages[number].find('\x1b'), std::string::npos) << number;

  temp_dir dir;
  // Takes the shipped file through the compiler and loader as well, since the checks above used
  // the parser's result alone.
  korvane::compile_message_file(source, dir.path() / "korvane.mcv");
  EXPECT_NE(korvane::message_file::load(dir.path() / "korvane.mcv")->message(34), nullptr);
}
