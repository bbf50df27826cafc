// Reading public key lines through libssh (ssh_pki_import_pubkey_base64),
// and the account's keys kept by the store. A key is kept as libssh writes
// it back, so an offered key is found by comparing base64 texts.
#include "server/accounts/public_keys.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <sodium.h>

#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

// Lets a unique_ptr own a libssh key. ssh_key is itself a pointer type, so key_ptr strips the
// pointer to name what it points at.
struct key_free {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using key_ptr = std::unique_ptr<std::remove_pointer_t<ssh_key>, key_free>;

// The refusal in read_public_key spells out 2048 in its text, so a change here needs one there.
constexpr unsigned rsa_bits_min = 2048;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first word of text, and text after it with the blanks before the
// next word dropped.
std::string_view take_word(std::string_view& text) {
  // text must not start with a blank, or the word comes back empty; read_public_key trims its line
  // first. The word is a view into the caller's buffer, not a copy.
  size_t end = 0;
  while (end < text.size() && !is_blank(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  while (end < text.size() && is_blank(text[end])) ++end;
  text.remove_prefix(end);
  return word;
}

// libssh knows certificate types by name, so they pass the unknown-type check and need this one of
// their own.
bool is_certificate(enum ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_RSA_CERT01:
    case SSH_KEYTYPE_ECDSA_P256_CERT01:
    case SSH_KEYTYPE_ECDSA_P384_CERT01:
    case SSH_KEYTYPE_ECDSA_P521_CERT01:
    case SSH_KEYTYPE_ED25519_CERT01:
    case SSH_KEYTYPE_SK_ECDSA_CERT01:
    case SSH_KEYTYPE_SK_ED25519_CERT01:
      return true;
    default:
      return false;
  }
}

// The bits of an RSA key's modulus, read from its blob (string "ssh-rsa",
// mpint e, mpint n); 0 when the blob is not laid out so. libssh 0.10 has no
// call that says a key's size.
unsigned rsa_bits(std::string_view base64) {
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the text's own length is
  // always enough.
  std::string bytes(base64.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(), base64.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return 0;
  std::string_view rest(bytes.data(), length);
  // Takes the next field off rest: four bytes of length, highest first, then that many bytes. 00
  // 00 00 07 is followed by the seven bytes of "ssh-rsa". A blob that ends early gives nothing.
  auto field = [&rest]() -> std::optional<std::string_view> {
    if (rest.size() < 4) return std::nullopt;
    uint32_t n = uint32_t(uint8_t(rest[0])) << 24 | uint32_t(uint8_t(rest[1])) << 16 | uint32_t(uint8_t(rest[2])) << 8 |
                 uint32_t(uint8_t(rest[3]));
    rest.remove_prefix(4);
    // Checked after the length bytes are gone, so n is held against what is really left;
    // remove_prefix past the end would be undefined.
    if (n > rest.size()) return std::nullopt;
    std::string_view out = rest.substr(0, n);
    rest.remove_prefix(n);
    return out;
  };
  // The three calls run from left to right, each moving rest on, so their order must stay that of
  // the blob.
  auto name = field(), exponent = field(), modulus = field();
  if (!name || !exponent || !modulus) return 0;
  // An mpint whose top bit is set carries a zero byte in front to stay positive. A 2048-bit
  // modulus thus fills 257 bytes, and counting that byte would give 8 bits too many.
  std::string_view n = *modulus;
  while (!n.empty() && n.front() == '\0') n.remove_prefix(1);
  if (n.empty()) return 0;
  unsigned bits = static_cast<unsigned>(n.size()) * 8;
  // Takes off the zero bits at the top of the first byte: 256 bytes starting with 0x1F give 2048 -
  // 3 = 2045. The byte is not zero here, so the loop ends.
  for (uint8_t top = static_cast<uint8_t>(n.front()); !(top & 0x80); top = static_cast<uint8_t>(top << 1)) --bits;
  return bits;
}

std::string sha256_fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
    throw key_refusal("no fingerprint could be taken of that key");
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  // Freed before text is looked at, so the throw below leaks nothing.
  ssh_clean_pubkey_hash(&hash);
  if (!text) throw key_refusal("no fingerprint could be taken of that key");
  std::string fingerprint(text);
  ssh_string_free_char(text);
  return fingerprint;
}

}  // namespace

ssh_public_key read_public_key(std::string_view given) {
  std::string text(given);
  // A file's line end, and blank lines around the one line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || is_blank(text.back()))) text.pop_back();
  size_t start = text.find_first_not_of(" \t\r\n");
  text.erase(0, start == std::string::npos ? text.size() : start);
  if (text.empty()) throw key_refusal("no key given: give the one line of a public key file (.pub)");
  // Said before anything else about the text, which is never repeated.
  if (text.find("PRIVATE KEY") != std::string::npos || text.starts_with("PuTTY-User-Key-File"))
    throw key_refusal("that is a private key, which must stay with its owner: give the public key instead, the "
                      "one line of the .pub file beside it (such as ~/.ssh/id_ed25519.pub)");
  if (text.size() > key_line_max)
    throw key_refusal("that line is longer than " + std::to_string(key_line_max) + " bytes: no public key is");
  if (text.find_first_of("\r\n") != std::string::npos)
    throw key_refusal("that is more than one line: give one key, the one line of a .pub file");
  if (text.starts_with("---- BEGIN SSH2 PUBLIC KEY"))
    throw key_refusal("that key is in the SSH2 file format: give it as OpenSSH writes it (ssh-keygen -i -f FILE)");

  // rest points into text, which must stay unchanged from here on. The two words are copied
  // because libssh wants NUL-terminated strings.
  std::string_view rest = text;
  std::string type(take_word(rest));
  std::string base64(take_word(rest));
  enum ssh_keytypes_e named = ssh_key_type_from_name(type.c_str());
  if (named == SSH_KEYTYPE_UNKNOWN)
    throw key_refusal("not an OpenSSH public key: its line starts with the key's type, such as ssh-ed25519");
  if (is_certificate(named)) throw key_refusal("that is a certificate: give the key itself");
  if (base64.empty()) throw key_refusal("the key's type is there but not the key");
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(base64.c_str(), named, &raw) != SSH_OK || !raw)
    throw key_refusal("the key is damaged: its text is not a " + type + " key");
  // From here on the key is freed on every way out, the throws below included.
  key_ptr key(raw);
  // The blob names its type as well, and the two must agree: an ed25519 blob after the word
  // ssh-rsa is refused.
  if (ssh_key_type(key.get()) != named) throw key_refusal("the key is damaged: its text is not a " + type + " key");
  ssh_public_key out;
  std::optional<std::string> blob = public_key_blob(key.get());
  if (!blob) throw key_refusal("the key is damaged: libssh cannot write it back");
  if (named == SSH_KEYTYPE_RSA) {
    // A blob that rsa_bits cannot read counts as 0 bits, and so is refused too.
    unsigned bits = rsa_bits(*blob);
    if (bits < rsa_bits_min)
      throw key_refusal("that RSA key has " + std::to_string(bits) +
                        " bits; the board takes RSA keys of 2048 bits or more (ssh-ed25519 keys are best)");
  }
  out.type = ssh_key_type_to_char(named);
  out.blob = std::move(*blob);
  out.fingerprint = sha256_fingerprint(key.get());
  // What is left after two words is the comment, with the blanks inside it kept.
  std::string comment = valid_utf8(trim_blanks(rest));
  if (!is_showable_text(comment)) throw key_refusal("the key's comment holds control characters");
  // The limit counts bytes: after 99 letters a two-byte é would end at 101, so it is dropped
  // whole. The control character check ran on the uncut comment, so one beyond the limit is
  // refused as well.
  out.comment = std::string(utf8_cut(comment, key_comment_max));
  return out;
}

