// A notice as the sysop's tools show it: its fields read from a stored record
// of korvane.dat through the module's own layout (records/records.h), what
// kind of notice it is, and its audience in words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

struct notice_view {
  uint16_t posted_date = 0, posted_time = 0, expiry_date = 0;
  std::string subject, required_key, excluded_key, class_name, attachment;
  unsigned min_age = 0, max_age = 0;
  uint8_t flags = 0;  // notice_flags
  char category = '0';
  bool has_start = false;  // FLAG_START: it reaches no one before start
  uint16_t start_date = 0, start_time = 0;
  size_t body_length = 0;

  // "System News", "E-mail" or "Logoff Message".
  const char* kind() const;
  bool repeats() const;
  // "either", "male", "female", or "male or female" (both bits, which the
  // module never sets).
  const char* sex() const;
};

// The notice a stored record holds; nullopt for a record of another type
// (reader, category header) or one too short for a notice's fixed part.
std::optional<notice_view> read_notice(std::string_view record);

// The audience in words, for the sysop: "anyone aged 0-99", or the criteria
// that restrict, as "holding SYSOP, not holding GUEST, of class staff, aged
// 18-99, female". A key or class text shorter than shortest_restricting_text
// restricts nobody, which the words say ("key \"AB\" ignored (under 3
// characters)"). Texts are made safe to print (shown_text).
std::string audience_words(const notice_view& notice, unsigned shortest_restricting_text);

}  // namespace korvane
