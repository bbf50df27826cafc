// The formatter behind host_format and host_emit_message: values put into a
// message's directives, never read beyond those given, and a mismatch told
// back for the host to log once.
#include "server/messages/message_file.h"
#include "server/messages/message_parts.h"

namespace korvane {
namespace {

using namespace message_parts;

// The text a value gives for conversion; fits is cleared when the kind does
// not suit the conversion.
std::string value_text(char conversion, const host_value& v, bool& fits) {
  if (!directive_takes(conversion, v.kind)) fits = false;
  switch (v.kind) {
    case host_value::text: {
      std::string_view t = v.text_value ? v.text_value : "";
      if (conversion == 'c') return std::string(t.substr(0, 1));
      return std::string(t);
    }
    case host_value::signed_number:
      if (conversion == 'c') return std::string(1, static_cast<char>(v.signed_value & 0xFF));
      return std::to_string(v.signed_value);
    case host_value::unsigned_number:
      if (conversion == 'c') return std::string(1, static_cast<char>(v.unsigned_value & 0xFF));
      return std::to_string(v.unsigned_value);
    case host_value::character:
      if (conversion == 'c' || conversion == 's') return std::string(1, v.character_value);
      return std::to_string(static_cast<unsigned char>(v.character_value));
  }
  fits = false;  // a kind no front end makes
  return {};
}

}  // namespace

std::string format_values(std::string_view format, const host_value* values, size_t count, bool* mismatch) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  bool fits = true;
  size_t next_value = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    directive d = read_directive(format, i);
    if (d.status == directive::percent) {
      out += '%';
      i += 1;
      continue;
    }
    if (d.status != directive::ok) {
      // A malformed directive is shown as it stands and takes no value.
      fits = false;
      out.append(format.substr(i, d.length));
      i += d.length - 1;
      continue;
    }
    i += d.length - 1;
    if (!values || next_value >= count) {
      fits = false;
      continue;
    }
    std::string text = value_text(d.conversion, values[next_value++], fits);
    size_t width = static_cast<size_t>(d.width);
    if (text.size() >= width) {
      out += text;
    } else if (d.left) {
      out += text;
      out.append(width - text.size(), ' ');
    } else {
      out.append(width - text.size(), ' ');
      out += text;
    }
  }
  if (next_value < count) fits = false;
  if (mismatch) *mismatch = !fits;
  return out;
}

}  // namespace korvane
