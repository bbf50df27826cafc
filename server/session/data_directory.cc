// Filling a data directory with what it lacks of the shipped defaults, never
// overwriting; tightening one: one walk, changing only what is open to group
// or others, and keeping the owner's own bits as they are; and the watch on
// its identity, by stat(2) of the paths.
#include "server/session/data_directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "server/config/config.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Strips group and other permissions from a directory tree and words the outcome as one log line.
// The walk hands each entry to tighten, which files its name under tightened or failed; an entry
// already closed appears in neither, so a second run over an unchanged, fully tightened tree
// reports nothing.
constexpr fs::perms others_and_group = fs::perms::group_all | fs::perms::others_all;

void tighten(const fs::path& path, const std::string& name, fs::file_status status, tightening& t) {
  if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory) return;
  if ((status.permissions() & others_and_group) == fs::perms::none) return;
  std::error_code error;
  // Mode 0644 becomes 0600 and 0750 becomes 0700; the mask also drops set-id and sticky bits.
  fs::permissions(path, status.permissions() & fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) {
    t.failed.push_back(name + ": " + error.message());
  } else {
    t.tightened.push_back(name);
  }
}

}  // namespace

void fill_data_directory(const std::filesystem::path& data_dir, const std::filesystem::path& share_dir) {
  if (!fs::exists(data_dir)) {
    fs::create_directories(data_dir);
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(share_dir, error)) {
    if (!entry.is_regular_file()) continue;
    auto target = data_dir / entry.path().filename();
    if (fs::exists(target)) continue;
    fs::copy_file(entry.path(), target);
    // copy_file gives the copy the shipped file's modes.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  if (error) throw std::runtime_error(share_dir.string() + ": cannot read the shipped defaults: " + error.message());
  if (!fs::exists(data_dir / "email")) {
    fs::create_directories(data_dir / "email");
    fs::permissions(data_dir / "email", fs::perms::owner_all, fs::perm_options::replace);
  }
  write_default_config(data_dir);
}

tightening tighten_data_directory(const fs::path& data_dir) {
  tightening t;
  std::error_code error;
  // Follows a link, so a data_dir that is itself a symlink has its target tightened. A failed
  // status matches neither type and is passed over here; opening the iterator then reports it.
  tighten(data_dir, ".", fs::status(data_dir, error), t);
  fs::recursive_directory_iterator it(data_dir, fs::directory_options::skip_permission_denied, error);
  if (error) {
    t.failed.push_back(".: " + error.message());
    return t;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      t.failed.push_back("the walk: " + error.message());
      break;
    }
    // symlink_status describes the link itself, so tighten's type test skips it.
    tighten(it->path(), it->path().lexically_relative(data_dir).string(), it->symlink_status(error), t);
  }
  return t;
}

std::string tightening_report(const fs::path& data_dir, const tightening& t) {
  if (t.tightened.empty() && t.failed.empty()) return {};
  std::string line;
  if (!t.tightened.empty()) {
    line = data_dir.string() + ": " + std::to_string(t.tightened.size()) +
           (t.tightened.size() == 1 ? " entry was" : " entries were") +
           " open to others, now readable by the owner only (";
    constexpr size_t names_shown = 8;
    for (size_t i = 0; i < t.tightened.size() && i < names_shown; ++i) line += (i ? ", " : "") + t.tightened[i];
    // With nine names, eight are listed and then the dots.
    if (t.tightened.size() > names_shown) line += ", ...";
    line += ")";
  }
  // The directory prefix is added only when no tightened part already began the line.
  for (const auto& f : t.failed) line += (line.empty() ? data_dir.string() + ": " : "; ") + "could not tighten " + f;
  return line;
}

// The files a board keeps open while it runs, besides the directory.
constexpr const char* files_held_open[] = {"board.db", "email"};

data_directory_watch::data_directory_watch(const fs::path& data_dir) : data_dir_(data_dir) {
  auto take = [&](const std::string& name) {
    struct stat st {};
    if (::stat((name == "." ? data_dir : data_dir / name).c_str(), &st) == 0)
      watched_.push_back({name, st.st_dev, st.st_ino});
  };
  take(".");
  for (const char* name : files_held_open) take(name);
}

std::string data_directory_watch::what_changed() const {
  for (const auto& w : watched_) {
    const bool directory = w.name == ".";
    const fs::path path = directory ? data_dir_ : data_dir_ / w.name;
    const std::string shown = directory ? "the data directory " + data_dir_.string() : path.string();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // Only a path that is gone counts: a passing error (a full table of
      // open files, say) is no reason to stop a board.
      if (errno == ENOENT || errno == ENOTDIR) return shown + " was deleted or moved away";
      continue;
    }
    if (st.st_dev != w.device || st.st_ino != w.inode)
      return shown + " was replaced by another " + (directory ? "directory" : "file");
  }
  return {};
}

}  // namespace korvane
