// Keyed record files on SQLite. A file is one database: a table of records
// (integer id, key 0 and key 1 as BLOBs, the record bytes) indexed on
// (key0, id) and (key1, id), and the key definitions it was created with.
// A text key is its field's bytes up to the first NUL; BLOBs compare as
// memcmp with the shorter prefix first, which is exactly unsigned byte order
// of NUL-terminated texts. Among equal keys, insertion order.
//
// A walk (a "greater or equal" fetch, then "greater" fetches each with the
// key of the record met last) keeps its range query open per channel and key
// and steps it once a fetch, instead of running the query again: it meets
// exactly the records the query run afresh would. Any write to the file ends
// every open walk first (what a running query sees of its own connection's
// changes is not defined), and the next step runs its query afresh; a walk that runs off the end, a fetch by that channel
// on that key with another operation or key, forget_channel and
// release_cursors end one early. An open walk holds its read of the file, so
// it does not see what other connections commit until it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace korvane {

// A start-up or I/O error of a data file: what() names the file and the cause.
class data_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct key_definition {
  unsigned offset = 0;
  unsigned length = 0;  // bytes of the field; the key ends at the first NUL
};

enum class fetch_operation { equal = 5, greater = 8, greater_or_equal = 9 };

class keyed_file {
 public:
  // Opens the file at path. A missing file is created from the key definition
  // file (see messages/korvane.keys for its format). Throws data_file_error.
  static std::unique_ptr<keyed_file> open(const std::filesystem::path& path,
                                          const std::filesystem::path& definitions,
                                          unsigned max_length);
  ~keyed_file();
  keyed_file(const keyed_file&) = delete;
  keyed_file& operator=(const keyed_file&) = delete;

  // Finds the record for key_number (0 or 1) and operation; on success copies
  // it into record and makes it the record channel fetched last. The key is
  // taken up to its first NUL and at most the key field's length, as stored
  // keys are. A fetch that finds nothing leaves channel with no record
  // fetched last, so a later update or delete changes nothing.
  bool fetch(int channel, int key_number, fetch_operation operation, std::string_view key,
             std::string& record);
  // The same, copying at most capacity bytes of the record into buffer and
  // setting size to the record's whole length. key may lie in buffer.
  bool fetch(int channel, int key_number, fetch_operation operation, std::string_view key, char* buffer,
             size_t capacity, size_t& size);
  // Each write is durable when it returns. false (and a log line naming the
  // file and the cause) when refused: a record longer than max_length, a
  // record that no longer exists, an SQLite error.
  bool insert(std::string_view record);
  bool update_last(int channel, std::string_view record);
  bool delete_last(int channel);
  // Forgets what channel fetched last (the channel closed).
  void forget_channel(int channel);
  // Ends every open walk, so that no read of the file stays open; the next
  // fetch of each walk runs its query afresh. Changes no result.
  void release_cursors();

  // For the host's own tools: every record in key order (ties in insertion
  // order), and the records whose key equals value. for_each reads the
  // records first and then visits them, so visit may write to the file.
  void for_each(int key_number, const std::function<void(std::string_view record)>& visit);
  std::vector<std::string> records_with_key(int key_number, std::string_view value);
  // Deletes every record whose key equals value and for which keep returns
  // false, in one transaction; the number deleted, or -1 on an SQLite error.
  int delete_where(int key_number, std::string_view value,
                   const std::function<bool(std::string_view record)>& keep);

  // Extracts key key_number of a record as the file's definition gives it.
  std::string key_of(int key_number, std::string_view record) const;
  // The field of key key_number (0 or 1): callers handing in a key from a
  // fixed field read at most its length.
  const key_definition& key_field(int key_number) const { return keys_[key_number == 1 ? 1 : 0]; }
  const std::filesystem::path& path() const { return path_; }
  unsigned max_length() const { return max_length_; }

 private:
  keyed_file() = default;
  struct statements;
  struct walk_cursor;
  // The fetch both public forms share: hands the record found to sink.
  using record_sink = void (*)(void* context, std::string_view record);
  bool fetch_row(int channel, int key_number, fetch_operation operation, std::string_view key, record_sink sink,
                 void* context);
  bool step_walk(walk_cursor& walk, int channel, bool skip_last_key, record_sink sink, void* context);
  walk_cursor* walk_of(int channel, int key_number, bool claim);
  // Ends one walk or all; a channel whose record is the row a walk stands on
  // keeps that record by its id.
  void end_walk(walk_cursor& walk);
  void end_walks();
  struct database_closer {
    void operator()(sqlite3* db) const;
  };
  std::filesystem::path path_;
  unsigned max_length_ = 0;
  key_definition keys_[2];
  // Declared before the statements, so they are finalized before it closes.
  std::unique_ptr<sqlite3, database_closer> db_;
  std::unique_ptr<statements> statements_;
  // The id of each channel's record, or, while it is the row an open walk
  // stands on, a negative mark naming that walk.
  std::unordered_map<int, int64_t> last_fetched_;
};

}  // namespace korvane
