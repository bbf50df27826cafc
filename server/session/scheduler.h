// How a dialogue waits without holding up the board: for work on a worker
// thread (password hashing), and for a delay (after a wrong password). What
// is waited for always ends on the board's one thread, never inside the call
// that asked for it, and not at all once its pending_wait is gone.
//
// Two schedulers exist: the event loop's (network/loop_scheduler.h) and the
// stepped one of scripted sessions and tests (stepped_scheduler.h), whose
// time moves only when told.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvane {

// Something asked of a scheduler that has not ended yet. Destroying it, or
// cancel(), means its done is never called; after done was called, both are
// harmless. Move-only.
class pending_wait {
 public:
  pending_wait() = default;
  explicit pending_wait(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  pending_wait(pending_wait&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  pending_wait& operator=(pending_wait&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  pending_wait(const pending_wait&) = delete;
  pending_wait& operator=(const pending_wait&) = delete;
  ~pending_wait() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

 private:
  std::function<void()> cancel_;
};

class scheduler {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~scheduler() = default;
  // Runs work on a worker thread, then done on the board's thread. work must
  // touch no board state and must not throw.
  virtual pending_wait run_on_worker(std::function<void()> work, std::function<void()> done) = 0;
  // Calls done on the board's thread once delay has passed.
  virtual pending_wait after(std::chrono::milliseconds delay, std::function<void()> done) = 0;
  // The time delays are measured in (steady; a script's moves only when told).
  virtual time_point now() const = 0;
  // How many worker jobs run at once.
  virtual size_t workers() const = 0;
};

// Logs that the worker job named what failed.
void log_worker_failure(const char* what, const std::exception& e);

// Runs work through run (a function taking the worker's job and the hand-over
// on the board's thread, as scheduler::run_on_worker does) and hands work's
// value to done, or nullopt when work threw (logged under the name what).
template <typename T, typename Run>
pending_wait run_for_value(Run&& run, const char* what, std::function<T()> work,
                           std::function<void(std::optional<T>)> done) {
  // Written on the worker before the scheduler hands over to the board's
  // thread, read only after.
  auto result = std::make_shared<std::optional<T>>();
  return run(
      [result, what, work = std::move(work)] {
        try {
          *result = work();
        } catch (const std::exception& e) {
          log_worker_failure(what, e);
        }
      },
      [result, done = std::move(done)] { done(std::move(*result)); });
}

// Runs work on a worker of s and hands its value to done on the board's
// thread, or nullopt when work threw (logged under the name what).
template <typename T>
pending_wait run_on_worker(scheduler& s, const char* what, std::function<T()> work,
                           std::function<void(std::optional<T>)> done) {
  return run_for_value<T>(
      [&s](std::function<void()> job, std::function<void()> handed) {
        return s.run_on_worker(std::move(job), std::move(handed));
      },
      what, std::move(work), std::move(done));
}

}  // namespace korvane
