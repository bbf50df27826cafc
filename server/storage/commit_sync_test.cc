// Group commit on real SQLite files: commits are numbered in order, one sync
// serves many of them, a log its last connection folded away needs none, a
// failing sync is told for exactly the commits it covered, and a data file
// of an engine whose syncs are deferred hands every write over and reads its
// own writes at once; a long log is folded in by the sync thread.
#include "server/storage/commit_sync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "server/storage/sqlite/sqlite_engine.h"
#include "server/storage/sqlite/sqlite_handles.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

[[noreturn]] void raise(const std::string& message) { throw std::runtime_error(message); }

// A database as the engine keeps one while it defers syncs: WAL, commits
// not synced.
struct log_database {
  explicit log_database(const std::filesystem::path& where)
      : path(where), db(where, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise) {
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA wal_autocheckpoint=0");
    db.exec("CREATE TABLE t (v)");
  }
  void write() { db.exec("INSERT INTO t VALUES (1)"); }
  std::filesystem::path path;
  sqlite::connection db;
};

TEST(commit_sync, numbers_commits_in_order_and_one_sync_serves_many) {
  temp_dir dir;
  log_database a(dir.path() / "a.db");
  log_database b(dir.path() / "b.db");
  commit_sync commits;
  uint64_t last = 0;
  for (int i = 0; i < 40; ++i) {
    log_database& d = i % 2 ? a : b;
    d.write();
    const uint64_t number = commits.committed(d.path);
    EXPECT_EQ(number, last + 1);
    last = number;
  }
  EXPECT_EQ(commits.written(), 40u);
  commits.wait_all();
  EXPECT_EQ(commits.durable(), 40u);
  EXPECT_FALSE(commits.failed_between(0, 40));
  // Two logs; a sync of each per round, and far fewer rounds than commits.
  EXPECT_GE(commits.syncs(), 2u);
  EXPECT_LT(commits.syncs(), 20u);
}

TEST(commit_sync, a_commit_nobody_waits_for_is_synced_within_the_longest_delay) {
  temp_dir dir;
  log_database a(dir.path() / "a.db");
  commit_sync commits;
  a.write();
  commits.committed(a.path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (commits.durable() < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(commits.durable(), 1u);
}

TEST(commit_sync, a_log_folded_into_its_database_needs_no_sync) {
  temp_dir dir;
  commit_sync commits;
  std::filesystem::path path = dir.path() / "gone.db";
  {
    log_database d(path);
    d.write();
    commits.committed(path);
  }
  // The last connection folded the log in (and synced the database) as it
  // closed.
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));
  commits.wait_all();
  EXPECT_EQ(commits.durable(), 1u);
  EXPECT_FALSE(commits.failed_between(0, 1));
}

TEST(commit_sync, a_long_log_is_folded_into_its_database_by_the_sync_thread) {
  temp_dir dir;
  log_database d(dir.path() / "long.db");
  commit_sync commits;
  // The board's connection folds nothing in itself: the pages stay in the
  // log until the thread folds them.
  for (int i = 0; i < 6; ++i) {
    d.db.exec("INSERT INTO t VALUES (zeroblob(1000000))");
    commits.committed(d.path);
  }
  EXPECT_LT(std::filesystem::file_size(d.path), 100000u);
  commits.wait_all();
  EXPECT_GT(std::filesystem::file_size(d.path), 6000000u);
  EXPECT_FALSE(commits.failed_between(0, 6));
}

TEST(commit_sync, a_failed_sync_is_told_for_the_commits_it_covered) {
  fault_vfs::install();
  temp_dir dir;
  log_database d(dir.path() / "failing.db");
  commit_sync commits;
  d.write();
  commits.committed(d.path);
  commits.wait_all();
  fault_vfs::arm({fault_vfs::fault_kind::sync_error, 1, false});
  d.write();
  commits.committed(d.path);
  d.write();
  commits.committed(d.path);
  commits.wait_all();
  fault_vfs::disarm();
  d.write();
  commits.committed(d.path);
  commits.wait_all();
  EXPECT_EQ(commits.durable(), 4u);
  EXPECT_FALSE(commits.failed_between(0, 1)) << "synced before the fault";
  EXPECT_TRUE(commits.failed_between(1, 2));
  EXPECT_TRUE(commits.failed_between(2, 3));
  EXPECT_FALSE(commits.failed_between(3, 4)) << "synced after the fault";
}

TEST(commit_sync, a_deferred_engine_hands_over_every_write_and_reads_its_own) {
  temp_dir dir;
  std::ofstream(dir.path() / "t.keys") << "key 0 0 4\nkey 1 4 4\n";
  sqlite_engine engine(dir.path());
  std::shared_ptr<commit_sync> commits = engine.defer_syncs();
  ASSERT_TRUE(commits);
  EXPECT_EQ(engine.defer_syncs(), commits) << "one commit_sync for the board";
  auto file = engine.open_keyed_file(dir.path() / "t.dat", dir.path() / "t.keys", 64);
  auto accounts = engine.open_account_store();
  const uint64_t before = commits->written();
  ASSERT_TRUE(file->insert("aaaabbbbrecord one"));
  std::string record;
  ASSERT_TRUE(file->fetch(1, 0, fetch_operation::equal, "aaaa", record));
  EXPECT_EQ(record, "aaaabbbbrecord one");
  ASSERT_TRUE(file->update_last(1, "aaaabbbbrecord two"));
  ASSERT_TRUE(file->fetch(1, 0, fetch_operation::equal, "aaaa", record));
  ASSERT_TRUE(file->delete_last(1));
  accounts->next_counter("mail");
  EXPECT_EQ(commits->written(), before + 4);
  commits->wait_all();
  EXPECT_EQ(commits->durable(), commits->written());
  // Another connection (a sysop's tool) sees what was written.
  EXPECT_EQ(engine.open_account_store()->counter_value("mail"), 1u);
}

}  // namespace
}  // namespace korvane
