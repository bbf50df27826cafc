// Reading a board's files with plain SQLite, read-only. Byte offsets are
// those of the stored layouts (notice, reader and header records of
// korvane.dat; the mail record of email.dat), written out here on purpose:
// a test must not borrow the layouts it checks from the code under test.
#include "tests/support/board_files.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace korvane::test_support {

namespace fs = std::filesystem;

namespace {

// Tests call the functions at the end to get views of notices, mail and accounts, or lists of
// faults, without touching the host's code. Each query opens its own read-only SQLite connection,
// owned by a unique_ptr that closes it on every way out. Record data flows from stored_records as
// raw bytes, which field_at, word_at and long_at cut up by fixed offset. The views skip what is
// too short to cut, while record_faults reports it, so a test that counts views should look at the
// faults as well. No state is shared between calls.
struct closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, closer>;

// Opens database read-only; null (and the reason in why) when it cannot.
connection open_read_only(const fs::path& database, std::string* why = nullptr) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes ownership before rc is looked at: SQLite usually hands back a handle even when opening
  // fails, and that one must be closed too.
  connection db(raw);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied into why before db closes it on return. A
    // null handle means SQLite could not allocate one.
    if (why) *why = raw ? sqlite3_errmsg(raw) : "out of memory";
    return nullptr;
  }
  // A running board may hold a lock, so a read waits up to ten seconds for it instead of failing
  // at once with SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

