// What every keyed file does whatever its engine: reading key definition
// files, extracting and cutting keys, refusing requests no engine should see
// (an unknown key or operation, a record longer than the file's longest),
// and keeping what each channel fetched last and the walks kept open between
// fetches, which every write ends first.
#include "server/datafiles/keyed_file.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvane {

namespace {

// The whole of text must be digits: from_chars takes no leading space or plus sign, for an
// unsigned value no minus sign either, and the end check refuses a tail, so "12x" fails, as do an
// empty word and a number too large for unsigned.
bool parse_unsigned(std::string_view text, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_key_number(int key_number) { return key_number == 0 || key_number == 1; }

// Logs why a fetch is refused; false.
[[gnu::cold, gnu::noinline]] bool refuse_fetch(const std::filesystem::path& path, int key_number,
                                              fetch_operation operation) {
  if (!valid_key_number(key_number))
    spdlog::error("{}: fetch on key {}, which the file does not have", path.string(), key_number);
  else
    spdlog::error("{}: unknown fetch operation {}", path.string(), static_cast<int>(operation));
  return false;
}

// Every step of a walk asks: the answer is inline, the refusal is not.
inline bool fetchable(const std::filesystem::path& path, int key_number, fetch_operation operation) {
  // The key number is checked before the callers index keys_ with it, and the operation because an
  // enum class can hold a value outside its enumerators when cast from a plain number.
  if (valid_key_number(key_number) &&
      (operation == fetch_operation::equal || operation == fetch_operation::greater ||
       operation == fetch_operation::greater_or_equal))
    return true;
  return refuse_fetch(path, key_number, operation);
}

}  // namespace

// Parses into local copies and assigns keys at the very end, so a throw leaves the caller's
// definitions as they were. Key 0 and key 1 may come in either order.
void read_key_definitions(const std::filesystem::path& file, key_definition (&keys)[2]) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw data_file_error(file.string() + ": cannot read the key definitions");
  key_definition read[2];
  bool defined[2] = {false, false};
  std::string line;
  int line_number = 0;
  auto fail = [&](const std::string& what) {
    throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++line_number;
    // The comment is cut before the line is split, so "key 1 20 16 # name" yields four words and
    // defines key 1 at offset 20 with length 16. A line that is only a comment becomes empty and
    // is passed over. Splitting on whitespace also drops the carriage return of a CRLF line.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    if (word.empty()) continue;
    if (word[0] != "key") fail("unknown directive '" + word[0] + "' (expected 'key')");
    if (word.size() != 4) fail("expected 'key NUMBER OFFSET LENGTH'");
    unsigned number = 0, offset = 0, length = 0;
    // The number indexes defined and read below, so anything above 1 has to fail here.
    if (!parse_unsigned(word[1], number) || number > 1)
      fail("key number '" + word[1] + "' is not 0 or 1");
    if (!parse_unsigned(word[2], offset) || offset > 65535)
      fail("offset '" + word[2] + "' is not a number from 0 to 65535");
    if (!parse_unsigned(word[3], length) || length == 0 || length > 65535)
      fail("length '" + word[3] + "' is not a number from 1 to 65535");
    if (defined[number]) fail("key " + word[1] + " is defined twice");
    defined[number] = true;
    read[number] = {offset, length};
  }
  // A read error also ends the getline loop; asked first, it is not mistaken for a file that lacks
  // a key.
  if (in.bad()) throw data_file_error(file.string() + ": read error");
  for (int k = 0; k < 2; ++k) {
    if (!defined[k])
      throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": key " +
                            std::to_string(k) + " is not defined");
  }
  keys[0] = read[0];
  keys[1] = read[1];
}

std::string keyed_file::key_of(int key_number, std::string_view record) const {
  if (!valid_key_number(key_number)) return {};
  // The member hides the free function of the same name, hence the qualified call. The result is a
  // copy, so it may outlive record.
  return std::string(korvane::key_of(keys_[key_number], record));
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key,
                       std::string& record) {
  if (!fetchable(path_, key_number, operation)) return false;
  fetch_target to;
  to.record = &record;
  return fetch_record(channel, key_number, operation, key_text(key, keys_[key_number].length), to);
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key, char* buffer,
                       size_t capacity, size_t& size) {
  // A refusal here leaves size as the caller had it. Past this point size is written even when
  // nothing is found, and on success it may exceed capacity: a 300-byte record fetched into 256
  // bytes gives size 300 with 256 bytes copied.
  if (!fetchable(path_, key_number, operation)) return false;
  assert(key_text(key, keys_[key_number].length) == key);
  fetch_target to;
  to.buffer = buffer;
  to.capacity = capacity;
  bool found = fetch_record(channel, key_number, operation, key, to);
  size = to.size;
  return found;
}

bool keyed_file::fits(std::string_view record, const char* operation) const {
  if (record.size() <= max_length_) return true;
  spdlog::error("{}: {} refused: the record is {} bytes, the file's longest is {}", path_.string(), operation,
                record.size(), max_length_);
  return false;
}

