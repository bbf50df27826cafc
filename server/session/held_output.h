// What the board says to one caller, held back while a write made for the
// caller is committed but not yet synced (server/storage/commit_sync.h).
// "Your notice is saved", the welcome after a registration, the next prompt
// after a logon stored the caller's reader record: none reaches the caller
// before what it follows is on the disk, so nothing a caller was told is
// stored is lost when the machine goes down, and the board's thread never
// waits for the disk meanwhile. Output, charset changes and the closing of
// the connection keep their order; what only shapes the input (echo, limits,
// single keys) goes to the transport at once.
//
// Whose writes: those made during the caller's own turn (a line or a key
// it typed) are its own. Output outside its turns (a worker's result, a
// timer, another caller's turn) waits for every write made since its last
// turn began, whoever made it: a write is never missed, only waited for
// when it need not be.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/charset/charset.h"
#include "server/session/scheduler.h"
#include "server/session/transport.h"

namespace korvane {

class commit_sync;
class held_output;

// The holds of every caller of one board, looked at together: one look
// after the board's current turn, then one every poll_interval while any
// waits, whatever the number of callers held.
class sync_watch {
 public:
  // How often the holds look whether their writes are synced yet.
  static constexpr std::chrono::milliseconds poll_interval{1};

  // commits: the board's commit_sync; null when every write is on the disk
  // as it returns, and nothing is ever held. REQUIRES: waits and commits
  // outlive this, and this every held_output it watches.
  sync_watch(scheduler& waits, commit_sync* commits) : waits_(waits), commits_(commits) {}
  sync_watch(const sync_watch&) = delete;
  sync_watch& operator=(const sync_watch&) = delete;

  commit_sync* commits() const { return commits_; }

 private:
  friend class held_output;
  void watch(held_output& out);
  void forget(held_output& out);
  // Sends what is held for the writes synced by now; looks again soon when
  // any still waits.
  void look();
  void arm(std::chrono::milliseconds delay);

  scheduler& waits_;
  commit_sync* commits_;
  std::vector<held_output*> waiting_;
  pending_wait look_;
};

class held_output {
 public:
  // REQUIRES: t and watch outlive this.
  held_output(transport& t, sync_watch& watch);
  ~held_output();
  held_output(const held_output&) = delete;
  held_output& operator=(const held_output&) = delete;

  // The caller's turn, from construction to destruction: writes made in it
  // are the caller's.
  class turn {
   public:
    explicit turn(held_output& out) : out_(out) { out_.turn_begins(); }
    ~turn() { out_.turn_ends(); }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;

   private:
    held_output& out_;
  };

  // As the transport's, after whatever is held.
  void send(std::string_view text);
  void set_charset(charset c);
  void close_after_output();
  // Sends what is held when its writes are synced by now, without waiting
  // for the next look (the board is stopping: it synced every write).
  void send_synced();
  // The connection is gone: what is held is dropped, nothing more is held.
  void drop();
  bool holding() const { return !held_.empty(); }

 private:
  friend class sync_watch;
  struct held_step {
    enum class kind { text, charset, close } what;
    std::string text;
    charset to = charset::utf8;
  };

  void turn_begins();
  void turn_ends();
  // Whether the next step must wait: notes the writes it follows, and sends
  // what is held once they are synced.
  bool must_wait();
  void hold(held_step step);
  // Sends what is held, after a plain word when a sync it waited for failed.
  void release();

  transport& t_;
  sync_watch& watch_;
  commit_sync* commits_;
  uint64_t own_from_ = 0;    // the latest write when the caller's last turn began
  uint64_t hold_until_ = 0;  // the latest write what is said now follows
  uint64_t vouched_ = 0;     // writes up to this were checked for a failed sync (or came before the caller)
  bool dropped_ = false;
  std::vector<held_step> held_;
};

}  // namespace korvane
