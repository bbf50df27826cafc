// The records host.h exports, and the one pointer to the runtime. Before any
// call into a module the host serves a channel, which points the records at
// that channel's; nothing else writes them, except the module itself.
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "server/host_api/host_api.h"

extern "C" {
user_record* current_user = nullptr;
account_record* current_account = nullptr;
int current_channel = korvane::system_channel;
unsigned char* work_area = nullptr;
unsigned char* scratch_area = nullptr;
int16_t input_word_count = 0;
char* input_words[korvane::input_scanner::max_words + 1];
uint16_t host_text_room = 4384;
char attachment_buffer[64];
host_statistics_record host_statistics;
host_delivery_record host_deliveries;
host_data_file* mail_data_file = nullptr;
}

namespace korvane {
namespace {

runtime* attached = nullptr;

}  // namespace

void attach_runtime(runtime& rt) {
  attached = &rt;
  serve_system(rt);
}

void detach_runtime(runtime& rt) {
  if (attached != &rt) return;
  attached = nullptr;
  current_user = nullptr;
  current_account = nullptr;
  current_channel = system_channel;
  work_area = nullptr;
  scratch_area = nullptr;
  mail_data_file = nullptr;
  input_word_count = 0;
  for (char*& word : input_words) word = nullptr;
}

runtime& attached_runtime() {
  if (!attached) {
    std::fputs("korvane-host: a host operation was called with no runtime attached\n", stderr);
    std::abort();
  }
  return *attached;
}

void publish_words(const input_scanner& scanner) {
  input_word_count = scanner.word_count();
  for (size_t w = 0; w <= input_scanner::max_words; ++w) input_words[w] = scanner.word(w);
}

namespace {

void point_records_at(runtime& rt, channel& c) {
  c.ensure_work_area(rt.work_area_size());
  current_user = &c.user;
  current_account = &c.account;
  current_channel = c.number;
  work_area = c.work_area.data();
  scratch_area = rt.scratch_area();
  host_text_room = static_cast<uint16_t>(rt.text_room());
  mail_data_file = rt.mail_file();
  publish_words(c.scanner);
}

}  // namespace

void serve_channel(runtime& rt, channel& c) {
  rt.serving = &c;
  point_records_at(rt, c);
}

void serve_system(runtime& rt) {
  rt.serving = nullptr;
  point_records_at(rt, rt.system());
}

}  // namespace korvane
