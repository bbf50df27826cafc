// The keyed-file service: files of records with two keys, as the module's
// data files and the host's mail file are. This is the interface every
// storage engine implements (server/storage/ opens files through one); what
// holds for every engine is checked here, once, and kept here: each
// channel's record fetched last, the walks kept open between fetches and
// their ending. An engine only fetches, steps a walk and writes.
//
// A record's key is the bytes of its key field up to the first NUL, compared
// as unsigned bytes with a shorter prefix first. Among equal keys, insertion
// order. Each channel has its own record fetched last per file, which update
// and delete act on; if another channel deleted that record meanwhile, they
// change nothing and report failure.
//
// A walk (a "greater or equal" fetch, then "greater" fetches each with the
// key of the record met last) meets exactly the records that the same fetches
// run one by one would. A walk's query stays open between steps; every
// write ends the open walks first, and so do release_cursors,
// forget_channel and a fetch by that channel on that key with another
// operation or key. An open walk may hold its read of the file, and the
// fetches between two writes may share one read, so neither need see what
// other connections commit until release_cursors or a write ends it: the
// host calls release_cursors when a routine's call is over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// A stretch of a record's bytes (see keyed_file::holds_alike).
struct byte_range {
  unsigned offset = 0;
  unsigned length = 0;
};
// The most ranges one holds_alike compares.
constexpr size_t most_alike_ranges = 8;

// Reads a key definition file (see messages/korvane.keys): "key NUMBER OFFSET
// LENGTH" lines, '#' starts a comment, both keys defined exactly once.
// Throws data_file_error naming the file and line.
void read_key_definitions(const std::filesystem::path& file, key_definition (&keys)[2]);

// A key as files compare it: up to its first NUL, at most length bytes.
inline std::string_view key_text(std::string_view key, unsigned length) {
  key = key.substr(0, std::min<size_t>(key.size(), length));
  auto nul = key.find('\0');
  return nul == std::string_view::npos ? key : key.substr(0, nul);
}

// Key k of a record: the bytes of its field up to the first NUL; empty when
// the record is too short to reach the field.
inline std::string_view key_of(const key_definition& k, std::string_view record) {
  if (k.offset >= record.size()) return {};
  return key_text(record.substr(k.offset), k.length);
}

class keyed_file {
 public:
  virtual ~keyed_file();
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
  // setting size to the record's whole length. key may lie in buffer, and
  // must be cut already (holding no NUL, at most the key field's length), as
  // the module's keys are cut where they lie.
  bool fetch(int channel, int key_number, fetch_operation operation, std::string_view key, char* buffer,
             size_t capacity, size_t& size);
  // Each write is durable when it returns, or, when the engine defers its
  // syncs (server/storage/commit_sync.h), committed when it returns and
  // durable once synced. false (and a log line naming the
  // file and the cause) when refused: a record longer than max_length, a
  // record that no longer exists, a failure of the engine.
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
  // A page of the records whose key equals value, in insertion order: up to
  // limit of them after the place after (0: from the first), each with its
  // place, after which a page that starts behind it begins. Reads only the
  // page, so a long run of records costs a page at a time. An empty page
  // when the engine fails (logged).
  struct record_page {
    std::vector<std::string> records;
    std::vector<int64_t> places;  // one for each record
  };
  record_page records_with_key_after(int key_number, std::string_view value, int64_t after, size_t limit);
  // How many records have a key equal to value, from the key's index alone;
  // 0 when the engine fails (logged).
  size_t count_with_key(int key_number, std::string_view value);
  // Whether the file holds a record whose key key_number equals that of
  // record and whose bytes in each of ranges equal record's there (where a
  // range runs past a record's end, the bytes it has are compared); none
  // when the engine fails (logged). Changes nothing, no channel's record
  // fetched last included. Reads every record with that key.
  std::optional<bool> holds_alike(int key_number, std::string_view record, std::span<const byte_range> ranges);
  // Deletes every record whose key equals value and for which keep returns
  // false, all or none; the number deleted, or -1 on a failure.
  int delete_where(int key_number, std::string_view value,
                   const std::function<bool(std::string_view record)>& keep);

  // Extracts key key_number of a record as the file's definition gives it.
  std::string key_of(int key_number, std::string_view record) const;
  // The field of key key_number (0 or 1): callers handing in a key from a
  // fixed field read at most its length.
  const key_definition& key_field(int key_number) const { return keys_[key_number == 1 ? 1 : 0]; }
  const std::filesystem::path& path() const { return path_; }
  unsigned max_length() const { return max_length_; }
  // Failures of the engine so far, each logged where it happened (refusals
  // by rule, such as a record too long, are not counted). The host compares
  // the count around a routine to tell its user that something was not
  // stored.
  uint64_t failures() const { return failures_; }

 protected:
  // An engine sets keys_ to the definitions the file was created with.
  keyed_file(const std::filesystem::path& path, unsigned max_length) : path_(path), max_length_(max_length) {}

  // Where a fetch puts the record it found: into record when given, else
  // into buffer (at most capacity bytes); size is the record's whole length.
  struct fetch_target {
    std::string* record = nullptr;
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    void take(std::string_view found) {
      size = found.size();
      if (record)
        record->assign(found);
      else if (!found.empty())
        std::memcpy(buffer, found.data(), std::min(found.size(), capacity));
    }
  };

  // A record as the engine tells it from every other: the same while the
  // record exists, never given to another.
  using record_id = int64_t;

