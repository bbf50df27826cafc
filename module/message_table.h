// The messages KORVANE shows and the options it reads: for each message
// number, when it is shown and the values passed into it, in order. The host
// checks a message file against this table (exported as _MESSAGES__KORVANE,
// see host/host.h) whenever it compiles one, so that a message the module
// shows is never missing from korvane.mcv and never formats values it is not
// given.
//
// The code is held to the table at compile time. This header gives namespace
// korvane its own host_emit_message, host_has_option_key and
// host_option_yes_no; inside the namespace they hide the host's, and they
// take the number as a message_number or option_number, which can only be
// made at compile time from a number the table declares with exactly those
// value kinds. A message number chosen at run time is a message_number chosen
// among such constants (see full_notice, and state_prompt in input/shared/steps.h).
// The module's build includes this header in every file, so no emit site can
// miss the check by missing the include.
//
// Adding a message: add its row here, marked added_later, and to
// messages/korvane.msg; the shipped file is tested against this table.
#pragma once

#include <cstddef>
#include <type_traits>

#include "host/host.h"

namespace korvane {

namespace message_values {
constexpr module_message_value text(const char* name) { return {host_value::text, name}; }
constexpr module_message_value number(const char* name) { return {host_value::signed_number, name}; }
}  // namespace message_values

namespace message_rows {
using message_values::number;
using message_values::text;

template <typename... Values>
constexpr module_message_use shown(int16_t message, const char* shown_for, Values... values) {
  static_assert(sizeof...(Values) <= module_message_most_values);
  return module_message_use{message, shown_for, static_cast<uint8_t>(sizeof...(Values)), 0, {values...}, 0};
}

// use, whose last count values a message file may leave out.
constexpr module_message_use with_optional(uint8_t count, module_message_use use) {
  use.optional_values = count;
  return use;
}

// A message added after the first message files were written: a sysop's
// file that lacks it still works, the shipped text standing in (and the host
// warns). Every message from 57 on is one.
constexpr module_message_use added_later(module_message_use row) {
  row.added_later = 1;
  return row;
}

inline constexpr module_message_use messages[] = {
    shown(6, "the operator menu"),
    shown(7, "the user menu"),
    shown(8, "prompt: the category whose header to write"),
    shown(9, "prompt: the date whose notices to read"),
    shown(10, "prompt: the date from which to list subjects"),
    shown(11, "prompt: the subject of a new notice"),
    shown(12, "prompt: the date whose notices to list for deleting"),
    shown(13, "prompt: the date whose notices to list for changing"),
    shown(14, "the answer is not a date"),
    shown(15, "a System News notice in full, ANSI terminal", text("date posted"), text("time posted"),
          text("subject"), text("body")),
    shown(16, "a System News notice in full, plain terminal", text("date posted"), text("time posted"),
          text("subject"), text("body")),
    shown(17, "a Logoff Message notice in full, ANSI terminal", text("date posted"), text("time posted"),
          text("subject"), text("body")),
    shown(18, "a Logoff Message notice in full, plain terminal", text("date posted"), text("time posted"),
          text("subject"), text("body")),
    shown(19, "the head of the subject list"),
    shown(20, "one line of the subject list", text("date posted"), text("time posted"), text("subject")),
    shown(21, "the foot of the subject list"),
    shown(22, "prompt: the key a reader of a new notice must hold"),
    shown(23, "prompt: the key a reader of a new notice must not hold"),
    shown(24, "prompt: the class of a new notice"),
    shown(25, "leaving the module"),
    shown(26, "prompt: the youngest age of a new notice"),
    shown(27, "prompt: the oldest age of a new notice"),
    shown(28, "prompt: the sex of a new notice"),
    shown(29, "prompt: the expiry date of a new notice"),
    shown(30, "the head of the numbered list of a date's notices"),
    shown(31, "one line of the numbered list", number("number"), text("date posted"), text("time posted"),
          text("subject")),
    shown(32, "prompt: the number of the notice to delete"),
    shown(33, "prompt: the number of the notice to change"),
    // The start came after boards had written their message 34: a file
    // without its directive shows the summary as before.
    with_optional(1, shown(34, "the summary of the notice being changed, with the field menu", text("subject"),
                           number("youngest age"), number("oldest age"), text("required key"),
                           text("excluded key"), text("sex"), text("class"), text("expiry date"), text("kind"),
                           text("category"), text("every visit"), text("start"))),
    shown(38, "field prompt: the required key"),
    shown(39, "field prompt: the class"),
    shown(40, "field prompt: the subject"),
    shown(41, "field prompt: the youngest age"),
    shown(42, "field prompt: the oldest age"),
    shown(43, "field prompt: the sex"),
    shown(44, "field prompt: the expiry date"),
    shown(45, "field prompt: the excluded key"),
    shown(46, "field prompt: the kind"),
    shown(47, "a new notice was abandoned in the editor"),
    shown(48, "prompt: the kind of a new notice"),
    shown(49, "prompt: whether a new notice repeats"),
    shown(50, "field prompt: whether the notice repeats"),
    shown(51, "a new E-mail notice was stored"),
    shown(52, "prompt: the attachment of a new E-mail notice"),
    shown(53, "prompt: the category of a new System News notice"),
    shown(54, "field prompt: the category"),
    shown(55, "after logon, when notices were filed as mail"),
    shown(56, "a notice or header could not be stored, or a notice deleted"),
    added_later(shown(57, "after the text of a category's header")),
    added_later(shown(58, "a notice's text was edited in the field menu; it is stored with X")),
};

consteval bool later_messages_are_marked() {
  for (const module_message_use& row : messages)
    if (row.number > 56 && !row.added_later) return false;
  return true;
}
static_assert(later_messages_are_marked(), "a message after 56 is marked added_later: older files lack it");

inline constexpr module_option_use options[] = {
    {1, module_option_key, "the key that makes a user an operator"},
    {4, module_option_yes_no, "whether logon delivers notices of every category or only category 0"},
};
}  // namespace message_rows

// ---- the compile-time check -------------------------------------------------

// The kind of value host_argument (host/host.h) makes of a T.
template <typename T>
consteval host_value::kind_type kind_of() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, char>) {
    return host_value::character;
  } else if constexpr (std::is_convertible_v<D, const char*>) {
    return host_value::text;
  } else {
    static_assert(std::is_integral_v<D> && !std::is_same_v<D, bool>, "a message value is a text, a number or a char");
    return std::is_signed_v<D> ? host_value::signed_number : host_value::unsigned_number;
  }
}

