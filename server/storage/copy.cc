// Copying a board between storages, through the engines' own interfaces.
#include "server/storage/copy.h"

#include "server/config/config.h"

namespace korvane {

// Both forms end in the same pair: an engine, and the directory its data files are named from.
// Text that is neither form throws before any engine is made.
named_storage open_named_storage(const std::string& name) {
  named_storage s;
  // The prefix is seven characters long, so "sqlite:board" gives the directory "board". A bare
  // "sqlite:" fails the size test and goes on to the checks below.
  if (name.rfind("sqlite:", 0) == 0 && name.size() > 7) {
    s.data_dir = name.substr(7);
    s.engine = open_storage("sqlite", s.data_dir);
  } else if (name != "sqlite" && valid_storage_setting(name)) {
    // Data files are named by their path inside a data directory; any will do.
    s.data_dir = ".";
    // This open_storage also loads the config of data_dir, so the connection's timeouts come from
    // the current directory's settings.
    s.engine = open_storage(name, s.data_dir);
  } else {
    throw config_error("a storage to copy is \"sqlite:DIR\" (the data directory DIR) or a PostgreSQL connection URI");
  }
  return s;
}

namespace {

// What makes a storage hold a board already, or nothing.
std::string something_in(named_storage& s) {
  // Stops at the first thing found, so a target holding several kinds is refused for one of them.
  // An account store that exists but has no accounts and no counters does not count as a board.
  auto files = s.engine->data_files();
  if (!files.empty()) return "the data file " + files.front().name;
  if (s.engine->has_account_store()) {
    auto store = s.engine->open_account_store();
    if (!store->all().empty()) return "accounts";
    if (!store->counters().empty()) return "counters";
  }
  if (!s.engine->open_mail_references()->numbers().empty()) return "mail references";
  return {};
}

}  // namespace

void copy_board(named_storage& from, named_storage& to, std::ostream& out) {
  // Both checks come before the first write, so a refused copy has loaded nothing into the target
  // and told nothing to out.
  if (std::string held = something_in(to); !held.empty())
    throw std::runtime_error(to.engine->name() + ": holds " + held +
                             " already; copy only into an empty database or data directory");
  if (!from.engine->has_account_store())
    throw std::runtime_error(from.engine->name() + ": no board here (its accounts were never made)");

  for (const data_file_description& file : from.engine->data_files()) {
    size_t records = 0;
    // The target's loader runs the callback, which passes on each record as the source lists it;
    // no list of records is built up here. Insertion order is what keeps records with equal keys
    // in their order.
    to.engine->load_data_file(to.data_dir / file.name, file, [&](const auto& put) {
      from.engine->list_records(from.data_dir / file.name, record_order::insertion, [&](const stored_record& r) {
        put(r.data);
        ++records;
      });
    });
    out << "copied " << file.name << ": " << records << (records == 1 ? " record\n" : " records\n");
  }

  auto source = from.engine->open_account_store();
  auto target = to.engine->open_account_store();
  auto accounts = source->all();
  size_t keys = 0;
  for (const account& a : accounts) {
    target->save(a);
    // The account is saved before the keys that go under its user_id. Only keys the target reports
    // as added are counted.
    for (const ssh_public_key& key : source->ssh_keys(a.user_id)) keys += target->add_ssh_key(a.user_id, key) ? 1 : 0;
  }
  auto counters = source->counters();
  for (const auto& [name, value] : counters) target->set_counter(name, value);
  out << "copied " << accounts.size() << (accounts.size() == 1 ? " account" : " accounts") << " and "
      << counters.size() << (counters.size() == 1 ? " counter\n" : " counters\n");
  out << "copied " << keys << (keys == 1 ? " SSH key\n" : " SSH keys\n");

  auto from_references = from.engine->open_mail_references();
  auto to_references = to.engine->open_mail_references();
  size_t references = 0;
  for (uint32_t number : from_references->numbers()) {
    // A listed number that gives no bytes is passed over and left out of the total.
    if (auto bytes = from_references->read(number)) {
      to_references->write(number, *bytes);
      ++references;
    }
  }
  out << "copied " << references << (references == 1 ? " mail reference\n" : " mail references\n");
}

}  // namespace korvane
