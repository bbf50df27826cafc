// The telnet send path (the terminal's output encoding, then the codec) for
// one flush of 1, 4 and 16 MiB of board text (lines
// of 78 characters with some box art and euro signs), against a plain
// memcpy of the same bytes: the baseline. Beside it, the send loop as it
// was before (it searched the whole remaining text for a NUL for every
// 1000-byte piece), a CP437 caller, and a flush to a peer that is cut off
// after 64 KiB. Each round runs the sides in an order that alternates from
// round to round; the table gives the median and the spread (lowest to
// highest) of the rounds, ours / memcpy as a ratio, and ours per MiB, which
// stays flat from size to size when the send path is linear (memcpy itself
// slows once the text no longer fits the caches).
//   telnet_send_bench [ROUNDS]
// libtelnet.h uses size_t without including its header.
#include <cstddef>
//
#include <libtelnet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "server/charset/charset.h"
#include "server/telnet/telnet_codec.h"
#include "server/terminal/terminal_output.h"

namespace {

using bench_clock = std::chrono::steady_clock;

std::string board_text(size_t size) {
  const std::string line = "\xe2\x95\x91 Notice 12 of the board: the sysop writes 5 \xe2\x82\xac a month.";
  std::string text;
  text.reserve(size + 100);
  for (unsigned n = 0; text.size() < size; ++n) {
    std::string l = line + " #" + std::to_string(n);
    l.resize(78, '.');
    text += l + "\n";
  }
  text.resize(size);
  return text;
}

// Where the sent bytes go, as the connection's output buffer takes them.
struct sink_listener : korvane::telnet_listener {
  std::string sink;
  size_t cut_off_after = 0;  // 0: never
  korvane::telnet_codec* codec = nullptr;
  void on_data(std::string_view) override {}
  void on_send(std::string_view bytes) override {
    sink.append(bytes);
    if (cut_off_after && sink.size() > cut_off_after) codec->close();
  }
};

// The landed send loop, as it was, on libtelnet directly.
struct landed_sender {
  std::string sink;
  telnet_t* telnet;
  landed_sender() {
    static const telnet_telopt_t no_options[] = {{-1, 0, 0}};
    telnet = telnet_init(no_options, &landed_sender::event, 0, this);
  }
  ~landed_sender() { telnet_free(telnet); }
  static void event(telnet_t*, telnet_event_t* ev, void* self) {
    if (ev->type == TELNET_EV_SEND) static_cast<landed_sender*>(self)->sink.append(ev->data.buffer, ev->data.size);
  }
  void send_text(std::string_view text) {
    constexpr size_t chunk_max = 1000;
    while (!text.empty()) {
      size_t n = std::min({text.find('\0'), text.size(), chunk_max});
      if (n > 0) telnet_printf(telnet, "%.*s", static_cast<int>(n), text.data());
      if (n < text.size() && text[n] == '\0') ++n;
      text.remove_prefix(n);
    }
  }
};

double seconds_of(const std::function<void()>& run) {
  auto start = bench_clock::now();
  run();
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

struct timings {
  std::vector<double> runs;
  double median() {
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }
  double low() { return *std::min_element(runs.begin(), runs.end()); }
  double high() { return *std::max_element(runs.begin(), runs.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  if (rounds < 1) rounds = 1;
  std::printf("telnet send path, one flush; baseline: memcpy of the same bytes into a buffer of the same size\n");
  std::printf("%d rounds, sides in alternating order; median ms [lowest-highest]\n\n", rounds);
  std::printf("%-5s %-22s %-22s %-22s %-22s %-18s %11s %11s %11s\n", "MiB", "memcpy (baseline)",
              "ours, UTF-8 caller", "ours, CP437 caller", "before (landed loop)", "cut off at 64 KiB", "ours/memcpy",
              "before/ours", "ours ms/MiB");
  for (size_t mib : {1, 4, 16}) {
    const std::string text = board_text(mib << 20);
    std::string copy(text.size() * 2, '\0');
    sink_listener utf8, cp437, cut;
    utf8.sink.reserve(text.size() * 2);
    cp437.sink.reserve(text.size() * 2);
    landed_sender landed;
    landed.sink.reserve(text.size() * 2);

    std::vector<std::pair<timings*, std::function<void()>>> sides;
    timings t_memcpy, t_utf8, t_cp437, t_landed, t_cut;
    sides.emplace_back(&t_memcpy, [&] { std::memcpy(copy.data(), text.data(), text.size()); });
    sides.emplace_back(&t_utf8, [&] {
      utf8.sink.clear();
      korvane::telnet_codec codec(utf8);
      korvane::terminal_output output;
      output.encode_to(text, [&](std::string_view bytes) { return codec.send(bytes), !codec.closed(); });
    });
    sides.emplace_back(&t_cp437, [&] {
      cp437.sink.clear();
      korvane::telnet_codec codec(cp437);
      korvane::terminal_output output;
      output.set_charset(korvane::charset::cp437);
      output.encode_to(text, [&](std::string_view bytes) { return codec.send(bytes), !codec.closed(); });
    });
    sides.emplace_back(&t_landed, [&] {
      landed.sink.clear();
      landed.send_text(text);
    });
    sides.emplace_back(&t_cut, [&] {
      cut.sink.clear();
      cut.cut_off_after = 64 << 10;
      korvane::telnet_codec codec(cut);
      korvane::terminal_output output;
      cut.codec = &codec;
      output.encode_to(text, [&](std::string_view bytes) { return codec.send(bytes), !codec.closed(); });
    });
    for (int r = 0; r < rounds; ++r) {
      if (r % 2 == 0) {
        for (auto& [t, run] : sides) t->runs.push_back(seconds_of(run));
      } else {
        for (auto it = sides.rbegin(); it != sides.rend(); ++it) it->first->runs.push_back(seconds_of(it->second));
      }
    }
    if (utf8.sink != landed.sink) {
      std::fprintf(stderr, "ours and the landed loop sent different bytes at %zu MiB\n", mib);
      return 1;
    }
    auto cell = [](timings& t) {
      static char buffer[8][64];
      static int next = 0;
      char* b = buffer[next++ % 8];
      std::snprintf(b, 64, "%8.3f [%.3f-%.3f]", t.median() * 1e3, t.low() * 1e3, t.high() * 1e3);
      return b;
    };
    std::printf("%-5zu %-22s %-22s %-22s %-22s %-18s %10.1fx %10.1fx %11.3f\n", mib, cell(t_memcpy), cell(t_utf8),
                cell(t_cp437), cell(t_landed), cell(t_cut), t_utf8.median() / t_memcpy.median(),
                t_landed.median() / t_utf8.median(), t_utf8.median() * 1e3 / static_cast<double>(mib));
  }
  return 0;
}
