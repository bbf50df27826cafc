// The main menu: a letter for each loaded module (A onwards, skipping the
// host's own letters), then the mailbox, who is online, the settings,
// goodbye and help. The module letters follow the modules' load order, so
// they stay as they were as long as korvane.toml lists the same modules.
#include <string>

#include "server/session/screens/screens.h"
#include "server/session/sysop_screens.h"

namespace korvane {
namespace {

// Letters of the main menu the host keeps for itself.
constexpr std::string_view host_letters = "GHMSW";

// The main menu's colours on an ANSI terminal (a plain one gets them removed).
constexpr std::string_view heading_colour = "\x1b[1;36m", letter_colour = "\x1b[1;33m", plain = "\x1b[0m";

std::string menu_line(char letter, std::string_view what) {
  std::string line = "  ";
  line += letter_colour;
  line += letter;
  line += plain;
  line += "  ";
  line += what;
  line += "\n";
  return line;
}

char module_letter(size_t index) {
  size_t seen = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (host_letters.find(letter) != std::string_view::npos) continue;
    if (seen++ == index) return letter;
  }
  return '?';
}

void show_main_menu_help(board& b, channel& c) {
  std::string help = "\n" + std::string(heading_colour) + "The main menu, choice by choice" + std::string(plain) + "\n";
  auto& table = b.host().modules();
  for (size_t i = 0; i < table.size(); ++i)
    help += menu_line(module_letter(i), table[i].title + ": go in; its own menu follows");
  help += menu_line('M', "Your mailbox: read the mail notices filed for you, and delete it");
  help += menu_line('W', "Who is online: the users on the board now, where they are, since when");
  help += menu_line('S', "Your settings: colour, characters, paging, your age, your password");
  help += menu_line('G', "Goodbye: end your visit and hang up");
  help += menu_line('?', "This help; H shows it too");
  c.say(help);
  show_main_menu(b, c);
}

}  // namespace

void show_main_menu(board& b, channel& c) {
  c.place = channel_place::main_menu;
  c.input_limit = default_input_limit;
  std::string menu = "\n" + std::string(heading_colour) + "Main menu" + std::string(plain) + "\n";
  auto& table = b.host().modules();
  for (size_t i = 0; i < table.size(); ++i) menu += menu_line(module_letter(i), table[i].title);
  size_t mail = mail_count(b, c.account.user_id);
  menu += menu_line('M', "Your mailbox (" + std::to_string(mail) + (mail == 1 ? " message)" : " messages)"));
  menu += menu_line('W', "Who is online");
  menu += menu_line('S', "Your settings");
  menu += menu_line('G', "Goodbye");
  menu += menu_line('?', "Help on these choices");
  menu += "Your choice: ";
  c.say(menu);
  c.flush();
}

void read_main_menu_choice(board& b, channel& c, std::string_view line) {
  char choice = first_letter(line);
  auto& table = b.host().modules();
  for (size_t i = 0; i < table.size(); ++i) {
    if (choice == module_letter(i)) {
      b.enter_module(c, i, line);
      return;
    }
  }
  switch (choice) {
    case 'M':
      show_mailbox(b, c);
      return;
    case 'W':
      show_who_is_online(b, c);
      return;
    case 'S':
      show_settings(b, c);
      return;
    case '?':
    case 'H':
      show_main_menu_help(b, c);
      return;
    case 'G': {
      // The logoff notices first: the goodbye is the last thing the user sees.
      b.log_off(c);
      c.say("\nGoodbye, " + c.display_name + ". Call again soon!\n");
      if (std::string screen = sysop_screen_text(b.data_dir(), sysop_screen::goodbye, b.art_cp437()); !screen.empty()) {
        if (screen.back() != '\n') screen += '\n';
        c.emit(screen);
      }
      c.flush();
      if (c.hang_up) c.hang_up();
      return;
    }
    default:
      if (choice != '\0') c.say("\nThere is no choice " + first_choice(line) + " on the main menu.\n");
      show_main_menu(b, c);
  }
}

}  // namespace korvane