keyed_file::~keyed_file() = default;

// Also returns a slot whose walk has ended but which the channel still holds, so callers check
// running before they touch the cursor.
keyed_file::walk_slot* keyed_file::walk_of(int channel, int key_number) {
  for (auto& w : walks_)
    if (w.taken && w.channel == channel && w.key_number == key_number) return &w;
  return nullptr;
}

// Returns the slot taken but not running; the caller starts the cursor. The cursor object is kept
// across owners and made only when the slot has none, so an engine can reuse what it prepared.
keyed_file::walk_slot* keyed_file::claim_walk(int channel, int key_number, walk_slot* own) {
  walk_slot* w = own;
  for (auto& slot : walks_) {
    if (w) break;
    if (!slot.taken || !slot.running) w = &slot;
  }
  if (!w) {
    // Every slot holds a running walk: the least recently stepped gives way.
    w = &walks_[0];
    for (auto& slot : walks_)
      if (slot.used < w->used) w = &slot;
  }
  // A walk that gives way may belong to another channel, which keeps its record by id and, on its
  // next "greater" fetch, finds no walk and starts a new one.
  end_walk(*w);
  w->taken = true;
  w->channel = channel;
  w->key_number = key_number;
  if (!w->cursor) w->cursor = new_walk_cursor();
  return w;
}

void keyed_file::end_walk(walk_slot& walk) {
  if (!walk.running) return;
  auto last = last_fetched_.find(walk.channel);
  // The id is needed only if the channel's last record is still the one this walk stands on; an
  // equal fetch or a walk on the other key may have replaced it. Without an id the channel is left
  // with no record, so that a later update or delete is refused.
  if (last != last_fetched_.end() && last->second.walk == &walk) {
    // Asked before the cursor closes: it still stands on the record.
    if (std::optional<record_id> id = walk.cursor->id_of_last())
      last->second = {*id, nullptr};
    else
      last_fetched_.erase(last);
  }
  walk.cursor->close();
  walk.running = false;
  walk.holds_last = false;
}

void keyed_file::end_walks() {
  for (auto& w : walks_) end_walk(w);
}

// Ending the walks comes first because that still asks the cursors for ids. The slots stay taken
// with a null cursor, which claim_walk fills again if needed.
void keyed_file::drop_walk_cursors() {
  end_walks();
  for (auto& w : walks_) w.cursor.reset();
}

void keyed_file::set_last(int channel, last_record record) {
  // A channel can have a walk on each key but has one last record. Clearing the flag on both makes
  // the next step of either walk register its record again.
  for (auto& w : walks_)
    if (w.channel == channel) w.holds_last = false;
  last_fetched_[channel] = record;
}

void keyed_file::forget_last(int channel) {
  for (auto& w : walks_)
    if (w.channel == channel) w.holds_last = false;
  last_fetched_.erase(channel);
}

const keyed_file::record_id* keyed_file::last_id(int channel) const {
  auto last = last_fetched_.find(channel);
  // An entry that still points at a walk has no usable id, so it counts as none here; that is why
  // update_last and delete_last call end_reads first.
  if (last == last_fetched_.end() || last->second.walk) return nullptr;
  return &last->second.id;
}

bool keyed_file::step_walk(walk_slot& walk, int channel, const std::string_view* skip, fetch_target& to) {
  if (walk.cursor->step(skip, to)) {
    walk.used = ++walk_clock_;
    recent_ = &walk;
    if (!walk.holds_last) {
      // The id 0 is a placeholder that is not read while walk is set. holds_last is set after
      // set_last, which clears it. Later steps of the same walk skip the map altogether, since the
      // entry follows the cursor.
      set_last(channel, {0, &walk});
      walk.holds_last = true;
    }
    return true;
  }
  // Closed here rather than through end_walk, which would keep the previous record by its id,
  // whereas a fetch that finds nothing must leave the channel without one. The slot stays taken
  // for the channel's next walk on this key.
  walk.cursor->close();
  walk.running = false;
  forget_last(channel);
  return false;
}

bool keyed_file::fetch_record(int channel, int key_number, fetch_operation operation, std::string_view key,
                              fetch_target& to) {
  // Mostly the walk stepped last goes on.
  walk_slot* walk = recent_ && recent_->taken && recent_->channel == channel && recent_->key_number == key_number
                        ? recent_
                        : walk_of(channel, key_number);
  // The open walk goes on only when key is that of the record it stands on. With keys "a", "a",
  // "b", a "greater or equal" fetch of "a" meets the first "a"; "greater" than "a" then passes
  // over the second and meets "b", as a new query would.
  if (walk && walk->running && operation == fetch_operation::greater && walk->cursor->met_last(key))
    return step_walk(*walk, channel, &key, to);
  // Any other fetch on this key ends the walk; the channel's walk on the other key stays open.
  if (walk) end_walk(*walk);

  if (operation == fetch_operation::equal) {
    record_id id = 0;
    if (fetch_equal(key_number, key, to, id)) {
      set_last(channel, {id, nullptr});
      return true;
    }
    forget_last(channel);
    return false;
  }
  walk = claim_walk(channel, key_number, walk);
  if (!walk->cursor->start(key_number, operation == fetch_operation::greater_or_equal, key)) {
    forget_last(channel);
    return false;
  }
  walk->running = true;
  // There is no key to skip on the first step: start has already placed the cursor by the
  // operation.
  return step_walk(*walk, channel, nullptr, to);
}

