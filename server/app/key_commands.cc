// The sysop's SSH key tools, on the board's account store directly, so they
// work while the board runs: a key added is taken at the next logon, one
// removed lets no logon in from then on.
#include "server/app/key_commands.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "server/accounts/public_keys.h"
#include "server/accounts/sysop_tools.h"
#include "server/logging/audit_log.h"
#include "server/storage/storage_engine.h"
#include "server/sysop/shown_text.h"

namespace korvane {
namespace {

// What add was given: the argument, the file, or standard input, whole (a
// .pub file is one line; read_public_key says what is wrong with more).
std::string key_text(const key_command_options& o, std::istream& in) {
  if (!o.key_line.empty() && o.key_line != "-") {
    if (!o.file.empty()) throw key_refusal("give the key as an argument or with --file, not both");
    return o.key_line;
  }
  if (!o.file.empty() && o.file != "-") {
    std::ifstream file(o.file, std::ios::binary);
    if (!file) throw key_refusal(o.file + ": cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Enough for the longest line taken, and a little more to be refused.
  std::string text;
  char c;
  while (text.size() <= 4 * key_line_max && in.get(c)) text += c;
  return text;
}

std::string added_date(int64_t when) {
  std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  if (!localtime_r(&t, &local)) return "?";
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int run_user_keys(const std::string& action, const key_command_options& o, std::istream& in, std::ostream& out,
                  std::ostream& errors) {
  auto storage = open_board_storage(o.data);
  auto store = storage->open_account_store();
  account named = existing_user(*store, o.user_id);
  const std::string who = shown_text(named.user_id);
  try {
    if (action == "list") {
      std::vector<ssh_public_key> keys = store->ssh_keys(named.user_id);
      if (keys.empty()) out << who << " has no SSH keys\n";
      for (size_t i = 0; i < keys.size(); ++i)
        out << i + 1 << "  " << shown_text(keys[i].type) << "  " << shown_text(keys[i].fingerprint) << "  added "
            << added_date(keys[i].added) << (keys[i].comment.empty() ? "" : "  ") << shown_text(keys[i].comment)
            << "\n";
      return 0;
    }
    if (action == "add") {
      ssh_public_key key = add_public_key(*store, named.user_id, key_text(o, in), now_seconds());
      out << "added the " << key.type << " key " << key.fingerprint << " to " << who << "\n";
      security_event(spdlog::level::info, "sysop tool: user keys add {}: {} {}", who, key.type, key.fingerprint);
      return 0;
    }
    ssh_public_key key = remove_public_key(*store, named.user_id, o.which);
    out << "removed the " << shown_text(key.type) << " key " << shown_text(key.fingerprint) << " from " << who
        << "\n";
    security_event(spdlog::level::info, "sysop tool: user keys remove {}: {} {}", who, shown_text(key.type),
                   shown_text(key.fingerprint));
    return 0;
  } catch (const key_refusal& e) {
    errors << e.what() << "\n";
    return 2;
  }
}

}  // namespace korvane
