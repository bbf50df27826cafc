// The SSH door's host key: one Ed25519 key in the data directory, made at the
// first start and never replaced, since callers' clients remember it and
// would refuse the board (rightly) if it changed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvane {

class host_key_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* host_key_file_name = "ssh_host_ed25519_key";

struct host_key {
  std::filesystem::path file;
  // SHA256 of the public key as OpenSSH prints it: "SHA256:" and unpadded
  // base64.
  std::string fingerprint;
  bool made_now = false;   // this call wrote the file
  bool tightened = false;  // others could read it, and it was made 0600
};

// Reads data_dir/ssh_host_ed25519_key, or makes it first when there is none:
// written whole (a temporary file linked into place, so two starts at once
// cannot both win) with mode 0600. A key file that others may read is made
// 0600. Throws host_key_error naming the file when it cannot be read, is not
// an Ed25519 private key, or cannot be written.
host_key load_or_make_host_key(const std::filesystem::path& data_dir);

}  // namespace korvane
