// Test support: the PostgreSQL server the tests run against, and a fresh
// database on it for each board a test makes. Under ctest one server serves
// the whole run (the fixture tests postgresql.start and postgresql.stop, with
// tests/support/pg_test_server); a test program run by hand starts its own
// on first use and stops it when it ends. Either way the server is a real
// one, reached through a Unix socket in its folder.
#pragma once

#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace korvane::test_postgresql {

inline std::string helper() { return std::string(KORVANE_SOURCE_DIR) + "/tests/support/pg_test_server"; }

// Runs the helper; throws when it fails.
inline void run_helper(const std::string& arguments) {
  std::string command = helper() + " " + arguments;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The folder of the server this process uses: $KORVANE_TEST_POSTGRESQL, or
// one started now and stopped at exit.
inline const std::string& server_dir() {
  static const std::string dir = [] {
    if (const char* given = std::getenv("KORVANE_TEST_POSTGRESQL"); given && *given) return std::string(given);
    char pattern[] = "/tmp/korvane-pg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the test server");
    std::string made = pattern;
    run_helper("start " + made);
    static std::string stop = "stop " + made;
    static pid_t owner = getpid();
    std::atexit([] {
      // Not in a child that forked from the test.
      if (getpid() == owner) std::system((helper() + " " + stop + " >/dev/null 2>&1").c_str());
    });
    return made;
  }();
  return dir;
}

inline std::string uri(const std::string& database) {
  return "postgresql://postgres@/" + database + "?host=" + server_dir() + "/socket";
}

// Runs sql on the server's postgres database. Throws with the server's cause.
inline void administer(const std::string& sql) {
  PGconn* conn = PQconnectdb(uri("postgres").c_str());
  std::string cause;
  if (PQstatus(conn) != CONNECTION_OK) {
    cause = PQerrorMessage(conn);
  } else {
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) cause = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  if (!cause.empty()) throw std::runtime_error(sql + ": " + cause);
}

// A new empty database; its URI.
inline std::string create_database() {
  static int count = 0;
  std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++count);
  // A database of an earlier run whose process had this id goes first.
  administer("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  administer("CREATE DATABASE " + name);
  return uri(name);
}

inline void drop_database(const std::string& database_uri) {
  std::string name = database_uri.substr(database_uri.find("@/") + 2);
  name = name.substr(0, name.find('?'));
  try {
    administer("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The server goes at the end of the run, and its databases with it.
  }
}

// The database of the board whose data directory is data_dir: made at the
// first call for that folder (in this process or the one it forked from).
inline std::map<std::filesystem::path, std::string>& databases() {
  static std::map<std::filesystem::path, std::string> by_folder;
  return by_folder;
}

inline std::string database_for(const std::filesystem::path& data_dir) {
  auto found = databases().find(data_dir);
  if (found != databases().end()) return found->second;
  return databases()[data_dir] = create_database();
}

// Drops the database of data_dir, when it has one.
inline void forget_database_for(const std::filesystem::path& data_dir) {
  auto found = databases().find(data_dir);
  if (found == databases().end()) return;
  drop_database(found->second);
  databases().erase(found);
}

// A server of one test's own, for what would disturb the others: stopping
// it under a running board. Stopped and removed when it goes.
class private_server {
 public:
  private_server() {
    char pattern[] = "/tmp/korvane-pg-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for a test server");
    dir_ = pattern;
    run_helper("start " + dir_);
  }
  ~private_server() { std::system((helper() + " stop " + dir_ + " >/dev/null 2>&1").c_str()); }
  private_server(const private_server&) = delete;
  private_server& operator=(const private_server&) = delete;

  // Stops the server at once, as a crash would; resume starts it again on
  // the same cluster.
  void halt() { run_helper("halt " + dir_); }
  void resume() { run_helper("resume " + dir_); }
  // The URI of its postgres database.
  std::string uri() const { return "postgresql://postgres@/postgres?host=" + dir_ + "/socket"; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace korvane::test_postgresql
