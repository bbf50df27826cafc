// The ledger's bookkeeping and its checks against the files. Each finding is
// counted once: a lost notice is lost at the first check that misses it, a
// damaged record at the first check that reads it.
#include "tests/crash/ledger.h"

#include <algorithm>
#include <cctype>

#include "tests/support/board_files.h"

namespace korvane::crash_test {

namespace ts = test_support;
namespace fs = std::filesystem;

namespace {
// Gives the key that accounts, mailboxes and showings share, so "Anna" and "ANNA" are one user.
// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 127 can be.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Caps only the examples kept per finding; the counts go on past it.
constexpr size_t examples_kept = 6;
}  // namespace

// The text also forms part of the key by which check_files knows a finding it has already counted,
// so two findings must not share a name. The last return is reached only by a value outside the
// enum.
const char* finding_name(finding f) {
  switch (f) {
    case finding::lost_notice: return "lost notices";
    case finding::lost_account: return "lost accounts";
    case finding::lost_mail: return "lost mail";
    case finding::lost_change: return "lost changes";
    case finding::shown_twice: return "shown twice";
    case finding::filed_twice: return "filed twice";
    case finding::half_record: return "half records";
    case finding::unsound_file: return "integrity failures";
    case finding::board_exited: return "board exits";
    case finding::restart_failed: return "failed restarts";
    case finding::no_answer: return "unanswered callers";
  }
  return "?";
}

// The caller must hold mutex_. Code that already has the lock uses this instead of note(), which
// would lock the same non-recursive mutex a second time.
void ledger::note_locked(finding f, const std::string& example) {
  auto i = static_cast<size_t>(f);
  ++figures_.counts[i];
  if (figures_.examples[i].size() < examples_kept) figures_.examples[i].push_back(example);
}

void ledger::note(finding f, const std::string& example) {
  std::lock_guard lock(mutex_);
  note_locked(f, example);
}

// Assigning a fresh entry drops whatever was known under the same subject, its acknowledgement and
// repeat marks included, so a subject has to identify one notice for the whole round.
void ledger::notice_sent(const std::string& subject, notice_kind kind, bool repeating) {
  std::lock_guard lock(mutex_);
  notices_[subject] = notice_entry{kind, repeating};
  ++figures_.notices_sent;
}

// Confirming the same notice again leaves the figure alone; only the first acknowledgement counts.
void ledger::notice_acknowledged(const std::string& subject) {
  std::lock_guard lock(mutex_);
  auto& n = notices_[subject];
  if (!n.acknowledged) ++figures_.notices;
  n.acknowledged = true;
}

// Only the figure moves. The notice keeps its acknowledged mark, so check_files still expects to
// find it stored.
void ledger::notice_contradicted(const std::string&) {
  std::lock_guard lock(mutex_);
  ++figures_.contradicted;
}

// From here on repeats() exempts the subject from the duplicate count: the board may have stored
// the change even if its confirmation never came.
void ledger::repeat_sent(const std::string& subject) {
  std::lock_guard lock(mutex_);
  notices_[subject].repeat_sent = true;
}

void ledger::repeat_acknowledged(const std::string& subject) {
  std::lock_guard lock(mutex_);
  notices_[subject].repeat_acknowledged = true;
  ++figures_.changes;
}

void ledger::account_sent(const std::string& id, const std::string& password) {
  std::lock_guard lock(mutex_);
  auto& a = accounts_[lower(id)];
  a.password = password;
}

void ledger::account_acknowledged(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& a = accounts_[lower(id)];
  if (!a.acknowledged) ++figures_.accounts;
  a.acknowledged = true;
}

// Until this is confirmed or settled by check_files, either the old or the new password may be the
// stored one, so password_of gives no answer for the account.
void ledger::password_sent(const std::string& id, const std::string& password) {
  std::lock_guard lock(mutex_);
  accounts_[lower(id)].pending_passwords.push_back(password);
}

void ledger::password_acknowledged(const std::string& id, const std::string& password) {
  std::lock_guard lock(mutex_);
  auto& a = accounts_[lower(id)];
  a.password = password;
  a.pending_passwords.clear();
  ++figures_.changes;
}

// No target value is kept: with only on and off possible, check_files accepts whichever is stored
// while the toggle is unconfirmed.
void ledger::ansi_sent(const std::string& id) {
  std::lock_guard lock(mutex_);
  accounts_[lower(id)].ansi_pending = true;
}

void ledger::ansi_acknowledged(const std::string& id, bool on) {
  std::lock_guard lock(mutex_);
  auto& a = accounts_[lower(id)];
  a.ansi = on;
  a.ansi_pending = false;
  ++figures_.changes;
}

void ledger::class_sent(const std::string& id, const std::string& account_class) {
  std::lock_guard lock(mutex_);
  accounts_[lower(id)].pending_classes.push_back(account_class);
}

void ledger::class_acknowledged(const std::string& id, const std::string& account_class) {
  std::lock_guard lock(mutex_);
  auto& a = accounts_[lower(id)];
  a.account_class = account_class;
  a.pending_classes.clear();
  ++figures_.changes;
}

std::optional<std::string> ledger::password_of(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(lower(id));
  if (it == accounts_.end() || it->second.unusable || !it->second.pending_passwords.empty()) return std::nullopt;
  return it->second.password;
}

// True as soon as a creation was sent, acknowledged or not.
bool ledger::has_account(const std::string& id) {
  std::lock_guard lock(mutex_);
  return accounts_.count(lower(id)) > 0;
}

// Listing the same mail again changes nothing, as the key is user and number. The same topic under
// a second number does add to filed_as_, and that is what count_duplicates later sees as a second
// copy.
void ledger::mail_listed(const std::string& user, uint32_t number, const std::string& topic) {
  std::lock_guard lock(mutex_);
  mail_key key{lower(user), number};
  if (listed_mail_.emplace(key, topic).second) ++figures_.mails;
  filed_as_[{key.user, topic}].insert(number);
}

void ledger::mail_delete_sent(const std::string& user, uint32_t number) {
  std::lock_guard lock(mutex_);
  pending_deletes_.insert({lower(user), number});
}

// The key stays in deleted_mail_ for good: it excuses the mail's absence at each later check and
// exposes the mail if it is still stored.
void ledger::mail_delete_acknowledged(const std::string& user, uint32_t number) {
  std::lock_guard lock(mutex_);
  mail_key key{lower(user), number};
  pending_deletes_.erase(key);
  deleted_mail_.insert(key);
  ++figures_.changes;
}

void ledger::shown(const std::string& user, const std::vector<std::string>& subjects, bool completed) {
  std::lock_guard lock(mutex_);
  for (const auto& s : subjects) {
    auto& count = shown_[{lower(user), s}];
    (completed ? count.completed : count.cut) += 1;
  }
}

// The caller must hold mutex_. A subject the ledger never sent counts as repeating, so mail from
// elsewhere is not judged as a duplicate.
bool ledger::repeats(const std::string& subject) const {
  auto it = notices_.find(subject);
  return it == notices_.end() || it->second.repeating || it->second.repeat_sent;
}

// The callers must be at rest. Something acknowledged between the reads and the lock would be held
// against older file contents and look lost.
void ledger::check_files(const fs::path& data_dir) {
  // Read everything before taking the lock: callers are parked, and the
  // board may be slow to answer a read while it recovers.
  auto unsound = ts::unsound_databases(data_dir);
  auto faults = ts::record_faults(data_dir);
  auto notices = ts::notices_of(data_dir);
  auto mail = ts::mail_of(data_dir);
  auto accounts = ts::accounts_of(data_dir);
  size_t without_reference = ts::mail_without_reference(data_dir);

  std::lock_guard lock(mutex_);
  // The key is the finding's name plus its text, so the text has to come out the same at every
  // check for one fault to count once.
  auto once = [&](finding f, const std::string& what) {
    if (reported_.insert(std::string(finding_name(f)) + what).second) note_locked(f, what);
  };
  for (const auto& u : unsound) once(finding::unsound_file, u);
  for (const auto& h : faults) once(finding::half_record, h);
  // Each check sees the same leftovers again, so the highest number is kept rather than a sum.
  figures_.mail_without_reference = std::max<uint64_t>(figures_.mail_without_reference, without_reference);

  std::map<std::string, uint8_t> stored_flags;
  for (const auto& n : notices) stored_flags[n.subject] = n.flags;
  // A notice that was sent but not acknowledged may be missing without a finding.
  for (auto& [subject, n] : notices_) {
    auto stored = stored_flags.find(subject);
    if (stored == stored_flags.end()) {
      if (n.acknowledged) once(finding::lost_notice, subject);
      continue;
    }
    bool repeat_bit = stored->second & 0x20;
    if (n.repeat_acknowledged && !repeat_bit) once(finding::lost_change, subject + ": switched to repeat, stored without");
  }

  // The map points into accounts, which must stay unchanged while it is in use.
  std::map<std::string, const ts::account_view*> stored_accounts;
  for (const auto& a : accounts) stored_accounts[lower(a.user_id)] = &a;
  for (auto& [id, a] : accounts_) {
    auto found = stored_accounts.find(id);
    if (found == stored_accounts.end()) {
      if (a.acknowledged) once(finding::lost_account, id);
      // Makes password_of withhold the password, so callers are not sent to log on to an account
      // that is not there.
      a.unusable = true;
      continue;
    }
    const ts::account_view& s = *found->second;
    // Hashing is slow on purpose: a hash already checked is not checked again.
    if (!(a.pending_passwords.empty() && !a.unusable && s.password_hash == a.verified_hash)) {
      // The confirmed password is tried first, then the unconfirmed ones in the order sent. With
      // "a" confirmed and "b" pending, a stored hash that matches "b" shows the change got
      // through: "b" becomes the password and nothing stays pending.
      std::vector<std::string> candidates = a.pending_passwords;
      candidates.insert(candidates.begin(), a.password);
      auto match = std::find_if(candidates.begin(), candidates.end(),
                                [&](const std::string& p) { return ts::password_matches(s.password_hash, p); });
      if (match == candidates.end()) {
        if (a.acknowledged && !a.unusable) once(finding::lost_change, id + ": no password it was given works");
        a.unusable = true;
      } else {
        a.password = *match;
        a.pending_passwords.clear();
        a.unusable = false;
        a.verified_hash = s.password_hash;
      }
    }
    if (a.ansi_pending) {
      a.ansi = s.ansi;
      a.ansi_pending = false;
    } else if (a.ansi && *a.ansi != s.ansi) {
      once(finding::lost_change, id + ": ANSI " + (*a.ansi ? "on" : "off") + " acknowledged, stored otherwise");
      // Taking over the stored value lets later checks compare with what the board really holds.
      a.ansi = s.ansi;
    }
    if (!a.pending_classes.empty()) {
      a.account_class = s.account_class;
      a.pending_classes.clear();
    } else if (a.account_class && *a.account_class != s.account_class) {
      once(finding::lost_change, id + ": class " + *a.account_class + " acknowledged, stored " + s.account_class);
      a.account_class = s.account_class;
    }
  }

  std::set<mail_key> stored_mail;
  for (const auto& m : mail) {
    mail_key key{lower(m.recipient), m.number};
    stored_mail.insert(key);
    // Copies found in the files count as well as those a user listed, and numbers stay in the set
    // after their mail is deleted.
    filed_as_[{key.user, m.topic}].insert(m.number);
  }
  // This must come before the lost-mail loop: a deletion carried out but cut off before its
  // confirmation would otherwise be reported as lost mail. If the mail is still stored, the
  // request is dropped and the mail is expected as before.
  for (auto it = pending_deletes_.begin(); it != pending_deletes_.end();) {
    if (!stored_mail.count(*it)) deleted_mail_.insert(*it);
    it = pending_deletes_.erase(it);
  }
  for (const auto& [key, topic] : listed_mail_) {
    if (!stored_mail.count(key) && !deleted_mail_.count(key))
      once(finding::lost_mail, key.user + " #" + std::to_string(key.number) + " " + topic);
  }
  for (const auto& key : deleted_mail_) {
    if (stored_mail.count(key))
      once(finding::lost_change, key.user + " #" + std::to_string(key.number) + ": said deleted, still stored");
  }
}

// Works on totals for the whole run, because a notice may be switched to repeat long after it was
// first filed. It adds to the counts directly, so a second call would count everything twice.
void ledger::count_duplicates() {
  std::lock_guard lock(mutex_);
  for (const auto& [user_topic, numbers] : filed_as_) {
    const auto& [user, topic] = user_topic;
    if (numbers.size() < 2 || repeats(topic)) continue;
    figures_.most_filed = std::max<uint64_t>(figures_.most_filed, numbers.size());
    // The first copy is legitimate: a topic filed under numbers 3, 7 and 9 adds 2.
    figures_.counts[static_cast<size_t>(finding::filed_twice)] += numbers.size() - 1;
    auto& examples = figures_.examples[static_cast<size_t>(finding::filed_twice)];
    if (examples.size() < examples_kept)
      examples.push_back(topic + " filed " + std::to_string(numbers.size()) + " times to " + user);
  }
  for (const auto& [user_subject, count] : shown_) {
    const auto& [user, subject] = user_subject;
    if (repeats(subject)) continue;
    uint64_t total = count.completed + count.cut;
    // Each visit cut short excuses one more showing. With 2 completed and 1 cut, the total is 3
    // and 2 are allowed, so 1 is a duplicate; with 0 completed and 3 cut, 3 stay within the 4
    // allowed.
    uint64_t allowed = 1 + count.cut;
    // total is at least 1, since shown() creates an entry only to add to it, so the subtraction
    // cannot wrap.
    figures_.reshown_after_cut += std::min<uint64_t>(count.cut, total - 1);
    if (total <= allowed) continue;
    figures_.most_shown = std::max(figures_.most_shown, total);
    figures_.counts[static_cast<size_t>(finding::shown_twice)] += total - allowed;
    auto& examples = figures_.examples[static_cast<size_t>(finding::shown_twice)];
    if (examples.size() < examples_kept)
      examples.push_back(subject + " shown " + std::to_string(total) + " times to " + user +
                         (count.cut ? " (" + std::to_string(count.cut) + " in visits cut short)" : ""));
  }
}

// Returns a copy, so the table can be printed without holding the lock.
ledger::figures ledger::snapshot() {
  std::lock_guard lock(mutex_);
  return figures_;
}

}  // namespace korvane::crash_test
