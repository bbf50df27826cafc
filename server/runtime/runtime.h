// The host's state, in one object: the board's data directory and clock, the
// text room, the modules loaded, the message and data files they opened and
// which are selected, every open channel and which one is served, the
// accounts, the mail file and the texts kept for modules. One thread owns it;
// the code around it is handed the runtime, and the host_ operations reach it
// through the one pointer server/host_api keeps (attach_runtime).
//
// What belongs to one user (records, work area, scanner, output, editor) is
// the channel's; the runtime only keeps the table of channels. The system
// channel stands in for a user while no user is served (start-up, midnight,
// shutdown): modules see its records then.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <queue>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "server/accounts/account_store.h"
#include "server/channels/channel.h"
#include "server/dates/dates.h"
#include "server/modules/modules.h"
#include "server/runtime/file_handles.h"
#include "server/runtime/text_ring.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// The channel number of the system context (midnight, shutdown, start-up).
constexpr int system_channel = -1;

// The open channels, indexed by their numbers: a new channel takes the
// lowest number free, so the numbers stay as few as the callers and finding
// one is an index. Walked in number order as (number, channel) pairs.
class channel_table {
 public:
  using slot = std::unique_ptr<channel>;
  class iterator {
   public:
    using value_type = std::pair<int, const slot&>;
    iterator(const std::vector<slot>& slots, size_t at) : slots_(&slots), at_(at) { skip_free(); }
    value_type operator*() const { return {static_cast<int>(at_), (*slots_)[at_]}; }
    iterator& operator++() {
      ++at_;
      skip_free();
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    void skip_free() {
      while (at_ < slots_->size() && !(*slots_)[at_]) ++at_;
    }
    const std::vector<slot>* slots_;
    size_t at_;
  };

  iterator begin() const { return {slots_, 0}; }
  iterator end() const { return {slots_, slots_.size()}; }
  size_t size() const { return open_; }
  bool empty() const { return open_ == 0; }
  channel* find(int number) const {
    return number >= 0 && static_cast<size_t>(number) < slots_.size() ? slots_[static_cast<size_t>(number)].get()
                                                                       : nullptr;
  }
  // A new channel under the lowest number free.
  channel& open();
  // Destroys the channel of number; its number is free again.
  void close(int number);

 private:
  std::vector<slot> slots_;
  std::priority_queue<int, std::vector<int>, std::greater<int>> free_;
  size_t open_ = 0;
};

// The selection stack of data files never grows beyond this; the oldest
// entry is dropped.
constexpr size_t data_file_selection_limit = 16;

// How long the board's writes wait for a lock another program holds: short
// enough that the callers the one thread serves meanwhile hardly notice.
constexpr std::chrono::milliseconds board_lock_wait{50};

struct loaded_module {
  std::string name;
  module_library library;   // closed last, when the module is unloaded
  module_descriptor* descriptor = nullptr;
  int16_t number = 0;       // the user_state of a user inside it
  std::string title;        // from the descriptor's description
};

class runtime {
 public:
  explicit runtime(std::filesystem::path data_dir);
  ~runtime();
  runtime(const runtime&) = delete;
  runtime& operator=(const runtime&) = delete;

  // ---- the board -------------------------------------------------------
  const std::filesystem::path& data_dir() const { return data_dir_; }
  host_clock& clock() { return clock_; }
  // Resolves a name a module gives (a backslash is a folder separator) inside
  // the data directory. Empty when the name is empty, absolute or leaves the
  // data directory.
  std::filesystem::path resolve_data_name(const std::string& name) const;

  // Published to modules as host_text_room.
  unsigned text_room() const { return text_room_; }
  void set_text_room(unsigned room) { text_room_ = room; }

  // Where the board's data files and accounts are kept; opened by
  // open_storage. Null until then: no data file opens.
  storage_engine* storage() { return storage_.get(); }
  // Opens the board's storage, its accounts and its mail references. Throws
  // account_error (or data_file_error, config_error) naming the store and
  // the cause.
  void open_storage();
  // From now on the board's writes commit without waiting for the disk and
  // are synced in groups by the commit_sync commits() gives (null when the
  // storage syncs each write in any case). The accounts are opened again to
  // take part. REQUIRES: open_storage, and no data file opened yet.
  void defer_syncs();
  commit_sync* commits() const { return commits_.get(); }
  // The accounts of the board; null until open_storage.
  account_store* accounts() { return accounts_.get(); }
  // Where the attachment references of mail are kept; null until open_storage.
  mail_reference_store* mail_references() { return mail_references_.get(); }

  // Storage failures so far: those of the data files' engines, and those
  // the host met on its own paths for a module (a mail number not drawn).
  // Each was logged where it happened; the board compares the count around
  // a routine to tell the user served that part of it was not stored.
  uint64_t storage_failures() const;
  void count_storage_failure() { ++host_storage_failures_; }

  // Errors of start-up that a module cannot see (a message or data file that
  // would not open); the loader reports them after the module's _INIT_.
  std::vector<std::string>& startup_errors() { return startup_errors_; }

  // Texts handed to modules (host_format_values and the date texts).
  const char* keep_text(std::string text) { return texts_.keep(std::move(text)); }

