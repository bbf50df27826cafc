// The logon desk. A password typed at the logon becomes a check_request in
// its address's queue; pump starts the queue's first once the address's
// next_check has come, one at a time; checked notes the outcome, sets the
// next check and answers the caller (after the back-off, on a failure).
// Nothing here holds a reference into addresses_ across a call into a
// dialogue, since a dialogue may ask for another check from inside its
// answer.
//
// The memory of an address is dropped once nothing about it is left to
// wait for: that is looked for at each new check, over every address (cheap
// while addresses_ stays below records_max, which it is held to). An
// account's memory of strangers goes once its last hour holds nothing; it
// is held to what an hour of checks can make (at most strangers_checked_max
// checks each quarter hour per account).
#include "server/session/logon_desk.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "server/accounts/passwords.h"
#include "server/crypto/sodium.h"
#include "server/logging/audit_log.h"
#include "server/logging/board_metrics.h"
#include "server/host_api/host_api.h"
#include "server/session/dialogue.h"
#include "server/text/text.h"

namespace korvane {
namespace {

// A bound on addresses_ alone, applied inside forget_stale. check_password trims first and adds
// its record afterwards, so the map may stand at 4097 until the next check.
constexpr size_t records_max = 4096;
// Within this interval repeats are only counted, separately per account for slowed strangers and
// per address for refused callers; the next line logged carries the count.
constexpr auto refusal_log_interval = std::chrono::minutes(1);

// Rounds up, so a wait is never told shorter than it is: 1 ms is "1 second", 119001 ms is "2
// minutes", and 121 seconds is "3 minutes". Zero stays "0 seconds".
std::string spoken(std::chrono::milliseconds d) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d + std::chrono::milliseconds(999)).count();
  if (seconds < 120) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return std::to_string((seconds + 59) / 60) + " minutes";
}

}  // namespace

// Shared by the queue, the record's checking and the callbacks under way, so it outlives its place
// in the queue. The caller's pending_wait has only a weak pointer to it.
struct logon_desk::check_request {
  std::string address;
  std::string user_id;
  std::string password;  // wiped once the check has its copy
  // Moved out before it is called, so it runs at most once; cancel empties it.
  std::function<void(password_check)> done;
  // May be empty. Told true as the check is handed to the workers and false when the outcome is
  // back, unless the caller gave up in between.
  std::function<void(bool)> on_worker;
  std::string stranger_of;  // the account (in lower case) when a stranger's check of it has started
  bool live = true;      // false once answered or given up by the caller
  pending_wait answer;   // the back-off after a failure, or the hand-over
};

logon_desk::logon_desk(board& b, const board_config& config, scheduler& waits)
    : board_(b), config_(config), waits_(waits), syncs_(waits, b.host().commits()), passwords_(waits, waits.workers(), 4 * waits.workers()) {}

// Bursts still open are logged here, or their failures would go unreported. Only queued passwords
// need wiping: a request that left the queue had its own wiped on the way.
logon_desk::~logon_desk() {
  for (auto& [address, r] : addresses_) {
    if (r.failures > 0) end_burst(address, r);
    for (auto& request : r.queue) forget_secret(request->password);
  }
}

// Keeps a bare pointer that later loops follow, so a dialogue must leave before it is destroyed.
// Enrolling on a number already taken replaces the earlier entry.
void logon_desk::enrol(int channel_number, dialogue& d) { dialogues_[channel_number] = &d; }

void logon_desk::leave(int channel_number) { dialogues_.erase(channel_number); }

void logon_desk::send_synced_output() {
  // A dialogue must not leave from inside this call: that would erase the entry the loop stands
  // on.
  for (auto& [number, d] : dialogues_) d->send_synced();
}

// Doubles from 1 second and stops at 16: failures 1 to 5 give 1, 2, 4, 8 and 16 seconds, as does
// every later one after that. Without the test for zero, failures - 1 would wrap around and give
// 16 seconds.
std::chrono::milliseconds logon_desk::backoff(unsigned failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(1000) * (1u << std::min(failures - 1, 4u));
}

// The same doubling with a far higher ceiling, stranger_wait_max. Capping the shift at 20 keeps it
// defined and the product within 64 bits however many failures there are.
std::chrono::milliseconds logon_desk::strangers_backoff(unsigned failures) {
  if (failures == 0) return std::chrono::milliseconds(0);
  std::chrono::milliseconds wait = std::chrono::milliseconds(1000) * (int64_t{1} << std::min(failures - 1, 20u));
  return std::min<std::chrono::milliseconds>(wait, stranger_wait_max);
}

