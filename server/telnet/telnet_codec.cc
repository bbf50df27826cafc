// The telnet codec: the subnegotiation guard and libtelnet. Bytes flow
// guard -> libtelnet -> the listener's data; the guard holds back each
// IAC SB ... IAC SE until it is complete and judged, and passes everything
// else through in order, so libtelnet sees the stream as sent minus the
// subnegotiations it must not parse.
#include "server/telnet/telnet_codec.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>
#include <utility>


namespace korvane {
namespace {

const telnet_telopt_t supported_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr unsigned char iac = TELNET_IAC;
constexpr size_t terminal_type_max = 40;

// The payload of a complete raw subnegotiation (IAC SB option ... IAC SE),
// with doubled IACs undone.
std::string subnegotiation_payload(std::string_view raw) {
  std::string payload;
  for (size_t i = 3; i + 2 < raw.size(); ++i) {
    payload.push_back(raw[i]);
    if (static_cast<unsigned char>(raw[i]) == iac) ++i;
  }
  return payload;
}

}  // namespace

telnet_codec::telnet_codec(telnet_listener& listener, telnet_codec_limits limits)
    : listener_(listener), limits_(limits) {
  telnet_ = telnet_init(supported_options, &telnet_codec::on_telnet_event, 0, this);
}

telnet_codec::~telnet_codec() {
  if (telnet_) telnet_free(telnet_);
}

void telnet_codec::start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
}

void telnet_codec::receive(std::string_view bytes) {
  if (fatal_ || closed_) return;
  for (char c : bytes) {
    guard_byte(static_cast<unsigned char>(c));
    if (fatal_) break;
  }
  flush_passthrough();
  if (std::exchange(window_size_refused_, false) && !fatal_ && !closed_) listener_.on_window_size_refused();
}

void telnet_codec::send(std::string_view bytes) {
  // telnet_send doubles IAC. CR LF goes as it is; a bare CR goes as CR NUL,
  // so a piece ends at each bare CR and a NUL follows it. Long runs go in
  // pieces too, so that a closed peer stops the work.
  constexpr size_t piece_max = 1000;
  while (!bytes.empty() && !closed_) {
    size_t n = std::min(bytes.size(), piece_max);
    bool bare_cr = false;
    for (size_t at = 0; at < n;) {
      const void* cr = std::memchr(bytes.data() + at, '\r', n - at);
      if (!cr) break;
      size_t i = static_cast<size_t>(static_cast<const char*>(cr) - bytes.data());
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
        at = i + 2;
        n = std::max(n, at);  // an LF just past the piece goes with its CR
        continue;
      }
      n = i + 1;
      bare_cr = true;
      break;
    }
    telnet_send(telnet_, bytes.data(), n);
    if (bare_cr && !closed_) telnet_send(telnet_, "\0", 1);
    bytes.remove_prefix(n);
  }
}

// ---- the guard ------------------------------------------------------------
//
//   data         --IAC-->            iac
//   iac          --SB-->             sb_option
//   iac          --WILL/WONT/DO/DONT--> option --any--> data
//   iac          --other-->          data        (IAC IAC, commands: passed on)
//   sb_option    --IAC-->            iac         [dropped]
//   sb_option    --other-->          sb_data
//   sb_data      --IAC-->            sb_iac
//   sb_iac       --IAC-->            sb_data     (an escaped 255)
//   sb_iac       --SE-->             data        [finish_subnegotiation]
//   sb_iac       --other-->          iac         [dropped; byte read again]
//   sb_data      --past the cap-->   sb_discard  [dropped]
//   sb_discard   --IAC SE-->         data; past runaway_max: fatal
void telnet_codec::guard_byte(unsigned char byte) {
  switch (guard_) {
    case guard_state::data:
      if (byte == iac) {
        guard_ = guard_state::iac;
      } else {
        passthrough_.push_back(static_cast<char>(byte));
      }
      return;
    case guard_state::iac:
      if (byte == TELNET_SB) {
        subnegotiation_.assign({static_cast<char>(iac), static_cast<char>(byte)});
        subnegotiation_payload_ = 0;
        guard_ = guard_state::sb_option;
        return;
      }
      passthrough_.push_back(static_cast<char>(iac));
      passthrough_.push_back(static_cast<char>(byte));
      guard_ = (byte == TELNET_WILL || byte == TELNET_WONT || byte == TELNET_DO || byte == TELNET_DONT)
                   ? guard_state::option
                   : guard_state::data;
      return;
    case guard_state::option:
      // libtelnet reports no event when the answer to its own DO is WONT:
      // a refused window size is seen here.
      if (byte == TELNET_TELOPT_NAWS && !passthrough_.empty() &&
          static_cast<unsigned char>(passthrough_.back()) == TELNET_WONT)
        window_size_refused_ = true;
      passthrough_.push_back(static_cast<char>(byte));
      guard_ = guard_state::data;
      return;
    case guard_state::sb_option:
      if (byte == iac) {  // IAC SB IAC: no option at all
        drop_subnegotiation("malformed subnegotiation");
        guard_ = guard_state::iac;
        return;
      }
      subnegotiation_.push_back(static_cast<char>(byte));
      guard_ = guard_state::sb_data;
      return;
    case guard_state::sb_data:
      subnegotiation_.push_back(static_cast<char>(byte));
      if (byte == iac) {
        guard_ = guard_state::sb_iac;
        return;
      }
      break;
    case guard_state::sb_iac:
      if (byte == TELNET_SE) {
        subnegotiation_.push_back(static_cast<char>(byte));
        guard_ = guard_state::data;
        finish_subnegotiation();
        return;
      }
      if (byte != iac) {
        drop_subnegotiation("malformed subnegotiation");
        guard_ = guard_state::iac;
        guard_byte(byte);
        return;
      }
      subnegotiation_.push_back(static_cast<char>(byte));
      guard_ = guard_state::sb_data;
      break;
    case guard_state::sb_discard:
      if (byte == iac) {
        guard_ = guard_state::sb_discard_iac;
      } else if (++discarded_ > limits_.runaway_max) {
        fail("subnegotiation never ended");
      }
      return;
    case guard_state::sb_discard_iac:
      if (byte == TELNET_SE) {
        guard_ = guard_state::data;
      } else if (byte == iac) {
        guard_ = guard_state::sb_discard;
        if (++discarded_ > limits_.runaway_max) fail("subnegotiation never ended");
      } else {
        guard_ = guard_state::iac;
        guard_byte(byte);
      }
      return;
  }
  // A payload byte was added in sb_data.
  if (++subnegotiation_payload_ > limits_.subnegotiation_max) {
    drop_subnegotiation("oversized subnegotiation");
    discarded_ = subnegotiation_payload_;
    guard_ = guard_state::sb_discard;
  }
}

