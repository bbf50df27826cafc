// Mail records read back and started: records cut short (a damaged file)
// read as far as they go, the attachment name comes from its reference file,
// and starting or addressing a record touches only its own fields.
#include "server/mail/mail.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>


namespace korvane {
namespace {

// A whole record for mail 7: the fixed part, then the text and its NUL. The fixed part starts out
// as zeros, so the names copied in without a NUL are still ended by one.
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
  // The name and its padding make 7 + 56 = 63 bytes, the most that read_mail looks at.
  std::map<uint32_t, std::string> references = {{7, std::string("MAP.TXT") + std::string(56, '\0')}};
  // The map is captured by reference, so the changes made to it further down are seen by the same
  // lookup.
  reference_lookup lookup = [&](uint32_t number) -> std::optional<std::string> {
    auto found = references.find(number);
    if (found == references.end()) return std::nullopt;
    return found->second;
  };
  // Each case cuts the record at length and lists what must still be read. Three bytes are too few
  // for the number, so it is 0; at 96 only two characters of the topic are left; at 209 the topic
  // is whole but the flags are not, so they read 0 and no attachment is looked up.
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
    mail_message m = read_mail(cut, lookup);
    EXPECT_EQ(m.number, c.number) << c.length;
    EXPECT_EQ(m.recipient, c.recipient) << c.length;
    EXPECT_EQ(m.topic, c.topic) << c.length;
    EXPECT_EQ(m.flags, c.flags) << c.length;
    EXPECT_EQ(m.text, c.text) << c.length;
    EXPECT_EQ(m.attachment, c.attachment) << c.length;
  }
  // Seven bytes longer than the limit: the name must be cut at 63 although no NUL ends it.
  references[7] = std::string(70, 'L');
  EXPECT_EQ(read_mail(whole, lookup).attachment, std::string(63, 'L')) << "a reference longer than the module writes";
  references.clear();
  EXPECT_EQ(read_mail(whole, lookup).attachment, "") << "a missing reference";
  EXPECT_EQ(read_mail(whole, lookup).sender, "Bulk Mail");
}

// The largest 32-bit number is accepted and the next one refused. The other refused names each
// break one part of the form: a leading zero, a sign, no digits, more after the suffix, another
// folder, a folder in between, or capitals.
TEST(mail, reference_names_are_the_modules_email_number_att) {
  struct {
    const char* name;
    bool is_reference;
    uint32_t number;
  } cases[] = {
      {"email/1.att", true, 1},       {"email/4294967295.att", true, 4294967295u},
      {"email/4294967296.att", false}, {"email/01.att", false}, {"email/-1.att", false},
      {"email/.att", false},          {"email/1.att.bak", false}, {"mail/1.att", false},
      {"email/x/1.att", false},       {"email/1.ATT", false},     {"korvane.dat", false},
  };
  for (const auto& c : cases) {
    uint32_t number = 0;
    // number is compared below only for names that are accepted, since a refused name promises
    // nothing about it.
    EXPECT_EQ(is_reference_name(c.name, number), c.is_reference) << c.name;
    if (c.is_reference) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
}

TEST(mail, starting_and_addressing_set_only_their_fields) {
  // The filler byte makes any write outside the expected fields visible, and the one byte beyond
  // the fixed part would show a write past its end.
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
    // Bytes 0 to 33 are the number (4) and the recipient (30); 146 to 156 are number_key, ten
    // digits and a NUL.
    bool set = i < 34 || (i >= 146 && i < 157);
    if (!set) {
      EXPECT_EQ(bytes[i], '\x5A') << "byte " << i;
    }
  }
  // A second start overwrites the longer number completely. Reading number_key as a C string also
  // relies on the NUL in its eleventh byte.
  begin_mail_record(*record, 12);
  EXPECT_EQ(std::string(record->number_key), "0000000012");
}

}  // namespace
}  // namespace korvane
