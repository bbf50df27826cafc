// The scheduler of the board's event loop: worker jobs on a small thread
// pool, their results and the ends of delays posted back to the one
// io_context thread that runs everything else.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "server/network/asio.h"
#include "server/session/scheduler.h"

namespace korvane {

class loop_scheduler : public scheduler {
 public:
  // One worker for every two cores, at least one and at most four. Workers
  // hash passwords, and each hash takes as much memory as the cost setting
  // names while it runs (64 MiB as shipped); hashing at that cost is bound by
  // the memory's speed more than by cores, and past four at once a machine
  // of 15 cores hashed no faster (README: the password cost).
  static size_t default_workers();

  // REQUIRES: io outlives the scheduler.
  explicit loop_scheduler(asio::io_context& io, size_t workers = default_workers());
  // Waits for the worker jobs still running; results not yet handed over
  // are dropped with the io_context.
  ~loop_scheduler() override;
  loop_scheduler(const loop_scheduler&) = delete;
  loop_scheduler& operator=(const loop_scheduler&) = delete;

  pending_wait run_on_worker(std::function<void()> work, std::function<void()> done) override;
  pending_wait after(std::chrono::milliseconds delay, std::function<void()> done) override;
  time_point now() const override { return std::chrono::steady_clock::now(); }
  size_t workers() const override { return worker_count_; }

 private:
  asio::io_context& io_;
  size_t worker_count_;
  asio::thread_pool workers_;
};

}  // namespace korvane
