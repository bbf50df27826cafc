// Holding a caller's output until the writes it follows are synced. The
// watch's first look comes once the board's current turn is over (a wait of
// no delay ends after it), so that the sync it asks for takes every write of
// the turn at once; later looks come every poll_interval, one for all the
// callers held.
#include "server/session/held_output.h"

#include <algorithm>

#include "server/storage/commit_sync.h"

namespace korvane {

void sync_watch::watch(held_output& out) {
  waiting_.push_back(&out);
  if (waiting_.size() == 1) arm(std::chrono::milliseconds(0));
}

void sync_watch::forget(held_output& out) {
  std::erase(waiting_, &out);
  if (waiting_.empty()) look_.cancel();
}

void sync_watch::arm(std::chrono::milliseconds delay) {
  look_ = waits_.after(delay, [this] { look(); });
}

void sync_watch::look() {
  commits_->sync_soon();
  const uint64_t durable = commits_->durable();
  // A release only sends: it holds nothing new and forgets no other.
  std::vector<held_output*> released;
  std::erase_if(waiting_, [&](held_output* out) {
    if (out->hold_until_ > durable) return false;
    released.push_back(out);
    return true;
  });
  for (held_output* out : released) out->release();
  if (!waiting_.empty()) arm(poll_interval);
}

held_output::held_output(transport& t, sync_watch& watch) : t_(t), watch_(watch), commits_(watch.commits()) {
  if (commits_) own_from_ = vouched_ = commits_->written();
}

held_output::~held_output() {
  if (!held_.empty()) watch_.forget(*this);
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
  if (!held_.empty()) {
    watch_.forget(*this);
    release();
  }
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
  watch_.forget(*this);
  release();
}

void held_output::drop() {
  dropped_ = true;
  if (!held_.empty()) watch_.forget(*this);
  held_.clear();
}

void held_output::hold(held_step step) {
  const bool first = held_.empty();
  held_.push_back(std::move(step));
  if (first) watch_.watch(*this);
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
