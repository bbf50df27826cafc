// The user's settings: ANSI colour, the terminal's characters, the More
// prompt and the age, each stored in the account at once; and the password
// change, which the caller's door carries (it reads passwords without echo
// and waits for their hashing), coming back here when it is done.
#include <spdlog/spdlog.h>

#include "server/session/screens/screens.h"
#include "server/text/text.h"

namespace korvane {
namespace {

// Stores one setting of the caller's account; when the store fails the
// caller is told the setting is as it was. True when it is stored.
bool store_setting(board& b, channel& c, const account_update& update, std::string_view what) {
  try {
    return b.accounts().update(c.account.user_id, update);
  } catch (const account_error& e) {
    spdlog::error("{}: the {} setting was not stored: {}", c.account.user_id, what, e.what());
    c.emit("\nYour setting could not be stored; it is as it was. Please try again later.\n");
    return false;
  }
}

}  // namespace

void show_settings(board&, channel& c) {
  c.place = channel_place::settings;
  c.input_limit = default_input_limit;
  std::string text = "\nYour settings\n  A  ANSI colour: ";
  text += c.ansi() ? "on" : "off";
  text += "\n  C  Characters of your terminal: ";
  text += charset_name(c.caller_charset);
  text += "\n  M  A More prompt after each screenful: ";
  text += c.paging_wanted ? "on" : "off";
  text += "\n  Y  Your age: " + std::to_string(c.account.age);
  text += "\n  P  Change your password\n  X  Back to the main menu\nYour choice: ";
  c.emit(text);
}

void read_settings_choice(board& b, channel& c, std::string_view line) {
  switch (first_letter(line)) {
    case 'A': {
      bool ansi = !c.ansi();
      if (store_setting(b, c, account_update{.ansi = ansi}, "ANSI")) {
        c.account.terminal_flags = ansi ? host_terminal_ansi : 0x00;
        c.emit(std::string("\nANSI colour is now ") + (ansi ? "on" : "off") + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'C': {
      charset chosen = c.caller_charset == charset::utf8 ? charset::cp437 : charset::utf8;
      if (store_setting(b, c, account_update{.caller_charset = chosen}, "characters")) {
        c.caller_charset = chosen;
        c.emit("\nYour terminal's characters are now " + std::string(charset_name(chosen)) + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'M': {
      bool paging = !c.paging_wanted;
      if (store_setting(b, c, account_update{.paging = paging}, "More prompt")) {
        c.paging_wanted = paging;
        c.set_paging(paging);
        c.emit(std::string("\nThe More prompt is now ") + (paging ? "on" : "off") + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'Y':
      c.place = channel_place::settings_age;
      c.input_limit = 3;  // a longer answer is refused, never cut to an age
      c.emit("\nYour age, 1 to 99 (Enter to keep " + std::to_string(c.account.age) + "): ");
      return;
    case 'P':
      // The door takes the caller on from here; a channel without one (a
      // script's logon) has no terminal to read a password from.
      if (c.begin_password_change()) return;
      c.emit("\nThe password can be changed only over a connection.\n");
      show_settings(b, c);
      return;
    case '\0':
    case 'X':
      show_main_menu(b, c);
      return;
    default:
      c.emit("\nChoose A, C, M, Y, P or X.\n");
      show_settings(b, c);
  }
}

void read_age(board& b, channel& c, std::string_view line) {
  if (trim_blanks(line).empty()) return show_settings(b, c);
  int age = age_answer(line);
  if (age == 0) {
    c.emit("Your age, as a number from 1 to 99 (Enter to keep it): ");
    return;
  }
  if (store_setting(b, c, account_update{.age = age}, "age")) {
    c.account.age = static_cast<uint8_t>(age);
    c.emit("Your age is now " + std::to_string(age) + ".\n");
  }
  show_settings(b, c);
}

}  // namespace korvane
