// The host's own screens around the modules, one file each: the main menu,
// who is online, the mailbox and the settings. A screen has a show_ function
// that puts it up and sets where the user is, and a read_ handler for each
// line it asks for; screen_routine.cc holds the table that hands a
// logged-on user's line to the handler of the place the user is in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/channels/channel.h"
#include "server/mail/mail.h"
#include "server/session/board.h"

namespace korvane {

// ---- screen_routine.cc ------------------------------------------------------

// Hands line (cut to c's input limit already) to the handler of the place
// c's user is in. REQUIRES: c is logged on.
void route_line(board& b, channel& c, std::string_view line);

// The first character of what was typed, a letter in upper case; "" when
// only blanks were.
std::string first_choice(std::string_view line);
// Rows of a listing a page holds for c: from its window's height when the
// door told it, else 20.
size_t page_rows(const channel& c);

// first_choice as one character: '\0' for none, '\x80' for a character
// beyond ASCII.
char first_letter(std::string_view line);

// ---- main_menu.cc -----------------------------------------------------------

// The main menu: a letter for each module, then the host's own choices.
void show_main_menu(board& b, channel& c);
void read_main_menu_choice(board& b, channel& c, std::string_view line);

// ---- who_is_online.cc -------------------------------------------------------

// Where a logged-on user is, as who is online says it ("the mailbox", a
// module's title ...); the other hosts of a shared board hear it too.
std::string where_is(const board& b, const channel& c);
// The first page of the users on this host and, on a shared board, on the
// others, with the count of everyone on when more pages follow; then the
// main menu, or, when more follow, the question for the next page.
void show_who_is_online(board& b, channel& c);
// The page after the last one c was shown (or the first of a search).
void show_online_page(board& b, channel& c);
// Enter for the next page, a name to look for (the names that begin with
// it), X to go back.
void read_online_choice(board& b, channel& c, std::string_view line);

// ---- mailbox.cc -------------------------------------------------------------

// How many messages are addressed to user_id, from the mail file's index.
size_t mail_count(board& b, std::string_view user_id);
// The first page of c's mailbox, oldest first, with the count when more
// pages follow.
void show_mailbox(board& b, channel& c);
// A number to read, D and a number to delete, Enter for the next page (or,
// on the last, to go back), X to go back.
void read_mailbox_choice(board& b, channel& c, std::string_view line);

// ---- settings.cc ------------------------------------------------------------

// The user's settings (ANSI, charset, paging, age, password); the next line
// is a choice of them.
void show_settings(board& b, channel& c);
void read_settings_choice(board& b, channel& c, std::string_view line);
// The answer to the settings' question for the user's age.
void read_age(board& b, channel& c, std::string_view line);
// The user's SSH keys (K in the settings): the list, then A to add one, R
// to remove one, X back to the settings. Over SSH only are keys added or
// removed: there nobody between the user and the board can change what is
// pasted.
void show_keys(board& b, channel& c);
void read_keys_choice(board& b, channel& c, std::string_view line);
// A public key line pasted to add (Enter: none).
void read_key_line(board& b, channel& c, std::string_view line);
// The number of a key to remove (Enter: none).
void read_key_removal(board& b, channel& c, std::string_view line);
// After a private key's first line was pasted as a key: its further lines
// are dropped, unread and unechoed to anything but the caller's own
// screen, up to its END line.
void read_private_key_line(board& b, channel& c, std::string_view line);

}  // namespace korvane
