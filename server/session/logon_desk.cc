// The logon desk. The memory of failures is pruned only when it grows large,
// so a quiet board keeps a few stale entries at no cost.
#include "server/session/logon_desk.h"

#include <algorithm>

#include "server/accounts/passwords.h"
#include "server/crypto/sodium.h"
#include "server/session/dialogue.h"
#include "server/text/text.h"

namespace korvane {
namespace {

constexpr size_t failure_records_max = 4096;

}  // namespace

logon_desk::logon_desk(board& b, const board_config& config, scheduler& waits)
    : board_(b), config_(config), waits_(waits) {
  std::string throwaway = random_password(24);
  dummy_hash_ = hash_password(throwaway, config_.password);
  forget_secret(throwaway);
  board_.change_password = [this](channel& c) {
    auto it = dialogues_.find(c.number);
    if (it == dialogues_.end()) return false;
    it->second->begin_password_change();
    return true;
  };
}

logon_desk::~logon_desk() { board_.change_password = nullptr; }

void logon_desk::enrol(int channel_number, dialogue& d) { dialogues_[channel_number] = &d; }

void logon_desk::leave(int channel_number) { dialogues_.erase(channel_number); }

std::chrono::milliseconds logon_desk::note_failed_logon(const std::string& address) {
  auto now = waits_.now();
  if (failures_.size() > failure_records_max) {
    std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.last > failure_memory; });
  }
  failure_record& r = failures_[address];
  if (now - r.last > failure_memory) r.count = 0;
  r.last = now;
  ++r.count;
  return std::chrono::milliseconds(1000) * (1u << std::min(r.count - 1, 4u));
}

pending_wait logon_desk::check_password(const std::string& user_id, std::string password,
                                        const std::string& address, std::function<void(password_check)> done) {
  std::optional<account> found = board_.accounts().find(user_id);
  std::string hash = found && !found->password_hash.empty() ? found->password_hash : dummy_hash_;
  // First the worker's check, then, for a wrong password, the delay: one
  // wait stands for both.
  auto current = std::make_shared<pending_wait>();
  *current = run_on_worker<bool>(
      waits_, "password check",
      [hash = std::move(hash), password = std::move(password)]() mutable {
        bool right = verify_password(hash, password);
        forget_secret(password);
        return right;
      },
      [this, current, found = std::move(found), address, done = std::move(done)](std::optional<bool> right) mutable {
        if (right.value_or(false) && found && !found->password_hash.empty())
          return done(password_check{std::move(found), true});
        bool known_id = found.has_value();
        *current = waits_.after(note_failed_logon(address), [known_id, done = std::move(done)] {
          done(password_check{std::nullopt, known_id});
        });
      });
  return pending_wait([current] { current->cancel(); });
}

bool logon_desk::account_online(std::string_view user_id) const {
  auto online = board_.channels_online();
  return std::any_of(online.begin(), online.end(),
                     [&](const channel* other) { return equal_ignoring_case(other->account.user_id, user_id); });
}

}  // namespace korvane