void telnet_codec::finish_subnegotiation() {
  unsigned char option = static_cast<unsigned char>(subnegotiation_[2]);
  std::string payload = subnegotiation_payload(subnegotiation_);
  bool acceptable = false;
  if (option == TELNET_TELOPT_NAWS) {
    acceptable = payload.size() == 4;
  } else if (option == TELNET_TELOPT_TTYPE) {
    acceptable = payload.size() >= 2 && payload[0] == TELNET_TTYPE_IS;
  }
  if (!acceptable) {
    drop_subnegotiation("unexpected subnegotiation");
    return;
  }
  passthrough_.append(subnegotiation_);
  subnegotiation_.clear();
}

void telnet_codec::drop_subnegotiation(std::string_view reason) {
  ++dropped_subnegotiations_;
  subnegotiation_.clear();
  subnegotiation_payload_ = 0;
  listener_.on_protocol_error(reason);
}

void telnet_codec::fail(std::string_view reason) {
  flush_passthrough();  // what came before the fault still counts
  fatal_ = true;
  listener_.on_protocol_error(reason);
}

void telnet_codec::flush_passthrough() {
  if (passthrough_.empty()) return;
  // Swap out first: a callback may send, and libtelnet must not see bytes twice.
  std::string bytes;
  bytes.swap(passthrough_);
  telnet_recv(telnet_, bytes.data(), bytes.size());
}

// ---- libtelnet events -----------------------------------------------------

void telnet_codec::on_telnet_event(telnet_t*, telnet_event_t* event, void* self) {
  static_cast<telnet_codec*>(self)->handle_event(*event);
}

void telnet_codec::handle_event(telnet_event_t& event) {
  switch (event.type) {
    case TELNET_EV_SEND:
      if (!closed_) listener_.on_send(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_DATA:
      bytes_typed_ += event.data.size;
      if (!fatal_ && !closed_) listener_.on_data(std::string_view(event.data.buffer, event.data.size));
      break;
    case TELNET_EV_WILL:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) {
        binary_input_ = true;
      } else if (event.neg.telopt == TELNET_TELOPT_TTYPE && !asked_terminal_type_) {
        asked_terminal_type_ = true;
        telnet_ttype_send(telnet_);
      }
      break;
    case TELNET_EV_WONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_input_ = false;
      break;
    case TELNET_EV_DO:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_output_ = true;
      break;
    case TELNET_EV_DONT:
      if (event.neg.telopt == TELNET_TELOPT_BINARY) binary_output_ = false;
      break;
    case TELNET_EV_TTYPE:
      if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name) {
        terminal_type_.clear();
        for (const char* p = event.ttype.name; *p && terminal_type_.size() < terminal_type_max; ++p) {
          if (*p > 0x20 && *p < 0x7F) terminal_type_.push_back(*p);
        }
        listener_.on_terminal_type(terminal_type_);
      }
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event.sub.telopt == TELNET_TELOPT_NAWS && event.sub.size == 4) {
        auto b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(event.sub.buffer[i])); };
        window_width_ = b(0) << 8 | b(1);
        window_height_ = b(2) << 8 | b(3);
        listener_.on_window_size(window_width_, window_height_);
      }
      break;
    case TELNET_EV_IAC:
      if ((event.iac.cmd == TELNET_IP || event.iac.cmd == TELNET_AO) && !closed_) listener_.on_interrupt();
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      listener_.on_protocol_error(event.error.msg ? event.error.msg : "telnet protocol error");
      break;
    default:
      break;
  }
}

}  // namespace korvane
