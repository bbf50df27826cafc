// The stepped scheduler. A job's future is waited for in settle() even when
// the job was cancelled, so no worker outlives the scheduler.
#include "server/session/stepped_scheduler.h"

#include <algorithm>

namespace korvane {

stepped_scheduler::~stepped_scheduler() {
  for (auto& j : jobs_) j.running.wait();
}

pending_wait stepped_scheduler::run_on_worker(std::function<void()> work, std::function<void()> done) {
  auto live = std::make_shared<bool>(true);
  // The async policy starts the thread at once; a deferred job would run only inside wait().
  // Results keep the order of jobs_, whichever thread finishes first.
  jobs_.push_back(job{live, std::async(std::launch::async, std::move(work)), std::move(done)});
  // Cancelling only clears the shared flag; the entry stays until settle() drops it.
  return pending_wait([live] { *live = false; });
}

pending_wait stepped_scheduler::after(std::chrono::milliseconds delay_length, std::function<void()> done) {
  auto live = std::make_shared<bool>(true);
  delays_.push_back(delay{now_ + delay_length, next_order_++, live, std::move(done)});
  return pending_wait([live] { *live = false; });
}

void stepped_scheduler::settle() {
  while (!jobs_.empty()) {
    // The job is taken out before its done runs, since done may ask for more work and so change
    // jobs_.
    job j = std::move(jobs_.front());
    jobs_.pop_front();
    j.running.wait();
    if (!*j.live) continue;
    *j.live = false;
    j.done();
  }
}

void stepped_scheduler::advance(std::chrono::milliseconds step) {
  const time_point target = now_ + step;
  for (;;) {
    // Repeated on each round, because the done just called may have cancelled other delays.
    std::erase_if(delays_, [](const delay& d) { return !*d.live; });
    auto first = std::min_element(delays_.begin(), delays_.end(), [](const delay& a, const delay& b) {
      return a.end != b.end ? a.end < b.end : a.order < b.order;
    });
    if (first == delays_.end() || first->end > target) break;
    // Moved out and erased first: done may add a delay, and a growing vector would invalidate the
    // iterator.
    delay ending = std::move(*first);
    delays_.erase(first);
    // A delay of negative length ends before now_; max keeps the time from going back.
    now_ = std::max(now_, ending.end);
    *ending.live = false;
    ending.done();
    // Results arrive while the time stands at this end, so a delay they ask for counts from here:
    // in a 2 s step, one of 1 s asked for at 1 s still ends within the step.
    settle();
  }
  now_ = target;
}

size_t stepped_scheduler::waiting() const {
  size_t n = static_cast<size_t>(std::count_if(jobs_.begin(), jobs_.end(), [](const job& j) { return *j.live; }));
  return n + static_cast<size_t>(std::count_if(delays_.begin(), delays_.end(), [](const delay& d) { return *d.live; }));
}

}  // namespace korvane
