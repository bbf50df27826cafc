// What korvane-host user list and user show print of the accounts. Every
// text comes from the store, which another host, an older release or a
// copied database may have written, and is printed through shown_text.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "server/accounts/account_store.h"

namespace korvane {

// One row a user, after a heading: id, age, sex, ANSI, class, last use and
// every key held, "(locked)" at the end of a locked account's row.
void list_users(account_store& store, std::ostream& out);
// Everything the board holds of an account but its password hash (only
// whether it has one), and how many mail messages wait for it.
void show_user(const account& a, size_t mail_messages, std::ostream& out);

}  // namespace korvane
