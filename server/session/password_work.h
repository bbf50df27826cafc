// Password hashing and checking, the costliest work the board does for a
// caller: each takes a worker for tens of milliseconds and as much memory as
// the cost setting names (64 MiB at the shipped cost). At most `at_once` run
// at a time, so the memory they take is bounded by at_once times the cost;
// the rest wait in one line, in the order they were asked for, each holding
// only its request. A line of up to `quiet_line` requests is a short wait
// that nobody is told about; a caller whose request would stand beyond it
// is told to wait (would_wait).
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "server/session/scheduler.h"

namespace korvane {

class password_work {
 public:
  // REQUIRES: waits outlives this; at_once > 0.
  password_work(scheduler& waits, size_t at_once, size_t quiet_line);
  ~password_work();
  password_work(const password_work&) = delete;
  password_work& operator=(const password_work&) = delete;

  // Runs work on a worker once its turn comes, then done on the board's
  // thread (never inside this call). Destroying the returned wait before its
  // turn takes the request out of the line; after, done is not called. work
  // follows the scheduler's rules (no board state, no throw).
  pending_wait run(std::function<void()> work, std::function<void()> done);
  // Runs work as run does and hands its value to done, or nullopt when work
  // threw (logged under the name what).
  template <typename T>
  pending_wait run(const char* what, std::function<T()> work, std::function<void(std::optional<T>)> done);

  // True when a request asked for now would wait beyond the quiet line.
  bool would_wait() const;
  size_t running() const;
  size_t in_line() const;

 private:
  struct request;
  struct state;
  std::shared_ptr<state> state_;
};

template <typename T>
pending_wait password_work::run(const char* what, std::function<T()> work, std::function<void(std::optional<T>)> done) {
  return run_for_value<T>(
      [this](std::function<void()> job, std::function<void()> handed) { return run(std::move(job), std::move(handed)); },
      what, std::move(work), std::move(done));
}

}  // namespace korvane
