// The mailbox a page at a time, played through scripted sessions on a
// board whose mail file holds more than a page: the pages follow the order
// the mail was filed in, the first says how many there are, the main menu
// counts them, and a message is read by its number only from its own
// addressee's mailbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "host/host.h"
#include "server/config/config.h"
#include "server/mail/mail.h"
#include "server/script/script_runner.h"
#include "server/storage/storage_engine.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct mailbox_fixture : ::testing::Test {
  temp_dir scratch{"korvane-mailbox"};
  fs::path dir = scratch.path() / "board";
  std::string transcript;

  void play(const std::string& script) {
    std::ostringstream out;
    auto result = run_script(script, "mailbox.script", dir, out);
    ASSERT_TRUE(result.ok) << result.error;
    transcript = out.str();
  }
  // Files mail number (topic "Topic N") for user_id, as the host files it.
  void file_mail(const std::string& user_id, uint32_t number) {
    std::string record(host_mail_fixed_length + 1, '\0');
    auto* m = reinterpret_cast<host_mail_record*>(record.data());
    begin_mail_record(*m, number);
    account_record recipient{};
    std::snprintf(recipient.user_id, sizeof recipient.user_id, "%s", user_id.c_str());
    address_mail_record(*m, recipient);
    std::snprintf(m->sender_name, sizeof m->sender_name, "Sysop");
    std::snprintf(m->mail_topic, sizeof m->mail_topic, "Topic %u", number);
    auto file = open_storage(dir)->open_keyed_file(dir / "email.dat", dir / "email.keys",
                                                   host_mail_fixed_length + 1 + default_text_room);
    ASSERT_TRUE(file->insert(record));
  }
  // What was shown after the command line `after`, up to the next command.
  std::string shown_after(const std::string& after) const {
    size_t from = transcript.find("> " + after + "\n");
    if (from == std::string::npos) return "no line " + after;
    size_t to = transcript.find("\n> ", from + 1);
    return transcript.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
};

// The topics in text, in order, as "1 2 3".
std::string topics_in(const std::string& text) {
  std::string out;
  for (size_t at = text.find("Topic "); at != std::string::npos; at = text.find("Topic ", at + 1)) {
    size_t end = text.find('\n', at);
    out += (out.empty() ? "" : " ") + text.substr(at + 6, end - at - 6);
  }
  return out;
}

TEST_F(mailbox_fixture, comes_a_page_at_a_time_counted_and_read_by_number) {
  play("account ann ansi=off\naccount bob ansi=off\n");
  for (uint32_t n = 1; n <= 12; ++n) file_mail("ann", n);
  file_mail("bob", 13);
  for (uint32_t n = 14; n <= 26; ++n) file_mail("ann", n);
  play("logon ann\ntype ann M\ntype ann\ntype ann 13\ntype ann 26\ntype ann\n");

  EXPECT_NE(transcript.find("Your mailbox (25 messages)"), std::string::npos) << transcript;
  std::string first = shown_after("type ann M");
  EXPECT_EQ(topics_in(first), "1 2 3 4 5 6 7 8 9 10 11 12 14 15 16 17 18 19 20 21");
  EXPECT_NE(first.find("20 of 25 messages."), std::string::npos) << first;
  EXPECT_NE(first.find("Enter for more, X to go"), std::string::npos) << first;
  std::string second = shown_after("type ann");
  EXPECT_EQ(topics_in(second), "22 23 24 25 26");
  EXPECT_NE(second.find("Messages 21 to 25."), std::string::npos) << second;
  EXPECT_EQ(second.find("Enter for more"), std::string::npos) << "the last page";
  EXPECT_NE(shown_after("type ann 13").find("You have no message with that number."), std::string::npos)
      << "bob's mail is not ann's to read";
  EXPECT_NE(shown_after("type ann 26").find("Message 26\nann| From:  Sysop"), std::string::npos)
      << shown_after("type ann 26");
}

}  // namespace
}  // namespace korvane