bool keyed_file::insert(std::string_view record) {
  if (!fits(record, "insert")) return false;
  end_reads();
  return insert_record(record);
}

bool keyed_file::update_last(int channel, std::string_view record) {
  if (!fits(record, "update")) return false;
  // The record's id is known once the walks have ended.
  end_reads();
  const record_id* id = last_id(channel);
  if (!id) {
    spdlog::warn("{}: update refused: channel {} has fetched no record", path_.string(), channel);
    return false;
  }
  write_result result = update_record(*id, record);
  if (result == write_result::gone) {
    spdlog::warn("{}: update refused: the record channel {} fetched was deleted meanwhile", path_.string(),
                 channel);
    // Only a record that is gone is forgotten. After an engine failure the channel keeps its id,
    // so the update can be tried again.
    last_fetched_.erase(channel);
  }
  return result == write_result::done;
}

bool keyed_file::delete_last(int channel) {
  end_reads();
  const record_id* last = last_id(channel);
  if (!last) {
    spdlog::warn("{}: delete refused: channel {} has fetched no record", path_.string(), channel);
    return false;
  }
  // Copied because last points into the map entry erased on the next line. As the erase comes
  // before the delete, the channel has no last record even when the delete fails, and must fetch
  // again.
  record_id id = *last;
  last_fetched_.erase(channel);
  write_result result = delete_record(id);
  if (result == write_result::gone)
    spdlog::warn("{}: delete refused: the record channel {} fetched was deleted meanwhile", path_.string(),
                 channel);
  return result == write_result::done;
}

void keyed_file::forget_channel(int channel) {
  // With the entry erased, no id is needed from the walks, so they are closed directly. The slots
  // become free but keep their cursors for the next owner.
  last_fetched_.erase(channel);
  for (auto& w : walks_) {
    if (!w.taken || w.channel != channel) continue;
    if (w.running) w.cursor->close();
    w.running = false;
    w.holds_last = false;
    w.taken = false;
  }
}

void keyed_file::release_cursors() { end_reads(); }

void keyed_file::for_each(int key_number, const std::function<void(std::string_view record)>& visit) {
  if (valid_key_number(key_number)) visit_records(key_number, visit);
}

std::vector<std::string> keyed_file::records_with_key(int key_number, std::string_view value) {
  if (!valid_key_number(key_number)) return {};
  // The value is cut as stored keys are, so with a 4-byte field "abcdef" finds the records whose
  // key is "abcd".
  return select_records(key_number, key_text(value, keys_[key_number].length));
}

keyed_file::record_page keyed_file::records_with_key_after(int key_number, std::string_view value, int64_t after,
                                                          size_t limit) {
  if (!valid_key_number(key_number) || limit == 0) return {};
  return select_record_page(key_number, key_text(value, keys_[key_number].length), after, limit);
}

size_t keyed_file::count_with_key(int key_number, std::string_view value) {
  if (!valid_key_number(key_number)) return 0;
  return count_records(key_number, key_text(value, keys_[key_number].length));
}

std::optional<bool> keyed_file::holds_alike(int key_number, std::string_view record,
                                           std::span<const byte_range> ranges) {
  if (!valid_key_number(key_number)) return false;
  if (ranges.size() > most_alike_ranges) {
    spdlog::error("{}: a comparison of {} ranges refused: at most {}", path_.string(), ranges.size(),
                  most_alike_ranges);
    return std::nullopt;
  }
  for (const byte_range& r : ranges) {
    // Written as a subtraction because offset + length could wrap around; the offset test before
    // it keeps the subtraction from going below zero. With a longest record of 100 bytes, offset
    // 90 passes with length 10 and is refused with 11.
    if (r.length == 0 || r.offset >= max_length_ || r.length > max_length_ - r.offset) {
      spdlog::error("{}: a comparison of bytes {} to {} refused: the file's longest record is {}", path_.string(),
                    r.offset, r.offset + r.length, max_length_);
      return std::nullopt;
    }
  }
  return find_alike(key_number, key_of(key_number, record), record, ranges);
}

int keyed_file::delete_where(int key_number, std::string_view value,
                             const std::function<bool(std::string_view record)>& keep) {
  if (!valid_key_number(key_number)) return 0;
  // The records are chosen, and keep is asked, before anything is written. When none is doomed the
  // open walks are left running, as no write follows.
  std::optional<std::vector<record_id>> doomed =
      doomed_records(key_number, key_text(value, keys_[key_number].length), keep);
  if (!doomed) return -1;
  if (doomed->empty()) return 0;
  end_reads();
  return delete_records(*doomed);
}

}  // namespace korvane
