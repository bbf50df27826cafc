// The user's settings: ANSI colour, the terminal's characters, the More
// prompt and the age, each stored in the account at once; the password
// change, which the caller's door carries (it reads passwords without echo
// and waits for their hashing), coming back here when it is done; and the
// SSH keys the account logs on with.
#include <spdlog/spdlog.h>

#include <chrono>

#include "server/accounts/public_keys.h"
#include "server/logging/audit_log.h"
#include "server/session/screens/screens.h"
#include "server/sysop/shown_text.h"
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
    c.say("\nYour setting could not be stored; it is as it was. Please try again later.\n");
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
  text += "\n  P  Change your password\n  K  Your SSH keys\n  X  Back to the main menu\nYour choice: ";
  c.say(text);
}

void read_settings_choice(board& b, channel& c, std::string_view line) {
  switch (first_letter(line)) {
    case 'A': {
      bool ansi = !c.ansi();
      if (store_setting(b, c, account_update{.ansi = ansi}, "ANSI")) {
        c.account.terminal_flags = ansi ? host_terminal_ansi : 0x00;
        c.say(std::string("\nANSI colour is now ") + (ansi ? "on" : "off") + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'C': {
      charset chosen = c.caller_charset == charset::utf8 ? charset::cp437 : charset::utf8;
      if (store_setting(b, c, account_update{.caller_charset = chosen}, "characters")) {
        c.caller_charset = chosen;
        c.say("\nYour terminal's characters are now " + std::string(charset_name(chosen)) + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'M': {
      bool paging = !c.paging_wanted;
      if (store_setting(b, c, account_update{.paging = paging}, "More prompt")) {
        c.paging_wanted = paging;
        c.set_paging(paging);
        c.say(std::string("\nThe More prompt is now ") + (paging ? "on" : "off") + ".\n");
      }
      show_settings(b, c);
      return;
    }
    case 'Y':
      c.place = channel_place::settings_age;
      c.input_limit = 3;  // a longer answer is refused, never cut to an age
      c.say("\nYour age, 1 to 99 (Enter to keep " + std::to_string(c.account.age) + "): ");
      return;
    case 'P':
      // The door takes the caller on from here; a channel without one (a
      // script's logon) has no terminal to read a password from.
      if (c.begin_password_change()) return;
      c.say("\nThe password can be changed only over a connection.\n");
      show_settings(b, c);
      return;
    case 'K':
      show_keys(b, c);
      return;
    case '\0':
    case 'X':
      show_main_menu(b, c);
      return;
    default:
      c.say("\nChoose A, C, M, Y, P, K or X.\n");
      show_settings(b, c);
  }
}

void read_age(board& b, channel& c, std::string_view line) {
  if (trim_blanks(line).empty()) return show_settings(b, c);
  int age = age_answer(line);
  if (age == 0) {
    c.say("Your age, as a number from 1 to 99 (Enter to keep it): ");
    return;
  }
  if (store_setting(b, c, account_update{.age = age}, "age")) {
    c.account.age = static_cast<uint8_t>(age);
    c.say("Your age is now " + std::to_string(age) + ".\n");
  }
  show_settings(b, c);
}

// ---- SSH keys -----------------------------------------------------------------

namespace {

// Keys change only over SSH: over telnet or plain HTTP someone on the way
// could put a key of their own in the line pasted.
bool keys_change_here(const channel& c) { return c.door == "ssh"; }

std::string user_id_of(const channel& c) { return std::string(c.account.user_id); }

// The store failed: the caller is told, nothing was changed.
void keys_unreachable(channel& c, const account_error& e) {
  spdlog::error("{}: the SSH keys cannot be reached: {}", user_id_of(c), e.what());
  c.say("\nYour keys cannot be reached just now; nothing was changed. Please try again later.\n");
}

// The lines of a private key, as pasted: base64, and the headers of the
// older PEM form ("Proc-Type: 4,ENCRYPTED").
bool looks_like_private_key_line(std::string_view line) {
  return !line.empty() && line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=:,- ") ==
                              std::string_view::npos;
}

}  // namespace

void show_keys(board& b, channel& c) {
  c.place = channel_place::settings_keys;
  c.input_limit = default_input_limit;
  std::vector<ssh_public_key> keys;
  try {
    keys = b.accounts().ssh_keys(user_id_of(c));
  } catch (const account_error& e) {
    keys_unreachable(c, e);
    return show_settings(b, c);
  }
  std::string text = "\nYour SSH keys\n";
  if (keys.empty()) text += "  (none yet: with a key, ssh logs you on without a password)\n";
  for (size_t i = 0; i < keys.size(); ++i)
    text += "  " + std::to_string(i + 1) + "  " + shown_text(keys[i].type) + " " + shown_text(keys[i].fingerprint) +
            (keys[i].comment.empty() ? "" : "  " + shown_text(keys[i].comment)) + "\n";
  if (keys_change_here(c))
    text += "  A  Add a key\n  R  Remove a key\n";
  else
    text += "  Keys are added and removed over SSH only.\n";
  text += "  X  Back to your settings\nYour choice: ";
  c.say(text);
}

void read_keys_choice(board& b, channel& c, std::string_view line) {
  const char choice = first_letter(line);
  if (choice == '\0' || choice == 'X') return show_settings(b, c);
  if ((choice == 'A' || choice == 'R') && !keys_change_here(c)) {
    c.say("\nKeys are added and removed over SSH only, where nobody between you and the board can change "
           "them.\n");
    return show_keys(b, c);
  }
  if (choice == 'A') {
    c.place = channel_place::settings_key_line;
    c.input_limit = static_cast<unsigned>(key_line_max);
    c.say("\nPaste your public key: the one line of your .pub file (such as ~/.ssh/id_ed25519.pub), or "
           "press Enter to go back.\n");
    return;
  }
  if (choice == 'R') {
    c.place = channel_place::settings_key_removal;
    c.input_limit = 3;
    c.say("\nThe number of the key to remove (Enter to keep them all): ");
    return;
  }
  c.say("\nChoose A, R or X.\n");
  show_keys(b, c);
}

void read_key_line(board& b, channel& c, std::string_view line) {
  if (trim_blanks(line).empty()) return show_keys(b, c);
  const std::string user_id = user_id_of(c);
  try {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    ssh_public_key key = add_public_key(b.accounts(), user_id, line, now.count());
    security_event(spdlog::level::info, "{} added the {} key {} from {}", user_id, key.type, key.fingerprint,
                   c.address);
    c.say("\nAdded the " + key.type + " key " + key.fingerprint + ". From now on ssh logs you on with it.\n");
  } catch (const key_refusal& e) {
    const std::string begins = trim_blanks(line);
    if (begins.starts_with("-----BEGIN") && begins.find("PRIVATE KEY") != std::string::npos)
      c.say("\nThat is a private key, which must stay with you; it is not kept. Paste the public key instead, "
             "the one line of the .pub file beside it.\n");
    else
      c.say("\nThe key was not added: " + std::string(e.what()) + ".\n");
    // A key file of many lines was pasted: the rest are dropped as they come.
    if (begins.starts_with("-----BEGIN")) {
      c.place = channel_place::settings_private_key;
      return;
    }
  } catch (const account_error& e) {
    keys_unreachable(c, e);
  }
  show_keys(b, c);
}

void read_private_key_line(board& b, channel& c, std::string_view line) {
  std::string text = trim_blanks(line);
  if (looks_like_private_key_line(text) && !text.starts_with("-----END")) return;
  show_keys(b, c);
}

void read_key_removal(board& b, channel& c, std::string_view line) {
  if (trim_blanks(line).empty()) return show_keys(b, c);
  const std::string user_id = user_id_of(c);
  try {
    ssh_public_key key = remove_public_key(b.accounts(), user_id, line);
    security_event(spdlog::level::info, "{} removed the {} key {} from {}", user_id, shown_text(key.type),
                   shown_text(key.fingerprint), c.address);
    c.say("\nRemoved the key " + shown_text(key.fingerprint) + ".\n");
  } catch (const key_refusal& e) {
    c.say("\nNo key was removed: " + std::string(e.what()) + ".\n");
  } catch (const account_error& e) {
    keys_unreachable(c, e);
  }
  show_keys(b, c);
}

}  // namespace korvane
