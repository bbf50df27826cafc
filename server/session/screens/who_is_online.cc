// Who is online: every user logged on at this host, where each is, by which
// door and since when; on a board whose storage other hosts share, the users
// on those hosts too, as the storage has heard from them, with the host each
// is on ending the row.
#include <spdlog/spdlog.h>

#include <cstdio>

#include "server/dates/dates.h"
#include "server/session/screens/screens.h"

namespace korvane {

std::string where_is(const board& b, const channel& c) {
  auto& table = b.host().modules();
  bool in_module = c.module_index >= 0 && static_cast<size_t>(c.module_index) < table.size();
  switch (c.place) {
    case channel_place::module:
      return in_module ? table[static_cast<size_t>(c.module_index)].title : "a module";
    case channel_place::editor:
      return in_module ? "writing, " + table[static_cast<size_t>(c.module_index)].title : "writing";
    case channel_place::mailbox:
      return "the mailbox";
    case channel_place::settings:
    case channel_place::settings_age:
      return "the settings";
    case channel_place::main_menu:
    case channel_place::logon:
      break;
  }
  return "the main menu";
}

std::string who_is_online(const board& b) {
  board_presence* presence = b.presence();
  bool shared = presence && presence->shared();
  std::string list = "\nWho is online\n";
  char row[200];
  std::snprintf(row, sizeof row, shared ? "  %-28s  %-28s  %-6s  %-8s  %s\n" : "  %-28s  %-28s  %-6s  %s\n", "User",
                "Where", "Door", "On since", "Host");
  list += row;
  for (channel* other : b.channels_online()) {
    std::snprintf(row, sizeof row,
                  shared ? "  %-28.28s  %-28.28s  %-6.6s  %-8s  %s\n" : "  %-28.28s  %-28.28s  %-6.6s  %s\n",
                  other->display_name.c_str(), where_is(b, *other).c_str(), other->door.c_str(),
                  format_time(other->logon_time).c_str(), b.node_name().c_str());
    list += row;
  }
  if (!shared) return list;
  try {
    for (const visit& v : presence->elsewhere()) {
      std::snprintf(row, sizeof row, "  %-28.28s  %-28.28s  %-6.6s  %-8s  %s\n", v.user_id.c_str(), v.where.c_str(),
                    v.door.c_str(), format_time(v.since).c_str(), v.node.c_str());
      list += row;
    }
  } catch (const std::exception& e) {
    spdlog::error("who is online on the other hosts: {}", e.what());
    list += "  (the other hosts cannot be asked just now)\n";
  }
  return list;
}

}  // namespace korvane
