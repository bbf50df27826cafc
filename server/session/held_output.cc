// Holding a caller's output until the writes it follows are synced. The
// first look comes once the board's current turn is over (a wait of no
// delay ends after it), so that the sync it asks for takes every write of
// the turn at once; later looks come every poll_interval.
#include "server/session/held_output.h"

#include <algorithm>

#include "server/storage/commit_sync.h"

namespace korvane {

held_output::held_output(transport& t, scheduler& waits, commit_sync* commits)
    : t_(t), waits_(waits), commits_(commits) {
  if (commits_) own_from_ = vouched_ = commits_->written();
}

void held_output::turn_begins() {
  if (commits_) own_from_ = commits_->written();
}

void held_output::turn_ends() {
  // A write of the turn that nothing was said after still holds what is
  // said next.
  if (commits_ && commits_->written() > own_from_) hold_until_ = std::max(hold_until_, commits_->written());
}

bool held_output::must_wait() {
  if (!commits_ || dropped_) return false;
  if (const uint64_t written = commits_->written(); written > own_from_) hold_until_ = std::max(hold_until_, written);
  if (hold_until_ > commits_->durable()) return true;
  if (!held_.empty()) release();
  return false;
}

void held_output::send(std::string_view text) {
  if (must_wait()) return hold({held_step::kind::text, std::string(text)});
  t_.send(text);
}

void held_output::set_charset(charset c) {
  if (must_wait()) return hold({held_step::kind::charset, {}, c});
  t_.set_charset(c);
}

void held_output::close_after_output() {
  if (must_wait()) return hold({held_step::kind::close, {}});
  t_.close_after_output();
}

void held_output::send_synced() {
  if (held_.empty() || hold_until_ > commits_->durable()) return;
  poll_.cancel();
  release();
}

void held_output::drop() {
  dropped_ = true;
  held_.clear();
  poll_.cancel();
}

void held_output::hold(held_step step) {
  const bool first = held_.empty();
  held_.push_back(std::move(step));
  if (first) poll_ = waits_.after(std::chrono::milliseconds(0), [this] {
    commits_->sync_soon();
    poll();
  });
}

void held_output::poll() {
  if (hold_until_ > commits_->durable()) {
    poll_ = waits_.after(poll_interval, [this] { poll(); });
    return;
  }
  release();
}

void held_output::release() {
  std::vector<held_step> steps;
  steps.swap(held_);
  if (commits_->failed_between(vouched_, hold_until_))
    t_.send("\nThe board could not make sure that what you did just now is stored: its disk failed. "
            "It may be lost.\n");
  vouched_ = hold_until_;
  // A step may end the connection; nothing is sent after that.
  for (auto& step : steps) {
    if (dropped_) return;
    switch (step.what) {
      case held_step::kind::text: t_.send(step.text); break;
      case held_step::kind::charset: t_.set_charset(step.to); break;
      case held_step::kind::close: t_.close_after_output(); break;
    }
  }
}

}  // namespace korvane
