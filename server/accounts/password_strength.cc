// Password strength on zxcvbn. The library reports each part of the password
// it recognised; the part that covers most of the password names the
// weakness shown to the user.
#include "server/accounts/password_strength.h"

#include <zxcvbn.h>

#include <algorithm>
#include <cctype>

namespace korvane {
namespace {

std::string weakness_of(ZxcTypeMatch_t type) {
  switch (static_cast<int>(type) & ~MULTIPLE_MATCH) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
      return "it is a common password or word";
    case USER_MATCH:
    case USER_LEET_MATCH:
      return "it is built on your user id or the board's name";
    case REPEATS_MATCH:
      return "it repeats the same characters";
    case SEQUENCE_MATCH:
      return "it is a run such as abcd or 1234";
    case SPATIAL_MATCH:
      return "it is a row of neighbouring keys";
    case DATE_MATCH:
    case YEAR_MATCH:
      return "it is built on a date";
    default:
      return "it is too short for the characters it uses";
  }
}

}  // namespace

password_estimate estimate_password(std::string_view password, const std::vector<std::string>& own_words) {
  std::string text(password.substr(0, password.find('\0')));
  // The user's words as given, in lower case, without their blanks ("Bob
  // Smith" is typed as bobsmith too) and one by one (a name of three letters
  // or more): the library compares its own dictionaries without case, but
  // these only as they are given.
  std::vector<std::string> words;
  auto add = [&](std::string w) {
    if (!w.empty() && std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
  };
  for (const auto& w : own_words) {
    std::string lower = w;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    add(w);
    add(lower);
    std::string joined;
    size_t start = 0;
    while (start <= lower.size()) {
      size_t end = std::min(lower.find(' ', start), lower.size());
      std::string part = lower.substr(start, end - start);
      joined += part;
      if (part.size() >= 3 && part != lower) add(part);
      start = end + 1;
    }
    add(joined);
  }
  std::vector<const char*> dictionary;
  for (const auto& w : words) dictionary.push_back(w.c_str());
  dictionary.push_back(nullptr);

  ZxcMatch_t* info = nullptr;
  password_estimate e;
  e.bits = ZxcvbnMatch(text.c_str(), dictionary.data(), &info);
  if (e.bits < min_password_bits) {
    ZxcTypeMatch_t widest = BRUTE_MATCH;
    int widest_length = 0;
    for (const ZxcMatch_t* m = info; m; m = m->Next) {
      bool pattern = (static_cast<int>(m->Type) & ~MULTIPLE_MATCH) != BRUTE_MATCH;
      if (pattern && m->Length > widest_length) {
        widest = m->Type;
        widest_length = m->Length;
      }
    }
    e.weakness = weakness_of(widest);
  }
  ZxcvbnFreeInfo(info);
  return e;
}

}  // namespace korvane
