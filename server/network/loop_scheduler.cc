// The loop's scheduler. A wait's liveness is a flag read and written only on
// the loop's thread; a worker only carries it along. A cancelled delay also
// cancels its timer, so a board shutting down does not wait for it.
#include "server/network/loop_scheduler.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <memory>
#include <thread>

namespace korvane {

size_t loop_scheduler::default_workers() {
  size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores / 2, 1, 4);
}

loop_scheduler::loop_scheduler(asio::io_context& io, size_t workers)
    : io_(io), worker_count_(std::max<size_t>(workers, 1)), workers_(worker_count_) {}

loop_scheduler::~loop_scheduler() { workers_.join(); }

pending_wait loop_scheduler::run_on_worker(std::function<void()> work, std::function<void()> done) {
  auto live = std::make_shared<bool>(true);
  asio::post(workers_, [this, live, work = std::move(work), done = std::move(done)]() mutable {
    work();
    asio::post(io_, [live, done = std::move(done)] {
      if (!*live) return;
      *live = false;
      done();
    });
  });
  return pending_wait([live] { *live = false; });
}

pending_wait loop_scheduler::after(std::chrono::milliseconds delay, std::function<void()> done) {
  auto live = std::make_shared<bool>(true);
  auto timer = std::make_shared<asio::steady_timer>(io_, delay);
  timer->async_wait([live, timer, done = std::move(done)](boost::system::error_code ec) {
    // A timer that expired just before its cancel still reports success.
    if (ec || !*live) return;
    *live = false;
    done();
  });
  return pending_wait([live, weak = std::weak_ptr<asio::steady_timer>(timer)] {
    *live = false;
    if (auto t = weak.lock()) t->cancel();
  });
}

}  // namespace korvane
