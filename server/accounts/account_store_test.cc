// Accounts, against every storage engine: ids unique regardless of case,
// keys, counters, the sysop's tools and the first operator account.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>
#include <utility>

#include "server/accounts/account_store.h"
#include "server/accounts/password_rules.h"
#include "server/accounts/password_strength.h"
#include "server/accounts/passwords.h"
#include "server/accounts/sysop_tools.h"
#include "server/storage/storage_engine.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The cheapest cost libsodium allows: these tests are about accounts, not hashing.
password_cost cheap() {
  return password_cost{"custom", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

struct accounts_fixture : engine_test {
  std::unique_ptr<account_store> store;
  void SetUp() override {
    engine_test::SetUp();
    store = engine_->open_account_store();
  }
  void TearDown() override {
    store.reset();
    engine_test::TearDown();
  }
};

TEST(user_ids, valid_ids) {
  struct row {
    const char* id;
    bool valid;
  } rows[] = {
      {"ab", false}, {"abc", true}, {"Jo Smith", true}, {"a.b_c-d", true},
      {" abc", false}, {"abc ", false}, {"abc!", false}, {"abcdefghijklmnopqrstuvwxyz12", true},
      {"abcdefghijklmnopqrstuvwxyz123", false},
  };
  for (const auto& r : rows) EXPECT_EQ(valid_user_id(r.id), r.valid) << r.id;
}

TEST_P(accounts_fixture, ids_are_unique_regardless_of_case) {
  account a;
  a.user_id = "Alice";
  a.age = 40;
  store->save(a);
  auto found = store->find("ALICE");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->user_id, "Alice");
  a.user_id = "alice";
  a.age = 41;
  store->save(a);
  EXPECT_EQ(store->all().size(), 1u);
  EXPECT_EQ(store->find("Alice")->age, 41);
}

// create never replaces: a second creator of an id, in any case, is refused
// and the first account stays as it was.
TEST_P(accounts_fixture, create_never_replaces_an_account) {
  account first;
  first.user_id = "Racer";
  first.password_hash = "first";
  ASSERT_TRUE(store->create(first));
  for (const char* id : {"Racer", "RACER", "racer"}) {
    account second;
    second.user_id = id;
    second.password_hash = "second";
    second.age = 77;
    EXPECT_FALSE(store->create(second)) << id;
  }
  ASSERT_EQ(store->all().size(), 1u);
  account kept = *store->find("racer");
  EXPECT_EQ(kept.user_id, "Racer");
  EXPECT_EQ(kept.password_hash, "first");
  EXPECT_EQ(kept.age, 30);
}

TEST_P(accounts_fixture, stored_fields_come_back_and_reach_the_record) {
  account a;
  a.user_id = "Bob";
  a.age = 98;
  a.sex = 'm';
  a.account_class = "staff";
  a.keys = {"SYSOP", "news"};
  a.ansi = false;
  a.caller_charset = charset::cp437;
  a.paging = false;
  a.visited = true;
  a.last_use_date = 0x5A21;
  store->save(a);
  account b = *store->find("bob");
  EXPECT_EQ(b.keys, a.keys);
  EXPECT_TRUE(b.has_key("NEWS"));
  EXPECT_EQ(b.caller_charset, charset::cp437);
  EXPECT_FALSE(b.paging);
  EXPECT_TRUE(b.visited);
  account_record r;
  fill_account_record(b, r);
  EXPECT_STREQ(r.user_id, "Bob");
  EXPECT_EQ(r.age, 98);
  EXPECT_EQ(r.sex, 'm');
  EXPECT_EQ(r.terminal_flags, 0);
  EXPECT_EQ(r.last_use_date, 0x5A21);
  EXPECT_STREQ(r.account_class, "staff");
}

// Ages once ran to 120, past the oldest a notice can name: such an account
// reads as 99, so that a notice for everyone still reaches it.
TEST_P(accounts_fixture, an_age_over_99_is_read_as_99) {
  account a;
  a.user_id = "Old";
  for (int stored : {99, 100, 120}) {
    a.age = stored;
    store->save(a);
    EXPECT_EQ(store->find("Old")->age, 99) << stored;
  }
}

// The shortest password is counted in characters: three that take eight
// bytes of UTF-8 are too short, and said so.
TEST(password_length, counts_characters_not_bytes) {
  const std::string three = "\xE2\x82\xAC\xE2\x82\xAC\xC3\xA9";  // 8 bytes
  EXPECT_FALSE(password_long_enough(three));
  EXPECT_EQ(password_refusal(three, {}), "That password is too short.");
  EXPECT_TRUE(password_long_enough("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                                   "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"));
}

// Each visit that ends marks the account visited; the sysop's tools make
// accounts that have not.
TEST_P(accounts_fixture, an_account_has_visited_once_a_visit_ends) {
  add_user(*store, "Nina", "tall enough ferns", {}, cheap(), 100, "KORVANE");
  EXPECT_FALSE(store->find("Nina")->visited);
  store->set_last_use_date("nina", 101);
  auto nina = store->find("Nina");
  EXPECT_TRUE(nina->visited);
  EXPECT_EQ(nina->last_use_date, 101);
}

TEST_P(accounts_fixture, counters_persist_across_reopen) {
  EXPECT_EQ(store->next_counter("mail"), 1u);
  EXPECT_EQ(store->next_counter("mail"), 2u);
  store = GetParam().open(dir_)->open_account_store();
  EXPECT_EQ(store->next_counter("mail"), 3u);
  EXPECT_EQ(store->next_counter("other"), 1u);
  // As a copy of the board reads and sets them.
  EXPECT_EQ(store->counters(), (std::vector<std::pair<std::string, uint32_t>>{{"mail", 3}, {"other", 1}}));
  store->set_counter("mail", 70000);
  store->set_counter("new", 5);
  EXPECT_EQ(store->next_counter("mail"), 70001u);
  EXPECT_EQ(store->next_counter("new"), 6u);
}

TEST_P(accounts_fixture, a_lock_is_kept_and_a_removed_account_is_gone) {
  for (const char* id : {"Ann", "Bob"}) {
    account a;
    a.user_id = id;
    store->save(a);
  }
  account ann = *store->find("Ann");
  EXPECT_FALSE(ann.locked);
  ann.locked = true;
  store->save(ann);
  store = GetParam().open(dir_)->open_account_store();
  EXPECT_TRUE(store->find("ann")->locked);
  EXPECT_FALSE(store->find("Bob")->locked);

  EXPECT_TRUE(store->remove("BOB"));
  EXPECT_FALSE(store->find("Bob"));
  EXPECT_FALSE(store->remove("Bob"));
  EXPECT_EQ(store->all().size(), 1u);
  // A last-use date stored for a removed account brings nothing back.
  store->set_last_use_date("Bob", 100);
  EXPECT_FALSE(store->find("Bob"));
}

TEST_P(accounts_fixture, a_counter_is_read_without_being_counted) {
  EXPECT_EQ(store->counter_value(account_changes_counter), 0u);
  EXPECT_EQ(store->next_counter(account_changes_counter), 1u);
  EXPECT_EQ(store->counter_value(account_changes_counter), 1u);
  EXPECT_EQ(store->counter_value(account_changes_counter), 1u);
  // Another process's count is seen at once.
  EXPECT_EQ(GetParam().open(dir_)->open_account_store()->next_counter(account_changes_counter), 2u);
  EXPECT_EQ(store->counter_value(account_changes_counter), 2u);
}

TEST_P(accounts_fixture, all_lists_by_id_ignoring_case_and_keeps_the_first_spelling) {
  for (const char* id : {"bob", "Alice", "carl", "Bea", "alan"}) {
    account a;
    a.user_id = id;
    store->save(a);
  }
  account again;
  again.user_id = "ALICE";
  again.age = 50;
  store->save(again);
  std::vector<std::string> ids;
  for (const auto& a : store->all()) ids.push_back(a.user_id + (a.age == 50 ? "*" : ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"alan", "Alice*", "Bea", "bob", "carl"}));
}

TEST_P(accounts_fixture, sysop_tools_refuse_bad_input_and_keep_the_account) {
  add_user(*store, "Carol", "tall enough ferns", {}, cheap(), 100, "KORVANE");
  struct row {
    const char* what;
    std::function<void()> call;
  } rows[] = {
      {"existing id", [&] { add_user(*store, "carol", "tall enough ferns", {}, cheap(), 100, "KORVANE"); }},
      {"short password", [&] { add_user(*store, "Dave", "short", {}, cheap(), 100, "KORVANE"); }},
      {"common password", [&] { add_user(*store, "Dave", "password", {}, cheap(), 100, "KORVANE"); }},
      // Strong for anyone else: built on the user's id, or on the board's name.
      {"password on the id",
       [&] { add_user(*store, "Quillfeather", "quillfeather7391", {}, cheap(), 100, "KORVANE"); }},
      {"password on the board",
       [&] { add_user(*store, "Dave", "Vexmoorgrange!7", {}, cheap(), 100, "Vexmoor Grange"); }},
      {"bad id", [&] { add_user(*store, "x", "tall enough ferns", {}, cheap(), 100, "KORVANE"); }},
      {"unknown user", [&] { change_user(*store, "nobody", {}); }},
      {"bad sex", [&] { change_user(*store, "Carol", account_changes{.sex = 'x'}); }},
      {"bad age", [&] { change_user(*store, "Carol", account_changes{.age = 121}); }},
      {"age past what a notice names", [&] { change_user(*store, "Carol", account_changes{.age = 100}); }},
      {"age 0", [&] { change_user(*store, "Carol", account_changes{.age = 0}); }},
      {"bad key name", [&] { change_user(*store, "Carol", account_changes{.grant = {"bad key!"}}); }},
      {"revoke a key not held", [&] { change_user(*store, "Carol", account_changes{.revoke = {"NEWS"}}); }},
      {"short new password", [&] { set_password(*store, "Carol", "1234567", cheap(), "KORVANE"); }},
      {"weak new password", [&] { set_password(*store, "Carol", "carol2026!", cheap(), "KORVANE"); }},
      // Nothing the board could not show, or a caller could not type.
      {"escape in a class", [&] { change_user(*store, "Carol", account_changes{.account_class = "\x1b[2Jstaff"}); }},
      {"tab in a class", [&] { change_user(*store, "Carol", account_changes{.account_class = "a\tb"}); }},
      {"C1 control in a class", [&] { change_user(*store, "Carol", account_changes{.account_class = "\xc2\x9b" "2J"}); }},
      {"broken UTF-8 in a class", [&] { change_user(*store, "Carol", account_changes{.account_class = "caf\xe9"}); }},
      {"class on a new account",
       [&] { add_user(*store, "Dave", "tall enough ferns", {.account_class = "\x07"}, cheap(), 100, "KORVANE"); }},
      {"escape in a password", [&] { set_password(*store, "Carol", "tall \x1b enough ferns", cheap(), "KORVANE"); }},
  };
  std::string hash = store->find("Carol")->password_hash;
  for (const auto& r : rows) EXPECT_THROW(r.call(), account_error) << r.what;
  EXPECT_EQ(store->find("Carol")->password_hash, hash);
  EXPECT_FALSE(store->find("Dave"));
  EXPECT_FALSE(store->find("Quillfeather"));
  EXPECT_TRUE(verify_password(hash, "tall enough ferns"));
}

TEST_P(accounts_fixture, grant_and_revoke_ignore_case) {
  add_user(*store, "Erin", "tall enough ferns", account_changes{.grant = {"SYSOP", "news"}}, cheap(), 100, "KORVANE");
  change_user(*store, "erin", account_changes{.grant = {"NEWS", "extra"}, .revoke = {"sysop"}});
  EXPECT_EQ(store->find("Erin")->keys, (std::vector<std::string>{"news", "extra"}));
}

TEST_P(accounts_fixture, first_operator_account_is_made_once) {
  ::setenv("KORVANE_SYSOP_PASSWORD", "chosen password", 1);
  std::ostringstream console;
  EXPECT_TRUE(ensure_operator_account(*store, {"SYSOP"}, cheap(), 100, console));
  EXPECT_EQ(console.str().find("chosen password"), std::string::npos) << "a chosen password is never shown";
  EXPECT_FALSE(ensure_operator_account(*store, {"SYSOP"}, cheap(), 100, console));
  auto sysop = store->find("Sysop");
  ASSERT_TRUE(sysop);
  EXPECT_TRUE(sysop->has_key("sysop"));
  EXPECT_TRUE(verify_password(sysop->password_hash, "chosen password"));
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
}

TEST_P(accounts_fixture, random_operator_password_is_shown_once_and_works) {
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
  std::ostringstream console;
  ASSERT_TRUE(ensure_operator_account(*store, {"SYSOP"}, cheap(), 100, console));
  std::string text = console.str();
  std::string password = text.substr(text.rfind(' ') + 1);
  password.pop_back();  // the newline
  EXPECT_GE(password.size(), min_password_length);
  EXPECT_TRUE(verify_password(store->find("Sysop")->password_hash, password));
}

// Every column of an account, to compare two of them whole.
auto columns(const account& a) {
  return std::tie(a.user_id, a.password_hash, a.age, a.sex, a.account_class, a.keys, a.ansi, a.caller_charset,
                  a.paging, a.last_use_date, a.locked, a.visited);
}

account every_column_set(const std::string& id) {
  account a;
  a.user_id = id;
  a.password_hash = "old hash";
  a.age = 41;
  a.sex = 'F';
  a.account_class = "staff";
  a.keys = {"SYSOP", "news"};
  a.ansi = true;
  a.caller_charset = charset::utf8;
  a.paging = true;
  a.last_use_date = 0x5A21;
  a.visited = true;
  return a;
}

// An update changes what it names and nothing else, whatever another
// process (a second store on the board) stored since the writer read the
// account: each row's update is made through one store after the other
// store changed every column the row does not name.
TEST_P(accounts_fixture, an_update_changes_only_what_it_names) {
  struct row {
    const char* what;
    account_update update;
    std::function<void(account&)> expected;  // what the update changes of the other's account
  } rows[] = {
      {"password", {.password_hash = "new hash"}, [](account& a) { a.password_hash = "new hash"; }},
      {"age", {.age = 77}, [](account& a) { a.age = 77; }},
      {"sex", {.sex = 'M'}, [](account& a) { a.sex = 'M'; }},
      {"class", {.account_class = "guest"}, [](account& a) { a.account_class = "guest"; }},
      {"keys", {.keys = std::vector<std::string>{"extra"}}, [](account& a) { a.keys = {"extra"}; }},
      {"no keys", {.keys = std::vector<std::string>{}}, [](account& a) { a.keys = {}; }},
      {"ansi", {.ansi = false}, [](account& a) { a.ansi = false; }},
      {"charset", {.caller_charset = charset::cp437}, [](account& a) { a.caller_charset = charset::cp437; }},
      {"paging", {.paging = false}, [](account& a) { a.paging = false; }},
      {"lock", {.locked = true}, [](account& a) { a.locked = true; }},
      {"two at once", {.keys = std::vector<std::string>{"news"}, .locked = true}, [](account& a) {
         a.keys = {"news"};
         a.locked = true;
       }},
  };
  auto other = GetParam().open(dir_)->open_account_store();
  for (const auto& r : rows) {
    store->save(every_column_set("Mira"));
    // The other process's change of every column, after the writer's reading.
    account changed;
    changed.user_id = "Mira";
    changed.password_hash = "other hash";
    changed.age = 52;
    changed.sex = 'X';
    changed.account_class = "others";
    changed.keys = {"OTHER", "more"};
    changed.ansi = !r.update.ansi.value_or(true);
    changed.caller_charset = charset::utf8;
    changed.paging = !r.update.paging.value_or(true);
    changed.last_use_date = 0x5A30;
    changed.locked = false;
    changed.visited = false;
    other->save(changed);
    EXPECT_TRUE(store->update("MIRA", r.update)) << r.what;
    account expected = changed;
    r.expected(expected);
    account now = *store->find("mira");
    EXPECT_EQ(columns(now), columns(expected)) << r.what;
    EXPECT_EQ(columns(*other->find("Mira")), columns(expected)) << r.what << ", read by the other";
  }
  // An account that is gone is not made again.
  EXPECT_FALSE(store->update("Nobody", account_update{.password_hash = "hash"}));
  EXPECT_FALSE(store->find("Nobody"));
}

// Forwards to the board's store, and once, after the account is first read,
// lets another process write the board through a store of its own: what a
// sysop's tool does while it hashes a password or checks what it was given,
// a board or another tool may do meanwhile.
class store_written_between : public account_store {
 public:
  store_written_between(account_store& store, std::function<void()> between)
      : store_(store), between_(std::move(between)) {}
  std::optional<account> find(std::string_view id) override {
    auto found = store_.find(id);
    if (between_) std::exchange(between_, nullptr)();
    return found;
  }
  void save(const account& a) override { store_.save(a); }
  bool update(std::string_view id, const account_update& u) override { return store_.update(id, u); }
  bool create(const account& a) override { return store_.create(a); }
  void set_last_use_date(std::string_view id, uint16_t date) override { store_.set_last_use_date(id, date); }
  bool remove(std::string_view id) override { return store_.remove(id); }
  std::vector<account> all() override { return store_.all(); }
  uint32_t next_counter(std::string_view name) override { return store_.next_counter(name); }
  uint32_t counter_value(std::string_view name) override { return store_.counter_value(name); }
  std::vector<std::pair<std::string, uint32_t>> counters() override { return store_.counters(); }
  void set_counter(std::string_view name, uint32_t value) override { store_.set_counter(name, value); }
  std::vector<std::string> logon_networks(std::string_view id) override { return store_.logon_networks(id); }
  void remember_logon_network(std::string_view id, std::string_view network, int64_t when) override {
    store_.remember_logon_network(id, network, when);
  }
  std::vector<ssh_public_key> ssh_keys(std::string_view id) override { return store_.ssh_keys(id); }
  bool add_ssh_key(std::string_view id, const ssh_public_key& key) override { return store_.add_ssh_key(id, key); }
  bool remove_ssh_key(std::string_view id, std::string_view fingerprint) override {
    return store_.remove_ssh_key(id, fingerprint);
  }

 private:
  account_store& store_;
  std::function<void()> between_;
};

// A sysop's tool and another writer of the same account at once: each
// keeps its change. The other writer is a board storing the user's settings
// or the end of a visit, a user changing the password, or a second tool.
TEST_P(accounts_fixture, a_sysop_tool_keeps_what_another_writer_stored_meanwhile) {
  const std::string new_password = "quiet harbour lanterns", users_password = "user chose this one";
  const std::string users_hash = hash_password(users_password, cheap());
  struct row {
    const char* what;
    std::function<void(account_store&)> tool;
    std::function<void(account_store&)> other;  // through its own store
    std::function<void(const account&)> check;
  } rows[] = {
      {"user passwd while the user changes the settings",
       [&](account_store& s) { set_password(s, "erin", new_password, cheap(), "KORVANE"); },
       [](account_store& o) {
         o.update("Erin", account_update{.ansi = false, .caller_charset = charset::cp437, .paging = false});
       },
       [&](const account& a) {
         EXPECT_TRUE(verify_password(a.password_hash, new_password));
         EXPECT_FALSE(a.ansi);
         EXPECT_EQ(a.caller_charset, charset::cp437);
         EXPECT_FALSE(a.paging);
       }},
      {"user passwd while another sysop locks the account",
       [&](account_store& s) { set_password(s, "erin", new_password, cheap(), "KORVANE"); },
       [](account_store& o) { set_locked(o, "erin", true); },
       [&](const account& a) {
         EXPECT_TRUE(a.locked);
         EXPECT_TRUE(verify_password(a.password_hash, new_password));
       }},
      {"user passwd while the visit ends",
       [&](account_store& s) { set_password(s, "erin", new_password, cheap(), "KORVANE"); },
       [](account_store& o) { o.set_last_use_date("Erin", 0x5B01); },
       [&](const account& a) {
         EXPECT_EQ(a.last_use_date, 0x5B01);
         EXPECT_TRUE(verify_password(a.password_hash, new_password));
       }},
      {"user set while the user changes the password",
       [](account_store& s) { change_user(s, "erin", account_changes{.age = 60, .grant = {"NEWS"}}); },
       [&](account_store& o) { o.update("Erin", account_update{.password_hash = users_hash}); },
       [&](const account& a) {
         EXPECT_EQ(a.password_hash, users_hash);
         EXPECT_EQ(a.age, 60);
         EXPECT_TRUE(a.has_key("NEWS"));
       }},
      {"user set while another sysop locks the account",
       [](account_store& s) { change_user(s, "erin", account_changes{.revoke = {"SYSOP"}}); },
       [](account_store& o) { set_locked(o, "erin", true); },
       [](const account& a) {
         EXPECT_TRUE(a.locked);
         EXPECT_FALSE(a.has_key("SYSOP"));
       }},
      {"user lock while the user changes the password and age",
       [](account_store& s) { EXPECT_TRUE(set_locked(s, "erin", true)); },
       [&](account_store& o) { o.update("Erin", account_update{.password_hash = users_hash, .age = 33}); },
       [&](const account& a) {
         EXPECT_TRUE(a.locked);
         EXPECT_EQ(a.password_hash, users_hash);
         EXPECT_EQ(a.age, 33);
       }},
      {"user lock while another sysop grants a key",
       [](account_store& s) { EXPECT_TRUE(set_locked(s, "erin", true)); },
       [](account_store& o) { change_user(o, "erin", account_changes{.grant = {"EXTRA"}}); },
       [](const account& a) {
         EXPECT_TRUE(a.locked);
         EXPECT_TRUE(a.has_key("EXTRA"));
       }},
  };
  auto other = GetParam().open(dir_)->open_account_store();
  for (const auto& r : rows) {
    store->remove("Erin");
    add_user(*store, "Erin", "tall enough ferns", account_changes{.grant = {"SYSOP"}}, cheap(), 100, "KORVANE");
    store_written_between tool_store(*store, [&] { r.other(*other); });
    r.tool(tool_store);
    SCOPED_TRACE(r.what);
    r.check(*store->find("Erin"));
  }
}

// Two hosts of one board starting at once each find no operator: the one
// that stores the account first keeps it, with the password it showed, and
// the other makes none.
TEST_P(accounts_fixture, of_two_hosts_making_the_first_operator_one_does) {
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
  auto other = GetParam().open(dir_)->open_account_store();
  std::ostringstream first_console, second_console;
  bool first_made = false;
  store_written_between second(*store, [&] {
    first_made = ensure_operator_account(*other, {"SYSOP"}, cheap(), 100, first_console);
  });
  EXPECT_FALSE(ensure_operator_account(second, {"SYSOP"}, cheap(), 100, second_console));
  ASSERT_TRUE(first_made);
  EXPECT_EQ(second_console.str(), "");
  std::string text = first_console.str();
  std::string password = text.substr(text.rfind(' ') + 1);
  password.pop_back();  // the newline
  EXPECT_TRUE(verify_password(store->find("Sysop")->password_hash, password));
}

// An operator account for a board whose Sysop lost the key: the Sysop gets
// the key and a new password, and keeps everything else, a lock made
// meanwhile included.
TEST_P(accounts_fixture, a_sysop_without_the_key_keeps_the_rest) {
  ::setenv("KORVANE_SYSOP_PASSWORD", "chosen password", 1);
  add_user(*store, "sysop", "tall enough ferns", account_changes{.age = 52, .grant = {"NEWS"}}, cheap(), 90,
           "KORVANE");
  auto other = GetParam().open(dir_)->open_account_store();
  store_written_between tools(*store, [&] { set_locked(*other, "Sysop", true); });
  std::ostringstream console;
  EXPECT_TRUE(ensure_operator_account(tools, {"SYSOP"}, cheap(), 100, console));
  account a = *store->find("Sysop");
  EXPECT_EQ(a.user_id, "sysop");
  EXPECT_EQ(a.keys, (std::vector<std::string>{"NEWS", "SYSOP"}));
  EXPECT_TRUE(verify_password(a.password_hash, "chosen password"));
  EXPECT_EQ(a.age, 52);
  EXPECT_EQ(a.last_use_date, 90);
  EXPECT_TRUE(a.locked);
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
}

// A board whose operator key changes (korvane.msg's option 1 named anew):
// the next start finds no one holding the new key and gives it to Sysop,
// with a new password, and keeps what the account held. A key someone holds
// already changes nothing, whatever its letter case.
TEST_P(accounts_fixture, operator_key_named_anew_goes_to_sysop_with_a_new_password) {
  ::setenv("KORVANE_SYSOP_PASSWORD", "first password", 1);
  std::ostringstream console;
  ASSERT_TRUE(ensure_operator_account(*store, {"SYSOP"}, cheap(), 100, console));
  add_user(*store, "Fay", "tall enough ferns", account_changes{.grant = {"boss"}}, cheap(), 100, "KORVANE");
  EXPECT_FALSE(ensure_operator_account(*store, {"BOSS"}, cheap(), 100, console)) << "Fay holds it";
  EXPECT_FALSE(store->find("Sysop")->has_key("BOSS"));

  ::setenv("KORVANE_SYSOP_PASSWORD", "second password", 1);
  console.str("");
  EXPECT_TRUE(ensure_operator_account(*store, {"SYSOP", "EDITOR", "BOSS"}, cheap(), 100, console));
  EXPECT_EQ(console.str(), "The account Sysop now holds the operator key EDITOR, with a new password from "
                           "KORVANE_SYSOP_PASSWORD.\n");
  auto sysop = store->find("Sysop");
  ASSERT_TRUE(sysop);
  EXPECT_EQ(sysop->keys, (std::vector<std::string>{"SYSOP", "EDITOR"}));
  EXPECT_TRUE(verify_password(sysop->password_hash, "second password"));
  EXPECT_EQ(store->all().size(), 2u);
  ::unsetenv("KORVANE_SYSOP_PASSWORD");
}

// The networks an account logged on from: the latest first, whatever the
// case of the id, at most logon_networks_kept, and gone with the account.
TEST_P(accounts_fixture, logon_networks_are_kept_latest_first_and_go_with_the_account) {
  account a;
  a.user_id = "Nora";
  store->save(a);
  EXPECT_TRUE(store->logon_networks("nora").empty());
  store->remember_logon_network("Nora", "10.0.1.0/24", 100);
  store->remember_logon_network("NORA", "fd00:1:2:3::/64", 200);
  store->remember_logon_network("nora", "10.0.1.0/24", 300);  // again: now the latest
  EXPECT_EQ(store->logon_networks("Nora"), (std::vector<std::string>{"10.0.1.0/24", "fd00:1:2:3::/64"}));
  for (int i = 0; i < 20; ++i) store->remember_logon_network("Nora", "10.1." + std::to_string(i) + ".0/24", 400 + i);
  std::vector<std::string> kept = store->logon_networks("Nora");
  ASSERT_EQ(kept.size(), logon_networks_kept);
  EXPECT_EQ(kept.front(), "10.1.19.0/24");
  EXPECT_EQ(kept.back(), "10.1.4.0/24");
  ASSERT_TRUE(store->remove("nora"));
  store->save(a);
  EXPECT_TRUE(store->logon_networks("Nora").empty()) << "a new account of the same id starts with none";
}

// An account's SSH keys: oldest first whatever the case of the id, one of
// each fingerprint, none for an account not there, and gone with the
// account, so that a new account of the same id never logs on with them.
TEST_P(accounts_fixture, ssh_keys_are_kept_per_account_and_go_with_it) {
  account a;
  a.user_id = "Nora";
  store->save(a);
  const ssh_public_key first{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIFirst", "nora@laptop", "SHA256:first", 100};
  const ssh_public_key second{"ssh-rsa", "AAAAB3NzaC1yc2EAAAADAQABSecond", "", "SHA256:second", 100};
  EXPECT_TRUE(store->ssh_keys("nora").empty());
  EXPECT_TRUE(store->add_ssh_key("NORA", first));
  EXPECT_TRUE(store->add_ssh_key("nora", second));
  EXPECT_FALSE(store->add_ssh_key("Nora", first)) << "a fingerprint held already";
  EXPECT_FALSE(store->add_ssh_key("Nobody", first)) << "no such account";
  EXPECT_TRUE(store->ssh_keys("Nobody").empty());
  EXPECT_EQ(store->ssh_keys("Nora"), (std::vector<ssh_public_key>{first, second}));

  account other;
  other.user_id = "Otto";
  store->save(other);
  EXPECT_TRUE(store->add_ssh_key("Otto", first)) << "another account may hold the same key";
  EXPECT_FALSE(store->remove_ssh_key("Nora", "SHA256:none"));
  EXPECT_TRUE(store->remove_ssh_key("NORA", "SHA256:first"));
  EXPECT_EQ(store->ssh_keys("nora"), (std::vector<ssh_public_key>{second}));
  EXPECT_EQ(store->ssh_keys("Otto"), (std::vector<ssh_public_key>{first}));

  a.keys = {"SYSOP"};
  store->save(a);  // a save rewrites the row, not the keys
  EXPECT_EQ(store->ssh_keys("Nora").size(), 1u);
  ASSERT_TRUE(store->remove("nora"));
  store->save(a);
  EXPECT_TRUE(store->ssh_keys("Nora").empty()) << "a new account of the same id starts with none";
  EXPECT_EQ(store->ssh_keys("Otto").size(), 1u);
}

TEST(logon_network, an_ipv4_address_is_its_24_an_ipv6_one_its_64) {
  struct row {
    const char* address;
    const char* network;
  } rows[] = {
      {"127.0.0.1", "127.0.0.0/24"},
      {"127.3.200.17", "127.3.200.0/24"},
      {"::ffff:192.0.2.9", "192.0.2.0/24"},
      {"2001:db8:aa:bb:cc::1", "2001:db8:aa:bb::/64"},
      {"::1", "0:0:0:0::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& r : rows) EXPECT_EQ(logon_network(r.address), r.network) << r.address;
}

INSTANTIATE_TEST_SUITE_P(engines, accounts_fixture, ::testing::ValuesIn(storage_engines()), engine_name);

}  // namespace
}  // namespace korvane
