// A fault shim for tests: an SQLite VFS that wraps the process's default one
// and makes a chosen write, sync or read fail, the way a full disk or a
// failing device would. Once installed it is the default VFS, so every
// connection the host opens afterwards (data files, mail, accounts) goes
// through it.
//
// Counting starts when the shim is armed: every xWrite, xSync and xRead on
// any file (database, write-ahead log, journal) adds one, and the fault fires
// at the planned one of its kind. A plan may name one data file: then only
// that file's reads (its write-ahead log's among them) are counted. A test
// counts a session's writes first (a plan with at = 0 only counts), then
// replays the session once for each N.
//
// Another process (korvane-host serve, the sysop tools) loads the shim with
// LD_PRELOAD=libkorvane_fault_preload.so; see fault_preload.cc for the
// environment it reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::fault_vfs {

enum class fault_kind {
  write_error,  // the write fails with SQLITE_IOERR_WRITE
  sync_error,   // the sync fails with SQLITE_IOERR_FSYNC (the data may be written all the same)
  disk_full,    // the write fails with SQLITE_FULL
  read_error,   // the read fails with SQLITE_IOERR_READ
};

struct fault_plan {
  fault_kind kind = fault_kind::disk_full;
  uint64_t at = 0;      // the write (or sync) that fails, counted from 1; 0: count only
  bool sticky = false;  // every later one fails as well: a disk that stays full
  // Only reads of files whose name begins with this count towards at (say
  // "email.dat", which takes in "email.dat-wal"); empty: every file's.
  std::string only_file = {};
};

// What happened since the shim was armed last.
struct tally {
  uint64_t writes = 0;
  uint64_t syncs = 0;
  uint64_t reads = 0;       // of the plan's only_file when it names one
  uint64_t locks = 0;       // file and shared-memory lock calls (the unix VFS makes them with fcntl)
  uint64_t faults = 0;      // writes, syncs or reads that were made to fail
  std::string first_fault;  // "write 12 board.db-wal", empty when none fired
};

// Makes the shim the default VFS. Safe to call more than once.
void install();

// Restarts the counts and plans the fault. REQUIRES: install().
void arm(const fault_plan& plan);
// No more faults; the counts go on.
void disarm();
// hook runs (outside the shim's lock, before the failing call returns) when
// the first fault of an arming fires; it must not use SQLite.
void on_first_fault(std::function<void()> hook);
tally current();

// "full:12" (the 12th write finds the disk full), "full:12+" (and every one
// after it), "write:3", "sync:2", "read:5" (the 5th read fails),
// "read:5@email.dat" (the 5th of that file's), "count" (no fault). nullopt when text is
// none of these.
std::optional<fault_plan> parse_plan(std::string_view text);
std::string describe(const fault_plan& plan);

// For other processes: the shim arms itself with the plan written in file
// once the file exists (checked at each write and sync until then), so a
// test can start a board, wait until it is up, then arm it.
void arm_when_file_appears(const std::filesystem::path& file);
// After each fault and at process exit, the tally goes to file as
// "writes W\nsyncs S\nreads R\nfaults F\nfirst_fault TEXT\n".
void report_to(const std::filesystem::path& file);
void write_report();

// Reads a report written by report_to; nullopt when the file is missing or
// malformed.
std::optional<tally> read_report(const std::filesystem::path& file);

}  // namespace korvane::fault_vfs
