// korvane-host user delete: an account goes with everything the board keeps
// for it alone: the mail addressed to it, the attachment references of that
// mail, and its reader record in korvane.dat (which would otherwise hand a
// later account of the same id this one's logon times).
#pragma once

#include <cstddef>
#include <filesystem>

#include "server/accounts/account_store.h"
#include "server/storage/storage_engine.h"

namespace korvane {

struct user_belongings {
  size_t mail = 0;          // messages addressed to the user
  size_t references = 0;    // attachment references among them
  bool reader_record = false;
};

// What would go with the account a (its stored user id names it in the
// files). korvane_dat and email_dat are opened with these record lengths.
user_belongings belongings_of(storage_engine& storage, const std::filesystem::path& data_dir, const account& a,
                              unsigned notice_max_length, unsigned mail_max_length);

// Removes the mail and its references, the reader record, then the account,
// and counts account_changes_counter so that a board running on the store
// logs the user off at once; the mail is swept once more after, for a
// message filed meanwhile. Stopped half-way, the account is still there to
// delete again. What was removed. Throws account_error or data_file_error.
user_belongings remove_user(storage_engine& storage, account_store& store, const std::filesystem::path& data_dir,
                            const account& a, unsigned notice_max_length, unsigned mail_max_length);

}  // namespace korvane
