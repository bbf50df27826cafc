// A scheduler whose time moves only when told, for scripted sessions and
// tests of the dialogues. Worker jobs run at once on threads of their own,
// but their results reach the board only in settle(), in the order they were
// asked for; a delay ends only when advance() moves the time past it. So a
// transcript is the same on every run, however long hashing takes.
#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "server/session/scheduler.h"

namespace korvane {

class stepped_scheduler : public scheduler {
 public:
  stepped_scheduler() = default;
  // Waits for the worker jobs still running; their results are dropped.
  ~stepped_scheduler() override;
  stepped_scheduler(const stepped_scheduler&) = delete;
  stepped_scheduler& operator=(const stepped_scheduler&) = delete;

  pending_wait run_on_worker(std::function<void()> work, std::function<void()> done) override;
  pending_wait after(std::chrono::milliseconds delay, std::function<void()> done) override;
  time_point now() const override { return now_; }
  // As a small machine's pool would have; jobs run on threads of their own
  // anyway, but what is limited by this number is limited the same.
  size_t workers() const override { return 2; }

  // Waits for every worker job asked for, including those asked for by the
  // results it hands over, and hands each result over in order.
  void settle();
  // Moves the time on by step: each delay that ends meanwhile ends in the
  // order of its end (the time standing at that end), each followed by a
  // settle().
  void advance(std::chrono::milliseconds step);
  // Worker jobs and delays not ended or cancelled yet.
  size_t waiting() const;

 private:
  struct job {
    std::shared_ptr<bool> live;
    std::future<void> running;
    std::function<void()> done;
  };
  struct delay {
    time_point end;
    uint64_t order;
    std::shared_ptr<bool> live;
    std::function<void()> done;
  };

  std::deque<job> jobs_;
  std::vector<delay> delays_;
  uint64_t next_order_ = 0;
  time_point now_{};
};

}  // namespace korvane