  // A walk kept open between fetches: the query that a channel's last
  // "greater" or "greater or equal" fetch on one key started, standing on
  // the record it returned last. The file keeps a few and reuses each walk
  // after walk, so an engine may keep its prepared queries in one. The file
  // ends a walk before every write, at release_cursors and forget_channel,
  // and when its channel fetches on that key otherwise. Each operation logs
  // and counts its own failures; keys are cut by key_text and may lie in the
  // buffer the record is copied to.
  class walk_cursor {
   public:
    virtual ~walk_cursor() = default;
    // Starts a walk over key key_number at the first record whose key is
    // greater than key (or_equal: not less). false on a failure.
    virtual bool start(int key_number, bool or_equal, std::string_view key) = 0;
    // Moves to the next record and hands it to to; false at the end of the
    // walk or on a failure. skip, when given, is the key of the record met
    // last, and every record with that key is passed over: the walk goes
    // on as a query for keys greater than it would.
    virtual bool step(const std::string_view* skip, fetch_target& to) = 0;
    // Whether the record met last has key key (which holds no NUL).
    virtual bool met_last(std::string_view key) const = 0;
    // The id of the record met last, asked before the walk ends when it is
    // the record a channel fetched last; none when the engine fails.
    virtual std::optional<record_id> id_of_last() = 0;
    // Ends the walk; it may start again.
    virtual void close() = 0;
  };

  // How a write of one record by its id went.
  enum class write_result { done, gone, failed };

  // The engine's part of each operation. They are called with key_number 0
  // or 1, a known operation, keys cut by key_text, and records no longer
  // than max_length; they log their own failures. Every write is called
  // with every walk ended and then end_read.
  virtual std::unique_ptr<walk_cursor> new_walk_cursor() = 0;
  // The first record (by insertion) whose key key_number equals key, into
  // to, with its id; false when there is none or the engine fails.
  virtual bool fetch_equal(int key_number, std::string_view key, fetch_target& to, record_id& id) = 0;
  // Ends a read of the file the engine keeps open between fetches, if it
  // keeps one; called once the walks have ended.
  virtual void end_read() {}
  virtual bool insert_record(std::string_view record) = 0;
  // gone: the record no longer exists (another channel deleted it).
  virtual write_result update_record(record_id id, std::string_view record) = 0;
  virtual write_result delete_record(record_id id) = 0;
  virtual void visit_records(int key_number, const std::function<void(std::string_view record)>& visit) = 0;
  virtual std::vector<std::string> select_records(int key_number, std::string_view key) = 0;
  // The records whose key equals key with ids above after, by id, at most
  // limit; their ids are their places.
  virtual record_page select_record_page(int key_number, std::string_view key, record_id after, size_t limit) = 0;
  virtual size_t count_records(int key_number, std::string_view key) = 0;
  // The ids of the records whose key equals key and for which keep returns
  // false; none on a failure.
  virtual std::optional<std::vector<record_id>> doomed_records(
      int key_number, std::string_view key, const std::function<bool(std::string_view record)>& keep) = 0;
  // Deletes the records ids names, all or none: how many, or -1.
  virtual int delete_records(const std::vector<record_id>& ids) = 0;
  // holds_alike for a key cut by key_text; each range is within the
  // longest record and has a length.
  virtual std::optional<bool> find_alike(int key_number, std::string_view key, std::string_view record,
                                         std::span<const byte_range> ranges) = 0;

  // An engine counts each failure it logs.
  void count_failure() { ++failures_; }
  // Ends every walk and destroys its cursor: an engine whose cursors hold
  // parts of its connection calls this first in its destructor.
  void drop_walk_cursors();

  std::filesystem::path path_;
  unsigned max_length_ = 0;
  key_definition keys_[2];

 private:
  // Open walks per file. More walks at once than this only means that the
  // least recently stepped one runs its query afresh.
  static constexpr size_t walk_limit = 8;
  struct walk_slot {
    int channel = 0;
    int key_number = 0;
    bool taken = false;    // a channel holds the slot
    bool running = false;  // the cursor stands on a record
    // The channel's record fetched last is the one this walk stands on, so
    // a step need not say so again.
    bool holds_last = false;
    uint64_t used = 0;  // when it was last stepped, to give up the least recent
    std::unique_ptr<walk_cursor> cursor;
  };
  // What a channel fetched last: a record by its id, or the record an open
  // walk stands on (walk set), whose id is asked for when the walk ends.
  struct last_record {
    record_id id = 0;
    const walk_slot* walk = nullptr;
  };

  bool fetch_record(int channel, int key_number, fetch_operation operation, std::string_view key,
                    fetch_target& to);
  walk_slot* walk_of(int channel, int key_number);
  // A slot for a new walk: own (channel's slot for the key) when it has one,
  // else a free one, else the least recently stepped.
  walk_slot* claim_walk(int channel, int key_number, walk_slot* own);
  bool step_walk(walk_slot& walk, int channel, const std::string_view* skip, fetch_target& to);
  // Ends one walk or all; a channel whose record is the one a walk stands
  // on keeps that record by its id.
  void end_walk(walk_slot& walk);
  void end_walks();
  // Ends the walks and the engine's read, as every write begins.
  void end_reads() {
    end_walks();
    end_read();
  }
  void set_last(int channel, last_record record);
  void forget_last(int channel);
  // The id of channel's record, with the walks ended; null when it has none.
  const record_id* last_id(int channel) const;

  uint64_t failures_ = 0;
  bool fits(std::string_view record, const char* operation) const;
  walk_slot walks_[walk_limit];
  walk_slot* recent_ = nullptr;  // the walk stepped last, looked at first
  uint64_t walk_clock_ = 0;
  std::unordered_map<int, last_record> last_fetched_;
};

}  // namespace korvane
