// The input operations as a module meets them: the words of the channel
// served, each channel's line its own, and the clamp of the input limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "server/host_api/host_api.h"

namespace korvane {
namespace {

std::vector<std::string> exported_words() {
  std::vector<std::string> out;
  for (int i = 0; i < input_word_count; ++i) out.emplace_back(input_words[i]);
  return out;
}

class input_ops : public ::testing::Test {
 protected:
  void SetUp() override { attach_runtime(rt_); }
  void TearDown() override { detach_runtime(rt_); }
  runtime rt_{"/nonexistent"};
};

TEST_F(input_ops, words_are_the_served_channels_own) {
  channel& ann = rt_.open_channel({});
  channel& bob = rt_.open_channel({});
  ann.scanner.load_line("R 12/22/26");
  bob.scanner.load_line("W  Staff meeting ");

  serve_channel(rt_, ann);
  EXPECT_EQ(exported_words(), (std::vector<std::string>{"R", "12/22/26"}));
  host_begin_command_scan();
  EXPECT_EQ(host_next_command_char(), 'R');
  host_reparse_input();
  EXPECT_EQ(exported_words(), std::vector<std::string>{"12/22/26"});

  // Serving another channel shows its words; its line was not touched.
  serve_channel(rt_, bob);
  EXPECT_EQ(exported_words(), (std::vector<std::string>{"W", "Staff", "meeting"}));
  host_begin_command_scan();
  EXPECT_EQ(host_next_command_char(), 'W');
  host_reparse_input();
  host_rejoin_input();
  EXPECT_EQ(exported_words(), std::vector<std::string>{"Staff meeting"});
  EXPECT_STREQ(input_words[1], "");

  // And back: ann's words are where her routine left them.
  serve_channel(rt_, ann);
  EXPECT_EQ(exported_words(), std::vector<std::string>{"12/22/26"});
  EXPECT_NE(host_command_scan_done(), 0);
}

TEST_F(input_ops, input_limit_is_clamped_and_a_channel_not_open_is_ignored) {
  channel& c = rt_.open_channel({});
  struct limit_case {
    int asked;
    unsigned kept;
  } cases[] = {{8, 8}, {1, 1}, {255, 255}, {0, 1}, {-5, 1}, {256, 255}, {100000, 255}};
  for (const auto& l : cases) {
    host_set_input_limit(c.number, l.asked);
    EXPECT_EQ(c.input_limit, l.kept) << l.asked;
  }
  host_set_input_limit(c.number + 1, 8);
  host_set_input_limit(system_channel, 8);
  EXPECT_EQ(c.input_limit, 255u);
}

}  // namespace
}  // namespace korvane
