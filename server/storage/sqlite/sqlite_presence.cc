// Presence on SQLite: a board of one host needs no bookkeeping; the rules
// hold on its own channels.
#include "server/storage/sqlite/sqlite_presence.h"

namespace korvane {

namespace {

// SQLite files serve one host.
class single_host final : public board_presence {
 public:
  bool shared() const override { return false; }
  bool claim(const std::string&, const std::string&, const std::string&, uint16_t) override { return true; }
  void moved(const std::string&, const std::string&) override {}
  void release(const std::string&) override {}
  std::vector<visit> elsewhere() override { return {}; }
  size_t elsewhere_count() override { return 0; }
  std::vector<visit> elsewhere_page(std::string_view, std::string_view, size_t) override { return {}; }
  std::vector<std::string> lost_visits() override { return {}; }
  bool claim_midnight(uint16_t) override { return true; }
};

}  // namespace

std::unique_ptr<board_presence> open_sqlite_presence() { return std::make_unique<single_host>(); }

}  // namespace korvane