// ---- checking ---------------------------------------------------------------

pending_wait logon_desk::check_password(const std::string& user_id, std::string password, const std::string& address,
                                        std::function<void(password_check)> done,
                                        std::function<void(bool)> on_worker) {
  // Must come before the reference to the address's record is taken, since it may erase that very
  // record.
  forget_stale();
  auto request = std::make_shared<check_request>();
  request->address = address;
  request->user_id = user_id;
  request->password = std::move(password);
  request->done = std::move(done);
  request->on_worker = std::move(on_worker);
  address_record& r = addresses_[address];
  // A locked id never joins the queue: it costs no hashing and does not wait out the address's
  // back-off. The password is wiped here because start_check will not see this request.
  if (auto locked = locked_for(r, user_id)) {
    forget_secret(request->password);
    answer_soon(request, password_check{std::nullopt, false, *locked});
  } else {
    r.queue.push_back(request);
    pump(address);
  }
  // Holds the request weakly, so that giving up after the request is finished and gone does
  // nothing.
  return pending_wait([this, weak = std::weak_ptr<check_request>(request)] {
    if (auto held = weak.lock()) cancel(held);
  });
}

// Called for a new request, after each check and by the wake timer. The record is looked up afresh
// each time, as it may be gone by then.
void logon_desk::pump(const std::string& address) {
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return;
  address_record& r = it->second;
  // start_check sets checking, which ends the loop. Requests that need no check (given up, locked,
  // slowed) are passed over, and the next is taken at once.
  while (!r.checking && !r.queue.empty()) {
    auto now = waits_.now();
    if (now < r.next_check) {
      // Rounded up so that the timer does not fire early: 0.4 ms left becomes 1 ms, not 0, which
      // would only find the address still waiting.
      auto delay = std::chrono::ceil<std::chrono::milliseconds>(r.next_check - now);
      r.wake = waits_.after(delay, [this, address] { pump(address); });
      return;
    }
    std::shared_ptr<check_request> request = std::move(r.queue.front());
    r.queue.pop_front();
    if (!request->live) continue;
    // Locked meanwhile, by a failure of the caller before it in the queue.
    if (auto locked = locked_for(r, request->user_id)) {
      forget_secret(request->password);
      answer_soon(request, password_check{std::nullopt, false, *locked});
      continue;
    }
    // Looked up when the check starts, not when it was asked for, so a password changed while the
    // request queued is the one that counts.
    std::optional<account> found = board_.accounts().find(request->user_id);
    // Unknown ids and accounts without a password skip the strangers' limits and go straight to
    // start_check's dummy.
    if (found && !found->password_hash.empty()) {
      std::vector<std::string> known = board_.accounts().logon_networks(found->user_id);
      if (std::find(known.begin(), known.end(), logon_network(address)) == known.end()) {
        // Keyed by the account's own id in lower case, so every spelling typed shares one record.
        std::string key = ascii_lower(found->user_id);
        account_record& a = accounts_[key];
        // A slowed stranger's password is not checked, so it is no failure: neither the address's
        // back-off nor the account's failures grow.
        if (auto wait = strangers_wait(a, address)) {
          note_slowed_stranger(found->user_id, a, *wait);
          forget_secret(request->password);
          answer_soon(request, password_check{std::nullopt, true, {}, *wait});
          continue;
        }
        // Counted at the start, so that checks of one account under way from several addresses at
        // once all count towards the limit.
        a.checks.push_back(waits_.now());
        request->stranger_of = key;
      }
    }
    start_check(address, r, std::move(request), std::move(found));
  }
  if (r.queue.empty()) r.wake.cancel();
}

// Returns nothing when a check may start now, otherwise the time left. Two limits apply, a number
// of checks within failure_memory and a back-off after others' failures; the later of the two
// decides.
std::optional<std::chrono::milliseconds> logon_desk::strangers_wait(account_record& a, const std::string& address) {
  auto now = waits_.now();
  while (!a.failures.empty() && now - a.failures.front().first > stranger_failure_memory) a.failures.pop_front();
  while (!a.checks.empty() && now - a.checks.front() > failure_memory) a.checks.pop_front();
  scheduler::time_point open = now;
  // Waits for enough old checks to age out. Were the limit 3, with checks at minutes 0, 4 and 9,
  // the next would open once the one of minute 0 is failure_memory old.
  if (a.checks.size() >= strangers_checked_max)
    open = std::max(open, a.checks[a.checks.size() - strangers_checked_max] + failure_memory);
  unsigned others = 0;
  scheduler::time_point last_other{};
  for (const auto& [when, from] : a.failures) {
    if (from == address) continue;  // the address's own failures are its back-off's
    ++others;
    last_other = std::max(last_other, when);
  }
  // With three failures from other addresses, the last 1 second ago, the back-off is 4 seconds and
  // 3 are left, unless stranger_wait_max is lower.
  if (others > 0) open = std::max(open, last_other + strangers_backoff(others));
  if (open <= now) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(open - now);
}

