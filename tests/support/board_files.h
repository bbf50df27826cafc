// What a test reads back from a board's data directory, straight from the
// SQLite files and not through the host's code: each database's integrity,
// the notices, reader and header records of korvane.dat, the mail of
// email.dat with its attachment references, the accounts of board.db; and
// the checks that every stored record is whole and well formed. Read-only:
// safe while the board runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::test_support {

// "ok", or the first thing PRAGMA integrity_check (or opening the file) said.
std::string integrity_of(const std::filesystem::path& database);
// integrity_of for korvane.dat, email.dat and board.db: the names of those
// that are not "ok", with what was said; empty when all are sound.
std::vector<std::string> unsound_databases(const std::filesystem::path& data_dir);

// A record of korvane.dat or email.dat, with the key values stored beside it.
struct stored_record {
  std::string key0, key1, data;
};
// Every record of a data file in key-0 order (ties in insertion order).
// Empty when the file is missing.
std::vector<stored_record> stored_records(const std::filesystem::path& data_file);

struct notice_view {
  std::string subject, body, attachment;
  uint16_t posted_date = 0, posted_time = 0, expiry_date = 0;
  uint8_t flags = 0;
  std::string primary_key, posted_key;
};
std::vector<notice_view> notices_of(const std::filesystem::path& data_dir);

struct mail_view {
  uint32_t number = 0;
  std::string recipient, sender, topic, text;
  uint16_t date = 0, time = 0, flags = 0;
};
std::vector<mail_view> mail_of(const std::filesystem::path& data_dir);

struct account_view {
  std::string user_id, password_hash, account_class, keys;
  int age = 0;
  std::string sex;
  bool ansi = false;
  uint16_t last_use_date = 0;
  std::string charset;
  bool paging = true;
};
std::vector<account_view> accounts_of(const std::filesystem::path& data_dir);
// True when hash is the password's (libsodium's argon2id string).
bool password_matches(const std::string& hash, const std::string& password);

// What is wrong with the stored records, one line each, empty when every
// record is whole: the stored length (252 + text for korvane.dat, 216 + text
// for email.dat), the key columns against the bytes, the forms of the keys,
// the flag bits, mail numbers (positive, unique, their ten-digit key) and
// the attachment references (63 bytes each).
std::vector<std::string> record_faults(const std::filesystem::path& data_dir);
// Mail that carries the attachment flag but has no reference file: what the
// mail service files when the reference could not be written.
size_t mail_without_reference(const std::filesystem::path& data_dir);

}  // namespace korvane::test_support
