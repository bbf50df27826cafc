// The crash test's ledger: everything the board acknowledged to a caller or
// a sysop tool (a notice saved, an account welcomed or added, a password or
// setting changed, mail listed, mail deleted), what was sent but never
// confirmed (the board was killed first), and what each user was shown at
// logon and logoff. After every restart the ledger is held against the
// board's files: what was acknowledged must be there, what was only sent may
// or may not be (and is settled by what is stored), no record may be half
// written, and no database may fail PRAGMA integrity_check. Shared by every
// caller thread; each operation takes the lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvane::crash_test {

enum class notice_kind { news, logoff, mail };

// The classes of finding, each a column of the table.
enum class finding {
  lost_notice,     // a notice acknowledged as saved is not stored
  lost_account,    // an account welcomed or added is not stored
  lost_mail,       // mail a user saw in the mailbox is gone (not deleted)
  lost_change,     // a password, setting or deletion acknowledged is not in the files
  shown_twice,     // a notice that does not repeat shown twice to one user
  filed_twice,     // a notice that does not repeat filed twice into one mailbox
  half_record,     // a record not whole or not well formed
  unsound_file,    // PRAGMA integrity_check failed
  board_exited,    // the board ended by itself
  restart_failed,  // the board did not come back after a kill
  no_answer,       // a caller waited in vain while the board ran
};
constexpr int finding_count = 11;
const char* finding_name(finding f);

class ledger {
 public:
  // ---- notices -------------------------------------------------------------
  // The operator sent /s for subject; acknowledged once the preview or the
  // e-mail confirmation arrived.
  void notice_sent(const std::string& subject, notice_kind kind, bool repeating);
  void notice_acknowledged(const std::string& subject);
  // The board said both stored and then not stored.
  void notice_contradicted(const std::string& subject);
  // An e-mail notice was changed to repeat (sent, then acknowledged).
  void repeat_sent(const std::string& subject);
  void repeat_acknowledged(const std::string& subject);

  // ---- accounts --------------------------------------------------------------
  // A creation (registration or user add) sent with this password; the
  // account counts once acknowledged.
  void account_sent(const std::string& id, const std::string& password);
  void account_acknowledged(const std::string& id);
  // A password change sent, and acknowledged.
  void password_sent(const std::string& id, const std::string& password);
  void password_acknowledged(const std::string& id, const std::string& password);
  // The ANSI setting toggled: sent, and the state the board confirmed.
  void ansi_sent(const std::string& id);
  void ansi_acknowledged(const std::string& id, bool on);
  // user set --class: sent, acknowledged.
  void class_sent(const std::string& id, const std::string& account_class);
  void class_acknowledged(const std::string& id, const std::string& account_class);
  // The password a caller should log on with now; nullopt when the ledger
  // cannot tell (a change whose outcome is not settled yet).
  std::optional<std::string> password_of(const std::string& id);
  bool has_account(const std::string& id);

  // ---- mail -------------------------------------------------------------------
  // Mail number of user with topic was listed in the user's mailbox.
  void mail_listed(const std::string& user, uint32_t number, const std::string& topic);
  void mail_delete_sent(const std::string& user, uint32_t number);
  void mail_delete_acknowledged(const std::string& user, uint32_t number);

  // ---- deliveries ---------------------------------------------------------------
  // The notices a user was shown in one logon or logoff, and whether that
  // visit got past them (the menu or the goodbye came) and the board did not
  // say it could not store it: a notice shown in a visit cut short, or in one
  // the board said it could not store, may fairly be shown once more.
  void shown(const std::string& user, const std::vector<std::string>& subjects, bool completed);

  // ---- checks --------------------------------------------------------------------
  // Holds the ledger against data_dir; counts and keeps examples of what is
  // wrong, settles what was only sent by what is stored. The board may run.
  void check_files(const std::filesystem::path& data_dir);
  // Duplicates over the whole run, from what users were shown and the mail
  // numbers seen; call once at the end.
  void count_duplicates();
  void note(finding f, const std::string& example);

  struct figures {
    uint64_t notices = 0, accounts = 0, mails = 0, changes = 0;  // acknowledged
    uint64_t notices_sent = 0, contradicted = 0, reshown_after_cut = 0, mail_without_reference = 0;
    uint64_t most_filed = 0, most_shown = 0;  // the most copies of one notice one user got
    uint64_t counts[finding_count] = {};
    std::vector<std::string> examples[finding_count];
  };
  figures snapshot();

 private:
  struct notice_entry {
    notice_kind kind = notice_kind::news;
    bool repeating = false;
    bool acknowledged = false;
    bool repeat_sent = false, repeat_acknowledged = false;
  };
  struct account_entry {
    bool acknowledged = false;
    std::string password;                      // confirmed (or settled from the files)
    std::vector<std::string> pending_passwords;  // sent, not confirmed
    std::optional<bool> ansi;                  // confirmed
    bool ansi_pending = false;
    std::optional<std::string> account_class;
    std::vector<std::string> pending_classes;
    bool unusable = false;                     // no known password works
    std::string verified_hash;                 // the stored hash password was last checked against
  };
  struct mail_key {
    std::string user;
    uint32_t number;
    auto operator<=>(const mail_key&) const = default;
  };
  struct showing {
    uint64_t completed = 0, cut = 0;
  };

  bool repeats(const std::string& subject) const;
  void note_locked(finding f, const std::string& example);

  std::mutex mutex_;
  std::map<std::string, notice_entry> notices_;
  std::map<std::string, account_entry> accounts_;  // by user id in lower case
  std::map<mail_key, std::string> listed_mail_;    // topic of each mail a user saw
  std::set<mail_key> deleted_mail_, pending_deletes_;
  // For each (user, topic): every mail number it was filed under.
  std::map<std::pair<std::string, std::string>, std::set<uint32_t>> filed_as_;
  std::map<std::pair<std::string, std::string>, showing> shown_;
  std::set<std::string> reported_;  // findings already counted
  figures figures_;
};

}  // namespace korvane::crash_test