// The first refusal is logged at once; later ones within the interval only raise slowed_unlogged,
// which the next logged line reports and resets.
void logon_desk::note_slowed_stranger(const std::string& user_id, account_record& a, std::chrono::milliseconds wait) {
  auto now = waits_.now();
  if (a.slowed_logged && now - *a.slowed_logged < refusal_log_interval) {
    ++a.slowed_unlogged;
    return;
  }
  std::string since = a.slowed_unlogged > 0
                          ? " (and " + std::to_string(a.slowed_unlogged) + " more since the last such line)"
                          : std::string();
  security_event(spdlog::level::warn, "{} takes no password from addresses it has not logged on from for {}: {} failed logons from such "
               "addresses within the hour{}",
               user_id, spoken(wait), a.failures.size(), since);
  a.slowed_logged = now;
  a.slowed_unlogged = 0;
}

// Stores the network that pump compares against, so later logons from it are no stranger's. An
// account_error is only logged, since a failed store must not spoil a logon whose password was
// right.
void logon_desk::remember_logon(const std::string& user_id, const std::string& address) {
  try {
    auto when = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    board_.accounts().remember_logon_network(user_id, logon_network(address), when.count());
  } catch (const account_error& e) {
    // The next logon from there is a stranger's again; nothing worse.
    spdlog::warn("{}: the network of {} is not remembered: {}", user_id, address, e.what());
  }
}

void logon_desk::start_check(const std::string& address, address_record& r, std::shared_ptr<check_request> request,
                             std::optional<account> found) {
  // An unknown id, or an account without a password, is checked against the
  // dummy hash; until there is one, its making stands for the check.
  bool own_hash = found && !found->password_hash.empty();
  // Either way a password hash is computed, so an unknown id costs work comparable to a known one.
  std::string hash = own_hash ? found->password_hash : dummy_hash_;
  struct outcome {
    bool right = false;
    std::string dummy_made;
  };
  // Set before the work is handed over: this is what keeps pump to one check per address and
  // forget_stale from dropping the record.
  r.checking = request;
  if (request->on_worker) request->on_worker(true);
  // The job works on its own copies and touches nothing of the desk; its findings come back as an
  // outcome to the second callback, which alone changes the desk's state.
  r.check = passwords_.run<outcome>(
      "password check",
      [hash = std::move(hash), password = request->password, cost = config_.password]() mutable {
        outcome o;
        if (hash.empty()) {
          std::string throwaway = random_password(24);
          o.dummy_made = hash_password(throwaway, cost);
          forget_secret(throwaway);
        } else {
          o.right = verify_password(hash, password);
        }
        forget_secret(password);
        return o;
      },
      [this, address, request, found, own_hash](std::optional<outcome> o) {
        // Several addresses may each have made a dummy before the first came back; the first to
        // arrive is kept.
        if (o && !o->dummy_made.empty() && dummy_hash_.empty()) dummy_hash_ = std::move(o->dummy_made);
        // A match counts only against the account's own hash, never the dummy. A job that gave no
        // outcome is taken as a wrong password.
        checked(address, request, found, own_hash && o && o->right);
      });
  forget_secret(request->password);
}