// Reads by length and not as a C string, since record data holds NUL bytes between its fields.
// NULL and zero-length values both come back empty.
std::string column_text(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  int n = sqlite3_column_bytes(s, column);
  return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

// Copies with memcpy because offsets need not be aligned; the bytes are taken in the machine's own
// order. A word that would run past the end reads as 0.
uint16_t word_at(const std::string& bytes, size_t offset) {
  uint16_t v = 0;
  if (offset + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 2);
  return v;
}

uint32_t long_at(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// The NUL-terminated text in the field at offset, at most width bytes.
std::string field_at(const std::string& bytes, size_t offset, size_t width) {
  // An offset at or past the end gives an empty field, so short records need no check here. A
  // width of npos takes all that is left, which is how bodies and mail texts are read.
  if (offset >= bytes.size()) return {};
  std::string field = bytes.substr(offset, std::min(width, bytes.size() - offset));
  return field.substr(0, field.find('\0'));
}

// Goes through unsigned char so that bytes from 0x80 up compare and print as positive numbers. A
// key's leading type byte 5 comes out as \x05 in a fault line.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// Both numbers are 16-bit, at most 65535, so each fits its five columns and the key is always 11
// characters: date 321 and time 4096 give byte 5, then "  321 4096".
std::string key_text(uint16_t date, uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

// A five-character right-aligned decimal field, as the keys write numbers.
bool number_field(const std::string& text, unsigned& value) {
  if (text.size() != 5) return false;
  size_t i = 0;
  while (i < 5 && text[i] == ' ') ++i;
  // Five blanks are no number. Blanks may only lead: "  321" gives 321, while "3 21" with a blank
  // after a digit fails in the loop below.
  if (i == 5) return false;
  value = 0;
  for (; i < 5; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Where the two keys lie in a record's bytes. The defaults are those of korvane.dat;
// check_mail_file passes its own.
struct key_layout {
  unsigned offset[2] = {0, 30};
  unsigned length[2] = {30, 30};
};

// Starts from the fallback and overwrites only what the meta table names, so a file without that
// table, or with some of the names absent, keeps the fallback for the rest.
key_layout layout_of(sqlite3* db, key_layout fallback) {
  key_layout k = fallback;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, value FROM meta", -1, &s, nullptr) != SQLITE_OK) return k;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    auto value = static_cast<unsigned>(sqlite3_column_int64(s, 1));
    if (name == "key0_offset") k.offset[0] = value;
    if (name == "key0_length") k.length[0] = value;
    if (name == "key1_offset") k.offset[1] = value;
    if (name == "key1_length") k.length[1] = value;
  }
  sqlite3_finalize(s);
  return k;
}

void check_key_columns(const stored_record& r, const key_layout& k, const std::string& where,
                       std::vector<std::string>& faults) {
  for (int i = 0; i < 2; ++i) {
    // The expected key is cut at its first NUL, so the column must hold the text without the
    // field's padding.
    std::string expected = field_at(r.data, k.offset[i], k.length[i]);
    const std::string& stored = i == 0 ? r.key0 : r.key1;
    if (stored != expected)
      faults.push_back(where + ": key " + std::to_string(i) + " column \"" + printable(stored) +
                       "\" is not the record's \"" + printable(expected) + "\"");
  }
}

void check_notice_file(const fs::path& file, std::vector<std::string>& faults) {
  std::string why;
  connection db = open_read_only(file, &why);
  if (!db) {
    // A file that does not exist is no fault, as a board may not have made it yet; one that exists
    // but will not open is.
    if (fs::exists(file)) faults.push_back(file.filename().string() + ": " + why);
    return;
  }
  key_layout k = layout_of(db.get(), key_layout{});
  db.reset();
  std::set<std::string> listed;  // the notices' listing keys
  for (const auto& r : stored_records(file)) {
    std::string where = "korvane.dat record \"" + printable(r.key0) + "\"";
    const std::string& d = r.data;
    // 251 fixed bytes, the text, and one closing NUL: the text "hello" makes 257 bytes, and strlen
    // from 251 must give 257 - 252 = 5. A NUL inside the text makes strlen come out short. The
    // size test comes first, and the continue keeps the fixed offsets below within the record.
    if (d.size() < 252 || d.back() != '\0' || std::strlen(d.c_str() + 251) != d.size() - 252) {
      faults.push_back(where + ": stored length " + std::to_string(d.size()) + " is not 252 + its text");
      continue;
    }
    check_key_columns(r, k, where, faults);
    auto type = static_cast<unsigned char>(d[0]);
    std::string key0 = field_at(d, 0, 30);
    if (type == 0x01) {
      // The type byte is not NUL here, so key0 has at least one character and substr(1) cannot
      // throw.
      std::string id = key0.substr(1);
      // The text is the reach marks: 12 hex digits a notice.
      const std::string marks = d.substr(251, d.size() - 252);
      // The id shares its 30-byte field with the type byte and a NUL, which leaves 28. No marks at
      // all passes, since 0 % 12 is 0; uppercase hex does not.
      if (id.empty() || id.size() > 28 || marks.size() % 12 != 0 ||
          marks.find_first_not_of("0123456789abcdef") != std::string::npos)
        faults.push_back(where + ": not a reader record");
    } else if (type == 0x04) {
      // The type byte, four blanks, one character that is not checked, then five bytes of 1. The
      // length is tested first so that both compares start inside the key.
      if (key0.size() != 11 || key0.compare(1, 4, "    ") != 0 || key0.compare(6, 5, "\x01\x01\x01\x01\x01") != 0)
        faults.push_back(where + ": not a header key");
    } else if (type == 0x05) {
      unsigned date = 0, time = 0;
      if (key0.size() != 11 || !number_field(key0.substr(1, 5), date) || !number_field(key0.substr(6, 5), time)) {
        faults.push_back(where + ": not a notice key");
        continue;
      }
      // The switched form's time field counts down from 99999, above every
      // real time.
      bool switched = time > 0xFFFF;
      // Uniqueness is checked on the listing key alone; two notices may share a posted key without
      // a fault.
      if (!listed.insert(key0).second) faults.push_back(where + ": another notice lists under this key too");
      uint16_t posted_date = word_at(d, 60), posted_time = word_at(d, 62);
      auto flags = static_cast<uint8_t>(d[149]);
      if (field_at(d, 30, 30) != key_text(posted_date, posted_time))
        faults.push_back(where + ": posted key is not its posted date and time");
      // Bits 0x04, 0x40 and 0x80 must be clear, and 0x01 with 0x02, or 0x08 with 0x10, exclude
      // each other. So 0x29 passes and 0x18 does not.
      if ((flags & ~0x3Bu) || (flags & 0x03) == 0x03 || (flags & 0x18) == 0x18)
        faults.push_back(where + ": flag bits " + std::to_string(flags));
      // Bit 0x20 frees the listing date, and lets the time take the switched form. Without it, a
      // notice posted at time 4096 may list at 4098 on the same date, but not at 4095.
      bool repeat = flags & 0x20;
      // A notice lists at its posting time, or a few ticks on where that
      // key was another's.
      if (!repeat && (switched || date != posted_date || time < posted_time))
        faults.push_back(where + ": an ordinary notice listed apart from its posting");
      if (repeat && !switched && time < posted_time)
        faults.push_back(where + ": a repeating notice listed at another time than its posting");
      // Looked for in the raw bytes, because field_at stops at the field's width and would hide a
      // missing NUL.
      if (std::memchr(d.data() + 64, '\0', 51) == nullptr) faults.push_back(where + ": subject not terminated");
    } else {
      faults.push_back(where + ": unknown record type " + std::to_string(type));
    }
  }
}

void check_mail_file(const fs::path& data_dir, std::vector<std::string>& faults) {
  fs::path file = data_dir / "email.dat";
  std::string why;
  connection db = open_read_only(file, &why);
  if (!db) {
    if (fs::exists(file)) faults.push_back("email.dat: " + why);
    return;
  }
  // Mail is keyed by the recipient at 4 and by the number's digits at 146.
  key_layout k = layout_of(db.get(), key_layout{{4, 146}, {30, 11}});
  db.reset();
  std::set<uint32_t> numbers;
  for (const auto& r : stored_records(file)) {
    const std::string& d = r.data;
    uint32_t number = long_at(d, 0);
    std::string where = "email.dat mail " + std::to_string(number);
    // Same rule as for notices with 215 fixed bytes. A record under four bytes is named mail 0
    // here, since long_at reads 0 from it.
    if (d.size() < 216 || d.back() != '\0' || std::strlen(d.c_str() + 215) != d.size() - 216) {
      faults.push_back(where + ": stored length " + std::to_string(d.size()) + " is not 216 + its text");
      continue;
    }
    check_key_columns(r, k, where, faults);
    char digits[16];
    // Ten digits hold the largest 32-bit number, 4294967295, and with the NUL fill the 11-byte
    // field: mail 42 has the key "0000000042".
    std::snprintf(digits, sizeof digits, "%010u", number);
    if (number == 0) faults.push_back(where + ": numbered 0 (no number was given)");
    if (!numbers.insert(number).second) faults.push_back(where + ": the number is used twice");
    if (field_at(d, 146, 11) != digits) faults.push_back(where + ": number key is not its number");
    if (field_at(d, 4, 30).empty()) faults.push_back(where + ": no recipient");
    uint16_t flags = word_at(d, 208);
    if (flags != 0 && flags != 0xE0) faults.push_back(where + ": flags " + std::to_string(flags));
    // The file name uses the number without leading zeros, so mail 42 refers to 42.att, unlike its
    // key.
    fs::path reference = data_dir / "email" / (std::to_string(number) + ".att");
    std::error_code error;
    // A missing reference is not a fault here; mail_without_reference counts those. The error_code
    // forms keep a file system error from throwing out of the check.
    if (flags == 0xE0 && fs::exists(reference, error) && fs::file_size(reference, error) != 63)
      faults.push_back(where + ": attachment reference of " + std::to_string(fs::file_size(reference, error)) +
                       " bytes, not 63");
  }
}

}  // namespace

std::string integrity_of(const fs::path& database) {
  std::string why;
  connection db = open_read_only(database, &why);
  if (!db) return "cannot open: " + why;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK)
    return sqlite3_errmsg(db.get());
  std::string said;
  int rc;
  // A sound database gives the single row "ok"; otherwise each problem is a row, and they are
  // joined with "; ".
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (!said.empty()) said += "; ";
    said += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  // Stopping on an error replaces whatever rows were gathered, so a half-finished check cannot
  // read as "ok". The message is fetched before finalize, while it is still that of the failed
  // step.
  if (rc != SQLITE_DONE) said = sqlite3_errmsg(db.get());
  sqlite3_finalize(s);
  return said;
}

std::vector<std::string> unsound_databases(const fs::path& data_dir) {
  std::vector<std::string> out;
  for (const char* name : {"korvane.dat", "email.dat", "board.db"}) {
    // A database not there yet is passed over and not reported.
    if (!fs::exists(data_dir / name)) continue;
    std::string said = integrity_of(data_dir / name);
    if (said != "ok") out.push_back(std::string(name) + ": " + said);
  }
  return out;
}

std::vector<stored_record> stored_records(const fs::path& data_file) {
  std::vector<stored_record> out;
  if (!fs::exists(data_file)) return out;
  connection db = open_read_only(data_file);
  if (!db) return out;
  sqlite3_stmt* s = nullptr;
  // The id breaks ties between equal keys, so the order is the same on every read. A file without
  // a records table gives an empty list, as a missing one does.
  if (sqlite3_prepare_v2(db.get(), "SELECT key0, key1, data FROM records ORDER BY key0, id", -1, &s, nullptr) !=
      SQLITE_OK)
    return out;
  while (sqlite3_step(s) == SQLITE_ROW) out.push_back({column_text(s, 0), column_text(s, 1), column_text(s, 2)});
  sqlite3_finalize(s);
  return out;
}

std::vector<notice_view> notices_of(const fs::path& data_dir) {
  std::vector<notice_view> out;
  for (const auto& r : stored_records(data_dir / "korvane.dat")) {
    const std::string& d = r.data;
    // Reader and header records share the table, so only type 5 is taken. With 252 bytes present,
    // every offset below lies within the record.
    if (d.size() < 252 || d[0] != '\x05') continue;
    notice_view n;
    n.primary_key = field_at(d, 0, 30);
    n.posted_key = field_at(d, 30, 30);
    n.posted_date = word_at(d, 60);
    n.posted_time = word_at(d, 62);
    n.subject = field_at(d, 64, 51);
    n.flags = static_cast<uint8_t>(d[149]);
    n.expiry_date = word_at(d, 150);
    n.attachment = field_at(d, 169, 82);
    n.body = field_at(d, 251, std::string::npos);
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<mail_view> mail_of(const fs::path& data_dir) {
  std::vector<mail_view> out;
  for (const auto& r : stored_records(data_dir / "email.dat")) {
    const std::string& d = r.data;
    // Only the length is checked: mail with other faults still appears, for record_faults to name.
    if (d.size() < 216) continue;
    mail_view m;
    m.number = long_at(d, 0);
    m.recipient = field_at(d, 4, 30);
    m.sender = field_at(d, 34, 60);
    m.topic = field_at(d, 94, 51);
    m.date = word_at(d, 202);
    m.time = word_at(d, 204);
    m.flags = word_at(d, 208);
    m.text = field_at(d, 215, std::string::npos);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<account_view> accounts_of(const fs::path& data_dir) {
  std::vector<account_view> out;
  connection db = open_read_only(data_dir / "board.db");
  if (!db) return out;
  sqlite3_stmt* s = nullptr;
  // Columns are read below by position, so this list and the indexes must change together.
  if (sqlite3_prepare_v2(db.get(),
                         "SELECT user_id, password_hash, age, sex, class, keys, ansi, last_use_date, charset, paging FROM accounts "
                         "ORDER BY user_id",
                         -1, &s, nullptr) != SQLITE_OK)
    return out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    account_view a;
    a.user_id = column_text(s, 0);
    a.password_hash = column_text(s, 1);
    a.age = sqlite3_column_int(s, 2);
    a.sex = column_text(s, 3);
    a.account_class = column_text(s, 4);
    a.keys = column_text(s, 5);
    a.ansi = sqlite3_column_int(s, 6) != 0;
    a.last_use_date = static_cast<uint16_t>(sqlite3_column_int(s, 7));
    a.charset = column_text(s, 8);
    a.paging = sqlite3_column_int(s, 9) != 0;
    out.push_back(std::move(a));
  }
  sqlite3_finalize(s);
  return out;
}

bool password_matches(const std::string& hash, const std::string& password) {
  // sodium_init gives 1 when it has already run, so only a negative result is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0 || hash.empty()) return false;
  // The hash string carries its own salt and cost settings, so the password is all that is needed
  // beside it.
  return crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
}

std::vector<std::string> record_faults(const fs::path& data_dir) {
  std::vector<std::string> faults;
  check_notice_file(data_dir / "korvane.dat", faults);
  check_mail_file(data_dir, faults);
  return faults;
}

size_t mail_without_reference(const fs::path& data_dir) {
  size_t n = 0;
  for (const auto& m : mail_of(data_dir)) {
    std::error_code error;
    // Needs the exact value 0xE0, as check_mail_file does. If the file system cannot answer,
    // exists returns false and the mail is counted.
    if (m.flags == 0xE0 && !fs::exists(data_dir / "email" / (std::to_string(m.number) + ".att"), error)) ++n;
  }
  return n;
}

}  // namespace korvane::test_support
