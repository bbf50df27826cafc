// Mail references as plain files: a number's reference is the whole of
// N.att, read and written as bytes; failures are thrown naming the file.
#include "server/storage/sqlite/sqlite_mail_references.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace korvane {

namespace {

// Keeps each reference in a file of its own, with the folder path as the sole state: nothing is
// cached or held open between calls, so what is on disk is the answer. file_of turns a number into
// its path for reading, writing and removing. numbers() goes the other way and accepts just the
// names file_of would produce, so each number it lists leads back to the same file.
class file_mail_references final : public mail_reference_store {
 public:
  explicit file_mail_references(const std::filesystem::path& folder) : folder_(folder) {}

  std::optional<std::string> read(uint32_t number) override {
    std::error_code error;
    // A path that cannot be examined counts as having no reference, because the error_code form
    // reports failure instead of throwing.
    if (!std::filesystem::is_regular_file(file_of(number), error)) return std::nullopt;
    std::ifstream in(file_of(number), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file sets failbit on bytes, not badbit on in, so it comes back as an empty string
    // and not as an error.
    if (in.bad()) throw std::runtime_error(file_of(number).string() + ": cannot be read");
    return bytes.str();
  }

  void write(uint32_t number, std::string_view bytes) override {
    std::error_code error;
    // The error is left unread because a folder that could not be made also makes the open below
    // fail, and that is reported.
    std::filesystem::create_directories(folder_, error);
    std::ofstream out(file_of(number), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the test so that a failure to write buffered bytes shows here; the destructor
    // would swallow it.
    out.flush();
    if (!out) throw std::runtime_error(file_of(number).string() + ": cannot be written: " + std::strerror(errno));
  }

  void remove(uint32_t number) override {
    std::error_code error;
    // Removing a number that has no file is no error: the call returns false and leaves error
    // clear.
    std::filesystem::remove(file_of(number), error);
    if (error) throw std::runtime_error(file_of(number).string() + ": " + error.message());
  }

  std::vector<uint32_t> numbers() override {
    std::vector<uint32_t> out;
    std::error_code error;
    if (!std::filesystem::exists(folder_, error)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      std::string name = entry.path().filename().string();
      if (name.size() < 5 || name.compare(name.size() - 4, 4, ".att") != 0) continue;
      uint32_t number = 0;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size() - 4, number);
      // The name must survive the round trip: 7.att is taken, while 007.att parses as 7 but
      // differs from "7.att", 7x.att stops short of the suffix and 4294967296.att is out of range.
      if (ec == std::errc() && end == name.data() + name.size() - 4 && name == std::to_string(number) + ".att")
        out.push_back(number);
    }
    if (error) throw std::runtime_error(folder_.string() + ": " + error.message());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path file_of(uint32_t number) const { return folder_ / (std::to_string(number) + ".att"); }
  std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<mail_reference_store> open_sqlite_mail_references(const std::filesystem::path& folder) {
  return std::make_unique<file_mail_references>(folder);
}

}  // namespace korvane
