// Where a logged-on user's line goes: a table of the places a user can be,
// one handler each, named for what it reads. Inside a module the line goes
// to the module's input routine and in the editor to the editor (both the
// board's); every other place is one of the host's screens.
//
//   PLACE         WHAT IS ASKED                          HANDLER
//   logon         (a user just logged on: the main menu) read_main_menu_choice
//   main_menu     a letter of the main menu              read_main_menu_choice
//   module        the module's own prompt                read_module_line
//   editor        a line of the text being written       read_editor_line
//   mailbox       a number, D and a number, or X         read_mailbox_choice
//   settings      a letter of the settings               read_settings_choice
//   settings_age  the user's age                         read_age
//   who_is_online Enter, a name to look for, or X          read_online_choice
//   settings_keys the user's SSH keys: A, R or X           read_keys_choice
//   settings_key_line      a public key line to add      read_key_line
//   settings_key_removal   the number of a key           read_key_removal
//   settings_private_key   a private key's next line     read_private_key_line
#include <cctype>

#include "server/session/screens/screens.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

using screen_handler = void (*)(board& b, channel& c, std::string_view line);

void read_module_line(board& b, channel& c, std::string_view line) { b.module_line(c, line); }
void read_editor_line(board& b, channel& c, std::string_view line) { b.editor_line(c, line); }

struct place_entry {
  channel_place place;
  screen_handler handler;
};

constexpr place_entry handled_places[] = {
    {channel_place::logon, read_main_menu_choice},
    {channel_place::main_menu, read_main_menu_choice},
    {channel_place::module, read_module_line},
    {channel_place::editor, read_editor_line},
    {channel_place::mailbox, read_mailbox_choice},
    {channel_place::settings, read_settings_choice},
    {channel_place::settings_age, read_age},
    {channel_place::who_is_online, read_online_choice},
    {channel_place::settings_keys, read_keys_choice},
    {channel_place::settings_key_line, read_key_line},
    {channel_place::settings_key_removal, read_key_removal},
    {channel_place::settings_private_key, read_private_key_line},
};

constexpr size_t place_count = std::size(handled_places);

// Places are numbered from 0 with no gap, and each has one entry.
constexpr bool each_place_once() {
  for (size_t place = 0; place < place_count; ++place) {
    size_t entries = 0;
    for (const place_entry& entry : handled_places) entries += static_cast<size_t>(entry.place) == place;
    if (entries != 1) return false;
  }
  return true;
}
static_assert(each_place_once(), "every place a user can be needs one handler");

struct dispatch_table {
  screen_handler handlers[place_count];
  constexpr dispatch_table() : handlers{} {
    for (const place_entry& entry : handled_places) handlers[static_cast<size_t>(entry.place)] = entry.handler;
  }
};

constexpr dispatch_table dispatch;

}  // namespace

void route_line(board& b, channel& c, std::string_view line) {
  auto place = static_cast<size_t>(c.place);
  screen_handler handler = place < place_count ? dispatch.handlers[place] : nullptr;
  (handler ? handler : read_main_menu_choice)(b, c, line);
}

namespace {

// Rows a page when the caller's window is not known, and what a window
// keeps free around them (the title, the headings, the count, the prompt).
constexpr size_t default_page_rows = 20;
constexpr size_t window_lines_around_rows = 6;
constexpr size_t fewest_page_rows = 5;

}  // namespace

size_t page_rows(const channel& c) {
  if (c.window_height == 0) return default_page_rows;
  if (c.window_height <= window_lines_around_rows + fewest_page_rows) return fewest_page_rows;
  return c.window_height - window_lines_around_rows;
}

std::string first_choice(std::string_view line) {
  std::string t = trim_blanks(line);
  if (t.empty()) return t;
  std::string choice(utf8_first_characters(t, 1));
  if (choice.size() == 1) choice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(choice[0])));
  return choice;
}

char first_letter(std::string_view line) {
  std::string choice = first_choice(line);
  return choice.size() == 1 ? choice[0] : (choice.empty() ? '\0' : '\x80');
}

namespace {

// The board and the logon dialogue reach the screens through the board's
// table (board.h), filled in here as the host's library loads.
const bool screens_known_to_the_board = [] {
  board_screen_table& table = board_screens();
  table.show_main_menu = show_main_menu;
  table.route_line = route_line;
  table.where_is = where_is;
  table.show_settings = show_settings;
  return true;
}();

}  // namespace

}  // namespace korvane
