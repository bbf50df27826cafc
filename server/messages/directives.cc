// Directives: % with an optional - flag, a width up to 999, an l that
// changes nothing and one of s d u c; %% is a percent sign. How one is read,
// which value each takes, and how many a format holds.
#include "server/messages/message_file.h"
#include "server/messages/message_parts.h"

namespace korvane {
namespace message_parts {

directive read_directive(std::string_view format, size_t at) {
  directive d;
  size_t i = at + 1;
  if (i < format.size() && format[i] == '%') {
    d.status = directive::percent;
    d.length = 2;
    return d;
  }
  if (i < format.size() && format[i] == '-') {
    d.left = true;
    ++i;
  }
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    d.width = d.width * 10 + (format[i] - '0');
    if (d.width > widest_directive) d.width = widest_directive + 1;
    ++i;
  }
  if (i < format.size() && format[i] == 'l') ++i;
  if (i >= format.size()) {
    d.status = directive::no_conversion;
    d.length = i - at;
    return d;
  }
  char c = format[i];
  d.length = i + 1 - at;
  if (c == 's' || c == 'd' || c == 'u' || c == 'c') {
    d.conversion = c;
    if (d.width > widest_directive) d.status = directive::bad_conversion;
  } else {
    d.status = directive::bad_conversion;
  }
  return d;
}

bool directive_takes(char conversion, host_value::kind_type kind) {
  switch (kind) {
    case host_value::text: return conversion == 's';
    case host_value::signed_number:
    case host_value::unsigned_number: return conversion == 'd' || conversion == 'u';
    case host_value::character: return conversion == 'c';
  }
  return false;
}

}  // namespace message_parts

using message_parts::directive;
using message_parts::read_directive;

size_t count_directives(std::string_view format) {
  size_t n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    directive d = read_directive(format, i);
    if (d.status == directive::ok) ++n;
    i += d.length - 1;
  }
  return n;
}

}  // namespace korvane
