// The SQLite engine: each opener hands over to the file that knows its
// schema; the mail references are plain files, email/N.att.
#include "server/storage/sqlite/sqlite_engine.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/storage/sqlite/sqlite_account_store.h"
#include "server/storage/sqlite/sqlite_keyed_file.h"

namespace korvane {

namespace {

// Serves a board's storage from one data directory. Keyed files and accounts go through the SQLite
// openers with the lock wait in force at that moment, so a wait set later reaches only stores
// opened after it. Mail references bypass SQLite and use the folder directly, while presence gives
// fixed answers. Callers own what the openers return; the engine keeps none of it.
class file_mail_references final : public mail_reference_store {
 public:
  explicit file_mail_references(const std::filesystem::path& folder) : folder_(folder) {}

  std::optional<std::string> read(uint32_t number) override {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file_of(number), error)) return std::nullopt;
    std::ifstream in(file_of(number), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    // An empty file sets failbit on bytes here, yet str() still gives an empty string, which keeps
    // an empty reference distinct from a missing one (nullopt).
    bytes << in.rdbuf();
    if (in.bad()) throw std::runtime_error(file_of(number).string() + ": cannot be read");
    return bytes.str();
  }

  void write(uint32_t number, std::string_view bytes) override {
    std::error_code error;
    // The error is not looked at: without the folder, opening the file fails and the check of out
    // throws.
    std::filesystem::create_directories(folder_, error);
    std::ofstream out(file_of(number), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out before the check, as the destructor would swallow a late write
    // error.
    out.flush();
    if (!out) throw std::runtime_error(file_of(number).string() + ": cannot be written: " + std::strerror(errno));
  }

  void remove(uint32_t number) override {
    std::error_code error;
    // A file that is not there sets no error, so removing an absent number succeeds.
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
      // Only names that file_of would build count: 007.att parses as 7 but would be looked up as
      // 7.att, 12x.att stops before the suffix, and 4294967296.att overflows uint32_t.
      if (ec == std::errc() && end == name.data() + name.size() - 4 && name == std::to_string(number) + ".att")
        out.push_back(number);
    }
    // A folder that cannot be opened yields an end iterator, so the loop runs zero times and the
    // error shows only here.
    if (error) throw std::runtime_error(folder_.string() + ": " + error.message());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path file_of(uint32_t number) const { return folder_ / (std::to_string(number) + ".att"); }
  std::filesystem::path folder_;
};

// SQLite files serve one host: the rules hold on its own channels.
class single_host final : public board_presence {
 public:
  bool shared() const override { return false; }
  bool claim(const std::string&, const std::string&, const std::string&, uint16_t) override { return true; }
  void moved(const std::string&, const std::string&) override {}
  void release(const std::string&) override {}
  std::vector<visit> elsewhere() override { return {}; }
  std::vector<std::string> lost_visits() override { return {}; }
  bool claim_midnight(uint16_t) override { return true; }
};

}  // namespace

std::unique_ptr<keyed_file> sqlite_engine::open_keyed_file(const std::filesystem::path& file,
                                                           const std::filesystem::path& definitions,
                                                           unsigned max_length) {
  // The definitions matter only when the file is missing or an empty database; otherwise the keys
  // stored in its meta table win.
  return open_sqlite_keyed_file(file, definitions, max_length, lock_wait_);
}

std::unique_ptr<account_store> sqlite_engine::open_account_store() {
  return open_sqlite_account_store(data_dir_ / "board.db", lock_wait_);
}

bool sqlite_engine::has_account_store() {
  std::error_code error;
  // Looks without opening, because opening would create the database.
  return std::filesystem::exists(data_dir_ / "board.db", error);
}

void sqlite_engine::list_records(const std::filesystem::path& file, record_order order,
                                 const std::function<void(const stored_record& record)>& visit) {
  list_sqlite_records(file, order, visit);
}

std::vector<data_file_description> sqlite_engine::data_files() {
  std::vector<data_file_description> files;
  std::error_code error;
  if (!std::filesystem::is_directory(data_dir_, error)) return files;
  // On failure increment(error) sets the iterator to the end instead of throwing, and the check
  // after the loop raises data_file_error, so no partial list is returned.
  for (auto it = std::filesystem::recursive_directory_iterator(data_dir_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error) || it->path().filename() == "board.db") continue;
    // Files without the SQLite header, such as the .att files, or without both the meta and
    // records tables give nullopt.
    auto description = describe_sqlite_data_file(it->path());
    if (!description) continue;
    description->name = it->path().lexically_relative(data_dir_).generic_string();
    files.push_back(*description);
  }
  if (error) throw data_file_error(data_dir_.string() + ": " + error.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

void sqlite_engine::load_data_file(const std::filesystem::path& file, const data_file_description& description,
                                   const record_producer& produce) {
  // The file must not exist yet, and it is removed again if produce throws.
  load_sqlite_data_file(file, description, produce);
}

std::unique_ptr<mail_reference_store> sqlite_engine::open_mail_references() {
  return std::make_unique<file_mail_references>(data_dir_ / "email");
}

std::unique_ptr<board_presence> sqlite_engine::open_presence(const std::string&) {
  return std::make_unique<single_host>();
}

}  // namespace korvane
