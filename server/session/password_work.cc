// The line of password work. A request given up while it runs still holds
// its place until the worker is done with it: the memory it takes is only
// freed then.
#include "server/session/password_work.h"

#include <algorithm>

namespace korvane {

struct password_work::request {
  std::function<void()> work;
  std::function<void()> done;
  bool live = true;  // false once given up
  pending_wait job;  // the scheduler's, once started
};

struct password_work::state {
  scheduler& waits;
  size_t at_once;
  size_t quiet_line;
  size_t running = 0;
  std::deque<std::shared_ptr<request>> line;

  state(scheduler& s, size_t n, size_t quiet) : waits(s), at_once(n), quiet_line(quiet) {}

  static void pump(const std::shared_ptr<state>& self) {
    while (self->running < self->at_once && !self->line.empty()) {
      std::shared_ptr<request> r = std::move(self->line.front());
      self->line.pop_front();
      if (!r->live) continue;
      ++self->running;
      std::weak_ptr<state> weak = self;
      r->job = self->waits.run_on_worker(std::move(r->work), [weak, r] {
        auto held = weak.lock();
        if (!held) return;
        --held->running;
        pump(held);
        if (!r->live) return;
        r->live = false;
        auto done = std::move(r->done);
        done();
      });
    }
  }
};

password_work::password_work(scheduler& waits, size_t at_once, size_t quiet_line)
    : state_(std::make_shared<state>(waits, std::max<size_t>(at_once, 1), quiet_line)) {}

password_work::~password_work() = default;

pending_wait password_work::run(std::function<void()> work, std::function<void()> done) {
  auto r = std::make_shared<request>();
  r->work = std::move(work);
  r->done = std::move(done);
  state_->line.push_back(r);
  state::pump(state_);
  return pending_wait([weak = std::weak_ptr<request>(r)] {
    if (auto held = weak.lock()) {
      held->live = false;
      held->done = nullptr;
    }
  });
}

bool password_work::would_wait() const {
  return state_->running >= state_->at_once && in_line() >= state_->quiet_line;
}

size_t password_work::running() const { return state_->running; }

size_t password_work::in_line() const {
  return static_cast<size_t>(
      std::count_if(state_->line.begin(), state_->line.end(), [](const auto& r) { return r->live; }));
}

}  // namespace korvane