void logon_desk::checked(const std::string& address, const std::shared_ptr<check_request>& request,
                         const std::optional<account>& found, bool right) {
  address_record& r = addresses_[address];
  r.checking = nullptr;
  // Emptied before it is called, so it cannot run twice.
  if (request->on_worker) std::exchange(request->on_worker, nullptr)(false);
  password_check verdict;
  verdict.known_id = found.has_value();
  std::chrono::milliseconds wait{0};
  const bool own = right && found && !found->password_hash.empty();
  if (own) {
    // Clears this id's count towards a lockout, but not the address's failures: after three
    // failures and a success, a further failure within failure_memory waits 8 seconds, not 1.
    r.by_user_id.erase(ascii_lower(request->user_id));
    verdict.found = found;
  } else {
    // Done even when the caller has given up meanwhile, so hanging up during a check does not
    // avoid the back-off.
    wait = note_failure(address, r, request->user_id, found);
    r.next_check = waits_.now() + wait;
  }
  if (!request->stranger_of.empty()) {
    account_record& a = accounts_[request->stranger_of];
    if (own)
      remember_logon(found->user_id, address);
    else
      a.failures.emplace_back(waits_.now(), address);
  }
  // Runs after next_check is set, so the next in the queue waits out the back-off this failure
  // earned.
  pump(address);
  // Last: the answer may ask for another check.
  if (!request->live) return;
  if (wait.count() == 0) {
    request->live = false;
    auto done = std::move(request->done);
    done(verdict);
    return;
  }
  // The same wait as next_check, so the caller hears of the failure about when the address may try
  // again. Kept in the request so that cancel can stop it.
  request->answer = waits_.after(wait, [request, verdict] {
    request->live = false;
    auto done = std::move(request->done);
    done(verdict);
  });
}

// Returns the back-off before the address's next check.
std::chrono::milliseconds logon_desk::note_failure(const std::string& address, address_record& r,
                                                   const std::string& user_id, const std::optional<account>& found) {
  auto now = waits_.now();
  // After a quiet failure_memory the old burst is logged and the count starts from zero, so the
  // back-off is 1 second again.
  if (r.failures > 0 && now - r.last > failure_memory) end_burst(address, r);
  if (r.failures == 0) r.first = now;
  ++r.failures;
  r.last = now;
  // Failures on unknown ids share the empty name, which end_burst prints as "unknown user ids".
  ++r.burst_by_name[found ? found->user_id : std::string()];

  // Counted per address and id as typed, in lower case, whether or not such an account exists.
  user_id_record& u = r.by_user_id[ascii_lower(user_id)];
  if (now - u.last > failure_memory) u.failures = 0;
  ++u.failures;
  u.last = now;
  // A lockout of zero turns locking off. The count is not reset by a lock: with lockout_failures
  // at 5, a sixth failure after the lock ends, within failure_memory of the fifth, locks again at
  // once.
  if (config_.lockout.count() > 0 && u.failures >= config_.lockout_failures && u.locked_until <= now) {
    u.locked_until = now + config_.lockout;
    bump(metrics().lockouts);
    // An unknown id is not named: it is often a password typed at the
    // wrong prompt.
    security_event(spdlog::level::warn, "{} takes no password from {} for {}, after {} failed logons from there",
                 found ? found->user_id : std::string("an unknown user id"), address, spoken(config_.lockout),
                 u.failures);
  }
  return backoff(r.failures);
}

std::optional<std::chrono::milliseconds> logon_desk::locked_for(address_record& r, const std::string& user_id) const {
  // Uses find rather than the index operator, so that asking leaves no empty record behind.
  auto it = r.by_user_id.find(ascii_lower(user_id));
  if (it == r.by_user_id.end()) return std::nullopt;
  auto now = waits_.now();
  if (it->second.locked_until <= now) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(it->second.locked_until - now);
}

// Answers on the board's thread, after the call that asked.
void logon_desk::answer_soon(const std::shared_ptr<check_request>& request, password_check verdict) {
  // The empty job is there only for its completion, which comes back later; the caller thus has
  // its pending_wait before done runs.
  request->answer = waits_.run_on_worker([] {}, [request, verdict = std::move(verdict)] {
    request->live = false;
    auto done = std::move(request->done);
    done(verdict);
  });
}

void logon_desk::cancel(const std::shared_ptr<check_request>& request) {
  // Serves a request at any stage: a queued one is taken out, a waiting answer is stopped, and one
  // under check runs on, with checked noting its outcome but answering no one.
  request->live = false;
  request->done = nullptr;
  request->on_worker = nullptr;
  request->answer.cancel();
  forget_secret(request->password);
  auto it = addresses_.find(request->address);
  if (it == addresses_.end()) return;
  auto& queue = it->second.queue;
  std::erase(queue, request);
  if (queue.empty()) it->second.wake.cancel();
}

// ---- the memory -------------------------------------------------------------

