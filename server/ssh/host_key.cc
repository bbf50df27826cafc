// Host key files through libssh's key functions (OpenSSH's private key
// format), written with POSIX calls so that the mode is 0600 from the first
// byte and an existing key is never overwritten.
#include "server/ssh/host_key.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane {
namespace {

// ssh_key is itself a pointer typedef, so the deleter takes it by value and key_ptr is declared on
// the type it points to.
struct key_free {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using key_ptr = std::unique_ptr<std::remove_pointer_t<ssh_key>, key_free>;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& what) {
  throw host_key_error(file.string() + ": " + what);
}

std::string errno_text() { return std::strerror(errno); }

// Writes text to a new file at temporary (0600), synced, then links it to
// file. False when file exists already (someone else made the key first).
bool write_new_file(const std::filesystem::path& file, const std::filesystem::path& temporary,
                    std::string_view text) {
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if the temporary name turned up again after the unlink, rather than
  // writing into another's file. The mode is given at creation, so there is no moment at which
  // others could open the key.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail(temporary, "cannot be created: " + errno_text());
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, since retrying it could loop forever.
    if (n <= 0) {
      // The reason is taken before close and unlink, either of which may change errno.
      std::string why = errno_text();
      ::close(fd);
      ::unlink(temporary.c_str());
      fail(temporary, "cannot be written: " + why);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string why = errno_text();
    ::unlink(temporary.c_str());
    fail(temporary, "cannot be written: " + why);
  }
  // link fails with EEXIST where rename would replace the existing key. The bytes were synced
  // before this, so the final name only ever leads to a whole key.
  int linked = ::link(temporary.c_str(), file.c_str());
  int link_errno = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (link_errno == EEXIST) return false;
    fail(file, "cannot be created: " + std::string(std::strerror(link_errno)));
  }
  // Syncing the directory makes the new name itself last through a crash. It is an extra: the key
  // is already in place, so a failure here is not reported.
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// True when this call wrote the file; false when another start made it first
// (which is as good).
bool make_key(const std::filesystem::path& file) {
  ssh_key raw = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK) fail(file, "no Ed25519 key could be made");
  key_ptr key(raw);
  char* text = nullptr;
  // With no passphrase given the text is unencrypted, which the import in load_or_make_host_key
  // needs, as it passes none either.
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK || !text)
    fail(file, "the new key could not be encoded");
  std::string_view pem(text);
  bool written = false;
  try {
    written = write_new_file(file, file.string() + ".new", pem);
  } catch (...) {
    // The text holds the private key in the clear, so it is wiped before it is freed, here and on
    // the normal path. The length comes from pem, measured before the wipe.
    sodium_memzero(text, pem.size());
    ssh_string_free_char(text);
    throw;
  }
  sodium_memzero(text, pem.size());
  ssh_string_free_char(text);
  return written;
}

std::string sha256_fingerprint(const std::filesystem::path& file, ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
    fail(file, "no fingerprint could be taken");
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  // The text is a separate allocation, so the hash can go before the check and is freed on both
  // outcomes.
  ssh_clean_pubkey_hash(&hash);
  if (!text) fail(file, "no fingerprint could be taken");
  std::string fingerprint(text);
  ssh_string_free_char(text);
  return fingerprint;
}

}  // namespace

host_key load_or_make_host_key(const std::filesystem::path& data_dir) {
  host_key result;
  result.file = data_dir / host_key_file_name;
  struct stat st {};
  if (::stat(result.file.c_str(), &st) != 0) {
    // Only a missing file leads to a new key; any other error, such as a directory that may not be
    // searched, stops here.
    if (errno != ENOENT) fail(result.file, "cannot be read: " + errno_text());
    // If another start won the race this is false, and the code below reads the winner's key, so
    // both end up with the same one.
    result.made_now = make_key(result.file);
    // The first stat failed and filled in nothing; the checks below need the type and mode of the
    // new file.
    if (::stat(result.file.c_str(), &st) != 0) fail(result.file, "cannot be read: " + errno_text());
  }
  if (!S_ISREG(st.st_mode)) fail(result.file, "is not a file");
  // 077 covers the group and other bits: 0644 & 077 is 044, so the file is tightened, while 0600
  // gives 0 and is left alone.
  if ((st.st_mode & 077) != 0) {
    if (::chmod(result.file.c_str(), 0600) != 0)
      fail(result.file, "others may read it, and it cannot be made 0600: " + errno_text());
    result.tightened = true;
  }

  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_file(result.file.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
    fail(result.file, "is not a private key this host can read (an unencrypted OpenSSH key file)");
  key_ptr key(raw);
  // The import accepts other key types as well, so an ECDSA key gets this far and is refused here.
  if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519)
    fail(result.file, std::string("holds a key of type ") + ssh_key_type_to_char(ssh_key_type(key.get())) +
                          ", not ssh-ed25519");
  result.fingerprint = sha256_fingerprint(result.file, key.get());
  return result;
}

}  // namespace korvane
