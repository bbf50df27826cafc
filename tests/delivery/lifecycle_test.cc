// Start-up as the host sees it: the title the module registers comes from
// KORVANE.MDF, cut to the descriptor's 25-byte field, and is in place before
// the module registers (the host takes it at registration).
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

struct title_case {
  std::string written;
  std::string registered;
};

const title_case title_cases[] = {
    {"Short", "Short"},
    {std::string(24, 'T'), std::string(24, 'T')},
    {std::string(25, 'U'), std::string(24, 'U')},
    {"A title far longer than the field gives room for", "A title far longer than "},
};

TEST_F(delivery_board, registered_title_is_the_description_cut_to_its_field) {
  auto previous = spdlog::default_logger();
  for (const auto& c : title_cases) {
    {
      std::ofstream mdf(dir_ / "KORVANE.MDF", std::ios::trunc);
      mdf << "title: " << c.written << "\n";
    }
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("lifecycle_test", sink));
    play("");
    spdlog::set_default_logger(previous);
    bool seen = false;
    for (const auto& line : sink->last_formatted())
      seen = seen || line.find("loaded module korvane (" + c.registered + ") as number") != std::string::npos;
    EXPECT_TRUE(seen) << c.written;
  }
}

}  // namespace
}  // namespace korvane::delivery_test