std::optional<std::string> public_key_blob(ssh_key key) {
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || !text) return std::nullopt;
  std::string blob(text);
  // libssh allocated the text, so it goes back through libssh's own call once copied.
  ssh_string_free_char(text);
  return blob;
}

ssh_public_key add_public_key(account_store& store, std::string_view user_id, std::string_view line, int64_t when) {
  ssh_public_key key = read_public_key(line);
  key.added = when;
  if (!store.find(user_id)) throw key_refusal("no such user ID");
  std::vector<ssh_public_key> held = store.ssh_keys(user_id);
  // Compared by fingerprint, so the same key under another comment is still a duplicate. This
  // comes before the count, so a full account offered a key it holds is told so.
  if (std::any_of(held.begin(), held.end(), [&](const ssh_public_key& k) { return k.fingerprint == key.fingerprint; }))
    throw key_refusal("that key is there already (" + key.fingerprint + ")");
  if (held.size() >= ssh_keys_max)
    throw key_refusal("an account holds at most " + std::to_string(ssh_keys_max) +
                      " keys: remove one before adding another");
  // Gone or given the key meanwhile, by another writer.
  if (!store.add_ssh_key(user_id, key)) throw key_refusal("the key was not added: the account changed meanwhile");
  return key;
}

ssh_public_key remove_public_key(account_store& store, std::string_view user_id, std::string_view which) {
  std::string named = trim_blanks(which);
  if (named.empty()) throw key_refusal("name the key: its number in the list, or its fingerprint");
  std::vector<ssh_public_key> held = store.ssh_keys(user_id);
  // A fingerprint is tried first; only text that matches none is read as a number.
  auto found = std::find_if(held.begin(), held.end(), [&](const ssh_public_key& k) { return k.fingerprint == named; });
  if (found == held.end()) {
    size_t number = 0;
    auto [end, error] = std::from_chars(named.data(), named.data() + named.size(), number);
    // The whole text must be a number in range: "2x" stops early, "-1" does not parse, and a
    // number too large for size_t sets error.
    if (error != std::errc() || end != named.data() + named.size() || number == 0 || number > held.size())
      throw key_refusal(held.empty() ? std::string("there are no keys to remove")
                                     : "no such key: give a number from 1 to " + std::to_string(held.size()) +
                                           ", or a fingerprint as the list shows it");
    found = held.begin() + static_cast<std::ptrdiff_t>(number - 1);
  }
  // Removed by fingerprint even when named by number, so a list that changed since it was read
  // cannot make this take another key.
  if (!store.remove_ssh_key(user_id, found->fingerprint))
    throw key_refusal("that key was removed meanwhile");
  return *found;
}

}  // namespace korvane