  // ---- modules ---------------------------------------------------------
  // The modules registered, in load order.
  std::vector<loaded_module>& modules() { return modules_; }
  const std::vector<loaded_module>& modules() const { return modules_; }
  // The module whose _INIT_ is running, which host_register_module fills in;
  // null at any other time.
  loaded_module* initialising = nullptr;
  // The message table of the module whose _INIT_ is running, or null: the
  // message file it opens is checked against it.
  const module_messages* initialising_messages = nullptr;
  // The shipped defaults (the folder a new data directory is filled from):
  // its message files give the texts of messages a module added later, for
  // a sysop's file that lacks them. Empty: none.
  std::filesystem::path shipped_dir;

  // The largest size any module declared with host_declare_area_size.
  void declare_area_size(unsigned bytes);
  // Size every work area gets: what the modules declared, and room for a
  // mail record (host_mail_record) composed at host_mail_record_offset with
  // a text as long as the mail file takes, the text room. Sized from the
  // layout host.h publishes, not from any module's own arithmetic.
  size_t work_area_size() const;
  // The shared scratch area, at least the work-area size.
  unsigned char* scratch_area();

  // ---- message files ---------------------------------------------------
  // source and uses are kept for a reload (host_api's reload_message_files).
  host_message_file* adopt_message_file(std::unique_ptr<message_file> file, std::filesystem::path source = {},
                                        std::optional<message_uses> uses = std::nullopt);
  const std::vector<std::unique_ptr<host_message_file>>& message_files() const { return message_files_; }
  // False when file is not one the runtime holds.
  bool close_message_file(host_message_file* file);
  host_message_file* selected_message_file = nullptr;
  // A message asked for with none selected is logged once.
  bool no_message_file_reported = false;

  // ---- data files ------------------------------------------------------
  host_data_file* adopt_data_file(std::unique_ptr<keyed_file> file, std::string name);
  // Closes the file; where it is on the selection stack, the entry stays as
  // "nothing selected", so restores still pair with their selects. False
  // when file is not one the runtime holds.
  bool close_data_file(host_data_file* file);
  // Routines select at entry and restore at exit; one that forgets to
  // restore must not grow the stack without end.
  void select_data_file(host_data_file* file);
  // Pops the selection; the routine that selected the file is done with it,
  // so a walk it left unfinished is ended rather than left holding a read
  // of the file while the board idles.
  void restore_data_file();
  // Ends every read a data file holds open (its walks, and the read its
  // fetches share): the board calls it once a module's routine is over, so
  // that no read outlasts the call that made it.
  void end_reads();
  // The data file currently selected, or null.
  host_data_file* selected_data_file() const { return selection_.empty() ? nullptr : selection_.back(); }
  const std::vector<host_data_file*>& data_file_selection() const { return selection_; }
  void clear_data_file_selection() { selection_.clear(); }

  // Opens a data file of the board's storage (a path inside the data
  // directory). Throws data_file_error naming the file and the cause, also
  // when no storage is open.
  host_data_file* open_data_file(const std::filesystem::path& file, const std::filesystem::path& definitions,
                                 unsigned max_length, std::string name);

  // The host's mail file, email.dat, opened as a data file so modules can
  // select it (mail_data_file). Throws data_file_error.
  void open_mail_file();
  void close_mail_file();
  host_data_file* mail_file() const { return mail_file_; }

  // ---- channels --------------------------------------------------------
  // A new channel whose flushed output goes to sink; its work area is sized.
  channel& open_channel(std::function<void(std::string_view)> sink, std::function<void()> hang_up = {});
  // Forgets the channel everywhere (the record it fetched last in each file
  // too: its number may serve another user next) and destroys it.
  void close_channel(channel& c);
  channel* find_channel(int number) { return channels_.find(number); }
  // Every open channel, by number.
  const channel_table& channels() const { return channels_; }
  // The records modules see while no user is served.
  channel& system() { return system_; }
  // The channel whose records are current, or null in the system context.
  // Set by serve_channel (server/host_api/host_api.h).
  channel* serving = nullptr;
  // Whether the colour codes of what modules show become ANSI colour
  // (server/text/colour_codes.h); off, they are shown as typed.
  bool colour_codes = true;

 private:
  std::filesystem::path data_dir_;
  host_clock clock_;
  unsigned text_room_ = 4384;
  std::unique_ptr<storage_engine> storage_;
  std::shared_ptr<commit_sync> commits_;
  std::unique_ptr<account_store> accounts_;
  std::unique_ptr<mail_reference_store> mail_references_;
  std::vector<std::string> startup_errors_;
  uint64_t host_storage_failures_ = 0;
  text_ring texts_;

  std::vector<loaded_module> modules_;
  unsigned declared_area_size_ = 0;
  std::vector<unsigned char> scratch_;

  std::vector<std::unique_ptr<host_message_file>> message_files_;
  std::vector<std::unique_ptr<host_data_file>> data_files_;
  std::vector<host_data_file*> selection_;  // back() is current
  host_data_file* mail_file_ = nullptr;

  channel_table channels_;
  channel system_{system_channel};
};

}  // namespace korvane