void logon_desk::end_burst(const std::string& address, address_record& r) {
  std::vector<std::pair<std::string, unsigned>> names(r.burst_by_name.begin(), r.burst_by_name.end());
  // Most failures first; the stable sort leaves equal counts in the order of burst_by_name.
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string by_name;
  constexpr size_t names_shown = 5;
  size_t others = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // Beyond five names only a sum is shown: counts of 4, 3, 2, 2, 1, 1 and 1 end in ", others 2".
    if (i >= names_shown) {
      others += names[i].second;
      continue;
    }
    by_name += (i == 0 ? "" : ", ") + (names[i].first.empty() ? std::string("unknown user ids") : names[i].first) +
               " " + std::to_string(names[i].second);
  }
  if (others > 0) by_name += ", others " + std::to_string(others);
  auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(r.last - r.first);
  security_event(spdlog::level::warn, "{} failed logon{} from {} within {} ({})", r.failures, r.failures == 1 ? "" : "s", address,
               spoken(lasted), by_name);
  // Starts the next burst from nothing; the per-id counts and locks in by_user_id stay.
  r.failures = 0;
  r.burst_by_name.clear();
}

void logon_desk::forget_stale() {
  auto now = waits_.now();
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    address_record& r = it->second;
    // Comes before the idle test, which needs failures at zero, so a burst is logged before its
    // record can go.
    if (r.failures > 0 && now - r.last > failure_memory) end_burst(it->first, r);
    // A lock that lasts longer than failure_memory keeps its entry until it ends.
    std::erase_if(r.by_user_id, [&](const auto& entry) {
      return now - entry.second.last > failure_memory && entry.second.locked_until <= now;
    });
    bool refusals_over = !r.refused_logged || now - *r.refused_logged > refusal_log_interval;
    bool idle = r.failures == 0 && r.by_user_id.empty() && r.queue.empty() && !r.checking && refusals_over &&
                r.next_check <= now;
    it = idle ? addresses_.erase(it) : std::next(it);
  }
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    account_record& a = it->second;
    while (!a.failures.empty() && now - a.failures.front().first > stranger_failure_memory) a.failures.pop_front();
    while (!a.checks.empty() && now - a.checks.front() > failure_memory) a.checks.pop_front();
    bool quiet = !a.slowed_logged || now - *a.slowed_logged > refusal_log_interval;
    it = a.failures.empty() && a.checks.empty() && quiet ? accounts_.erase(it) : std::next(it);
  }
  // Held to records_max, by letting go of the addresses whose last failure
  // is oldest among those with nothing under way.
  while (addresses_.size() > records_max) {
    auto oldest = addresses_.end();
    for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
      // An address with a request queued or under check is spared, as its callers still await an
      // answer.
      if (!it->second.queue.empty() || it->second.checking) continue;
      if (oldest == addresses_.end() || it->second.last < oldest->second.last) oldest = it;
    }
    // With every address busy there is nothing to let go; without this the loop would not end.
    if (oldest == addresses_.end()) break;
    if (oldest->second.failures > 0) end_burst(oldest->first, oldest->second);
    addresses_.erase(oldest);
  }
}

// ---- callers ----------------------------------------------------------------

unsigned logon_desk::logons_from(const std::string& address) const {
  return static_cast<unsigned>(std::count_if(dialogues_.begin(), dialogues_.end(), [&](const auto& entry) {
    const dialogue& d = *entry.second;
    return d.address() == address && !d.online() && !d.closed();
  }));
}

void logon_desk::note_refused_caller(const std::string& address) {
  // Makes a record for an address that may never have tried a password; forget_stale keeps it
  // until the log interval has passed.
  address_record& r = addresses_[address];
  auto now = waits_.now();
  if (r.refused_logged && now - *r.refused_logged < refusal_log_interval) {
    ++r.refused_unlogged;
    return;
  }
  std::string since = r.refused_unlogged > 0
                          ? " (and " + std::to_string(r.refused_unlogged) + " more since the last such line)"
                          : std::string();
  security_event(spdlog::level::warn, "turned a caller from {} away: {} callers from there are logging on already{}", address,
               config_.max_logons_per_address, since);
  r.refused_logged = now;
  r.refused_unlogged = 0;
}

bool logon_desk::account_online(std::string_view user_id) const { return board_.account_online(user_id); }

// Leaves operators out of the count. The subtraction is unsigned, so operators_on_ must not exceed
// the channel count.
size_t logon_desk::channels_counted() const { return board_.channel_count() - operators_on_; }

bool logon_desk::holds_operator_key(const account& a) const {
  // Any one of the host's operator keys is enough; when the host names none, no account qualifies.
  for (const operator_key& named : operator_keys(board_.host()))
    if (a.has_key(named.key)) return true;
  return false;
}

}  // namespace korvane
