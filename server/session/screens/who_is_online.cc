// Who is online: the users logged on at this host, where each is, by which
// door and since when; on a board whose storage other hosts share, the users
// on those hosts too, as the storage has heard from them, with the host each
// is on ending the row. A page at a time, in order of user id ignoring case:
// the first with the count of everyone on, then Enter for the next, or a
// name to look for. A page costs its own rows at any size of board: the
// board keeps its users in that order as they come and go, and the other
// hosts' users come from the storage a page at a time, the two merged.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <climits>
#include <span>
#include <vector>

#include "server/dates/dates.h"
#include "server/session/screens/screens.h"
#include "server/text/layout.h"
#include "server/text/text.h"

namespace korvane {
namespace {

// One row of the list: a user here (on a channel) or on another host.
struct online_row {
  std::string key;  // the user id in lower case
  int channel_number = INT_MAX;  // here; INT_MAX for another host's, after this host's of the same key
  const channel* here = nullptr;
  const visit* there = nullptr;
};

// The cells of a row: user, where, door, on since and, on a shared board,
// the host.
std::vector<std::string> cells_of(const board& b, const online_row& r, bool shared) {
  std::vector<std::string> cells;
  if (r.here)
    cells = {r.here->display_name, where_is(b, *r.here), r.here->door, format_time(r.here->logon_time), b.node_name()};
  else
    cells = {r.there->user_id, r.there->where, r.there->door, format_time(r.there->since), r.there->node};
  if (!shared) cells.pop_back();
  return cells;
}

// The list's columns: a narrow window loses the host first, then the door,
// then where; the user is always shown.
const table_column online_columns[] = {
    {"User", 8, 28, 4}, {"Where", 10, 28, 2}, {"Door", 0, 6, 1}, {"On since", 0, 8, 3}, {"Host", 0, 0, 0},
};

}  // namespace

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
    case channel_place::settings_keys:
    case channel_place::settings_key_line:
    case channel_place::settings_key_removal:
    case channel_place::settings_private_key:
      return "the settings";
    case channel_place::who_is_online:
    case channel_place::main_menu:
    case channel_place::logon:
      break;
  }
  return "the main menu";
}

void show_who_is_online(board& b, channel& c) {
  c.listing = online_listing{};
  show_online_page(b, c);
}

void show_online_page(board& b, channel& c) {
  board_presence* presence = b.presence();
  bool shared = presence && presence->shared();
  online_listing& listing = c.listing;
  const size_t rows = page_rows(c);
  const bool first_page = listing.after_channel == -1 && listing.after_key.empty();

  // One more than a page from each side tells whether more follow.
  std::vector<online_row> merged;
  for (channel* here : b.online_page(listing, rows + 1))
    merged.push_back({ascii_lower(here->account.user_id), here->number, here, nullptr});
  std::vector<visit> there;
  size_t count_elsewhere = 0;
  bool elsewhere_failed = false;
  if (shared) {
    try {
      there = presence->elsewhere_page(listing.after_key, listing.search, rows + 1);
      if (first_page && listing.search.empty()) count_elsewhere = presence->elsewhere_count();
    } catch (const std::exception& e) {
      spdlog::error("who is online on the other hosts: {}", e.what());
      there.clear();
      elsewhere_failed = true;
    }
    for (const visit& v : there) merged.push_back({ascii_lower(v.user_id), INT_MAX, nullptr, &v});
    std::stable_sort(merged.begin(), merged.end(), [](const online_row& x, const online_row& y) {
      return x.key != y.key ? x.key < y.key : x.channel_number < y.channel_number;
    });
  }
  const bool more = merged.size() > rows;
  if (more) merged.resize(rows);

  std::vector<std::vector<std::string>> cells;
  for (const online_row& r : merged) cells.push_back(cells_of(b, r, shared));
  std::span<const table_column> columns(online_columns, shared ? 5 : 4);
  std::string list = "\nWho is online\n" + format_table(columns, cells, line_room(c.window_width));
  if (elsewhere_failed) list += "  (the other hosts cannot be asked just now)\n";

  const size_t first_shown = listing.shown + 1;
  listing.shown += merged.size();
  if (!merged.empty()) {
    listing.after_key = merged.back().key;
    listing.after_channel = merged.back().channel_number;
  }
  if (!listing.search.empty()) {
    if (merged.empty() && first_shown == 1) list += "  Nobody on has a name beginning with " + listing.search + ".\n";
  } else if (first_page) {
    size_t everyone = b.online_count() + count_elsewhere;
    if (more)
      list += "  " + std::to_string(merged.size()) + " of " + std::to_string(everyone) + " users on the board.\n";
  } else if (!merged.empty()) {
    list += "  Users " + std::to_string(first_shown) + " to " + std::to_string(listing.shown) + ".\n";
  }
  c.say(list);
  if (!more) {
    show_main_menu(b, c);
    return;
  }
  c.place = channel_place::who_is_online;
  c.say("Enter for more, a name to look for, X to go back: ");
}

void read_online_choice(board& b, channel& c, std::string_view line) {
  std::string answer = trim_blanks(line);
  if (answer == "x" || answer == "X") {
    show_main_menu(b, c);
    return;
  }
  if (!answer.empty()) {
    c.listing = online_listing{};
    c.listing.search = ascii_lower(answer);
  }
  show_online_page(b, c);
}

}  // namespace korvane
