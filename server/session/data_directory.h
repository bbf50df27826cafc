// A board's data directory: filled with the shipped defaults it lacks, and
// kept to its owner, since it holds the password hashes (board.db), the
// callers' addresses (korvane.log) and everyone's mail. The host runs with
// umask 077, so what it creates is the owner's alone; a data directory made
// before, or copied in with other modes, is tightened at the start of serve.
// Also the watch a running board keeps on it: a directory deleted or swapped
// under the board would take every write after it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/modules/modules.h"

namespace korvane {

// Creates data_dir (readable by its owner only) when missing and copies into
// it every shipped default file it does not have yet, and a commented
// korvane.toml; never overwrites.
void fill_data_directory(const std::filesystem::path& data_dir,
                         const std::filesystem::path& share_dir = default_share_directory());

struct tightening {
  std::vector<std::string> tightened;  // names inside the directory ("." for itself)
  std::vector<std::string> failed;     // "NAME: why"
};

// Takes every permission of group and others from data_dir, and from each
// file and folder inside it, at any depth. Symbolic links are neither
// followed nor changed (what they point at is the sysop's choice), and
// neither is anything but files and folders.
tightening tighten_data_directory(const std::filesystem::path& data_dir);

// The one log line that says what tighten_data_directory did; empty when it
// did nothing.
std::string tightening_report(const std::filesystem::path& data_dir, const tightening& t);

// What a running board looks at each second: that the data directory is
// still the one it started on (same device and inode at the same path), and
// that the files in it the board holds open for the whole run (board.db,
// the email folder) are still there and still the ones it opened. A file
// deleted while open stays writable to whoever holds it, so writes would go
// on being acknowledged into files nobody can read again.
class data_directory_watch {
 public:
  // Takes the identity of data_dir and of those files in it that exist now.
  explicit data_directory_watch(const std::filesystem::path& data_dir);
  // Empty while all is as it was; otherwise what changed, in words for the
  // log ("board.db was deleted or moved").
  std::string what_changed() const;

 private:
  struct watched {
    std::string name;  // "." for the directory itself
    dev_t device;
    ino_t inode;
  };
  std::filesystem::path data_dir_;
  std::vector<watched> watched_;
};

}  // namespace korvane
