// The host's log: a file (korvane.log in the data directory unless set
// otherwise), and for serve the console beside it; or, under systemd, the
// journal, each line with its priority. The file is rotated at a size (spdlog's rotating sink:
// korvane.log becomes korvane.1.log, and so on up to the number kept), and can
// be reopened while the host runs, so that the system's log rotation may move
// it away and signal the host (SIGHUP) to start a new one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace korvane {

struct log_limits {
  size_t max_bytes = 10 << 20;  // korvane.log is rotated before it grows past this
  unsigned files_kept = 3;      // rotated files kept beside it (0: it starts afresh)
};

// Makes the default logger write to file (created readable by its owner
// only), rotated within limits, and to standard error too when console.
// Every line at info and above is flushed as it is written. Throws
// std::runtime_error naming the file when it cannot be opened.
void log_to_file(const std::filesystem::path& file, const log_limits& limits, bool console);

// Makes the default logger write to systemd's journal, each line with the
// syslog priority of its level (info: 6, warn: 4, error: 3, critical: 2).
// Nothing is written to standard error: under systemd that is the journal
// too.
void log_to_journal();

// Whether standard error is connected to the journal (systemd sets
// JOURNAL_STREAM to its device and inode for a service).
bool stderr_is_journal();

// Closes the log file and opens it again by its name, creating it when it
// was moved away. Returns an empty text when done; otherwise why not, and the
// file open before is still written to. Nothing when log_to_file was not
// called. Safe while other threads log.
std::string reopen_log_file();

}  // namespace korvane
