// The log file sink: spdlog's rotating sink, held inside a sink of our own
// that can swap it for a freshly opened one under the sink's lock, since the
// rotating sink itself cannot reopen its file.
#include "server/logging/board_log.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/systemd_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvane {
namespace {

using rotating_sink = spdlog::sinks::rotating_file_sink<spdlog::details::null_mutex>;

// base_sink takes mutex_ before it calls the underscored overrides, so the inner sink can do with
// a null mutex. reopen does not come through base_sink and takes the same mutex itself, so no line
// is written while inner_ is being swapped.
class reopenable_file_sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  reopenable_file_sink(std::filesystem::path file, const log_limits& limits)
      : file_(std::move(file)), limits_(limits), inner_(open()) {}

  std::string reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // Opened before the old sink is touched: if this throws, inner_ goes on with the file it had
      // and the caller gets the error text. An empty text means success.
      auto fresh = open();
      inner_->flush();
      inner_ = std::move(fresh);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { inner_->log(msg); }
  void flush_() override { inner_->flush(); }
  void set_pattern_(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::unique_ptr<rotating_sink> open() const {
    spdlog::file_event_handlers handlers;
    // Whatever the umask, the log is the owner's only: it names callers'
    // addresses and user ids.
    handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { ::fchmod(::fileno(f), S_IRUSR | S_IWUSR); };
    try {
      // With false an existing file is appended to, not rotated at opening, so a reopen does not
      // use up one of the files kept.
      return std::make_unique<rotating_sink>(file_.string(), limits_.max_bytes, limits_.files_kept, false, handlers);
    } catch (const spdlog::spdlog_ex& e) {
      throw std::runtime_error(file_.string() + ": cannot open the log: " + e.what());
    }
  }

  const std::filesystem::path file_;
  const log_limits limits_;
  // Declared last because open reads file_ and limits_, and members are initialised in declaration
  // order.
  std::unique_ptr<rotating_sink> inner_;
};

// Shared with the default logger so that reopen_log_file can reach the sink; null while no log
// file is in use.
std::shared_ptr<reopenable_file_sink> file_sink;

}  // namespace

void log_to_file(const std::filesystem::path& file, const log_limits& limits, bool console) {
  // Throws when the file cannot be opened, before the default logger is replaced.
  auto sink = std::make_shared<reopenable_file_sink>(file, limits);
  std::vector<spdlog::sink_ptr> sinks;
  if (console) sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  sinks.push_back(sink);
  auto logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
  spdlog::set_default_logger(logger);
  // Has to follow set_default_logger: it sets the level on registered loggers, and this one was
  // built by hand.
  spdlog::flush_on(spdlog::level::info);
  file_sink = std::move(sink);
}

void log_to_journal() {
  auto sink = std::make_shared<spdlog::sinks::systemd_sink_mt>("korvane-host");
  auto logger = std::make_shared<spdlog::logger>("korvane", sink);
  spdlog::set_default_logger(logger);
  spdlog::flush_on(spdlog::level::info);
  file_sink.reset();
}

// systemd sets JOURNAL_STREAM to the stream's device and inode. A child inherits the variable even
// when its stderr goes elsewhere, so the pair is compared with the real descriptor: 9:4711 counts
// only if fstat gives device 9 and inode 4711.
bool stderr_is_journal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

// An empty text also comes back when there is no log file to reopen.
std::string reopen_log_file() { return file_sink ? file_sink->reopen() : std::string(); }

}  // namespace korvane