// Never defined: a compile-time check that reaches one of these fails with
// its name in the compiler's message.
void message_number_is_not_in_the_message_table();
void message_takes_other_values_in_the_message_table();
void option_number_is_not_in_the_message_table_with_this_kind();

// A message number the table declares with values of Kinds, in order.
template <host_value::kind_type... Kinds>
class message_number {
 public:
  consteval message_number(int value) : number_(value) {
    constexpr host_value::kind_type kinds[] = {Kinds..., host_value::text};  // never empty
    for (const module_message_use& row : message_rows::messages) {
      if (row.number != value) continue;
      if (row.value_count != sizeof...(Kinds)) message_takes_other_values_in_the_message_table();
      for (size_t i = 0; i < sizeof...(Kinds); ++i)
        if (row.values[i].kind != kinds[i]) message_takes_other_values_in_the_message_table();
      return;
    }
    message_number_is_not_in_the_message_table();
  }
  constexpr int number() const { return number_; }

 private:
  int number_;
};

// A message that takes no values: menus, prompts, notes.
using plain_message = message_number<>;
// Messages 15 to 18: date posted, time posted, subject, body.
using full_notice = message_number<host_value::text, host_value::text, host_value::text, host_value::text>;

// An option number the table declares with Kind.
template <module_option_kind Kind>
class option_number {
 public:
  consteval option_number(int value) : number_(value) {
    for (const module_option_use& row : message_rows::options)
      if (row.number == value && row.kind == Kind) return;
    option_number_is_not_in_the_message_table_with_this_kind();
  }
  constexpr int number() const { return number_; }

 private:
  int number_;
};

template <typename... Args>
inline void host_emit_message(std::type_identity_t<message_number<kind_of<Args>()...>> message,
                              const Args&... args) {
  ::host_emit_message(message.number(), args...);
}

inline int host_has_option_key(option_number<module_option_key> option) {
  return ::host_has_option_key(option.number());
}

inline int host_option_yes_no(option_number<module_option_yes_no> option) {
  return ::host_option_yes_no(option.number());
}

}  // namespace korvane

extern "C" __attribute__((visibility("default"))) const module_messages _MESSAGES__KORVANE;
