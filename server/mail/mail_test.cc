// Mail records read back and started: records cut short (a damaged file)
// read as far as they go, the attachment name comes from its reference file,
// and starting or addressing a record touches only its own fields.
#include "server/mail/mail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

std::string full_record() {
  std::string r(host_mail_fixed_length, '\0');
  auto* m = reinterpret_cast<host_mail_record*>(r.data());
  m->mail_number = 7;
  std::memcpy(m->recipient, "ann", 3);
  std::memcpy(m->sender_name, "Bulk Mail", 9);
  std::memcpy(m->mail_topic, "Picnic", 6);
  m->mail_date = 0x5A21;
  m->mail_time = 0x4800;
  m->mail_flags = host_mail_attachment;
  return r + "Bring a hat." + '\0';
}

TEST(mail, records_cut_short_read_as_far_as_they_go) {
  temp_dir dir("korvane-mail");
  std::ofstream(dir.path() / "7.att", std::ios::binary) << std::string("MAP.TXT") + std::string(56, '\0');
  struct cut_case {
    size_t length;
    uint32_t number;
    const char* recipient;
    const char* topic;
    uint16_t flags;
    const char* text;
    const char* attachment;
  } cases[] = {
      {0, 0, "", "", 0, "", ""},
      {3, 0, "", "", 0, "", ""},
      {10, 7, "ann", "", 0, "", ""},
      {96, 7, "ann", "Pi", 0, "", ""},
      {209, 7, "ann", "Picnic", 0, "", ""},
      {host_mail_fixed_length, 7, "ann", "Picnic", host_mail_attachment, "", "MAP.TXT"},
      {host_mail_fixed_length + 5, 7, "ann", "Picnic", host_mail_attachment, "Bring", "MAP.TXT"},
      {std::string::npos, 7, "ann", "Picnic", host_mail_attachment, "Bring a hat.", "MAP.TXT"},
  };
  const std::string whole = full_record();
  for (const auto& c : cases) {
    // Cut into a buffer of its own, so a read past the cut is a fault under ASan.
    std::string cut = whole.substr(0, c.length);
    mail_message m = read_mail(cut, dir.path());
    EXPECT_EQ(m.number, c.number) << c.length;
    EXPECT_EQ(m.recipient, c.recipient) << c.length;
    EXPECT_EQ(m.topic, c.topic) << c.length;
    EXPECT_EQ(m.flags, c.flags) << c.length;
    EXPECT_EQ(m.text, c.text) << c.length;
    EXPECT_EQ(m.attachment, c.attachment) << c.length;
  }
  std::filesystem::remove(dir.path() / "7.att");
  EXPECT_EQ(read_mail(whole, dir.path()).attachment, "") << "a missing reference file";
  EXPECT_EQ(read_mail(whole, dir.path()).sender, "Bulk Mail");
}

TEST(mail, starting_and_addressing_set_only_their_fields) {
  std::string bytes(host_mail_fixed_length + 1, '\x5A');
  auto* record = reinterpret_cast<host_mail_record*>(bytes.data());
  begin_mail_record(*record, 4294967295u);
  account_record to{};
  std::memset(to.user_id, 'u', sizeof to.user_id);  // no NUL: at most 29 are taken
  address_mail_record(*record, to);

  EXPECT_EQ(record->mail_number, 4294967295u);
  EXPECT_EQ(std::string(record->number_key, sizeof record->number_key), std::string("4294967295") + '\0');
  EXPECT_EQ(std::string(record->recipient, sizeof record->recipient), std::string(29, 'u') + '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    bool set = i < 34 || (i >= 146 && i < 157);
    if (!set) {
      EXPECT_EQ(bytes[i], '\x5A') << "byte " << i;
    }
  }
  begin_mail_record(*record, 12);
  EXPECT_EQ(std::string(record->number_key), "0000000012");
}

}  // namespace
}  // namespace korvane
