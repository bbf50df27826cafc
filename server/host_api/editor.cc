// The editor section of host.h: host_start_editor hands the channel served
// to the line editor. The board routes the channel's lines to the editor
// until /s or /a, then calls the module's done-callback with that channel's
// records current.
#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"
#include "server/host_api/host_api.h"

extern "C" void host_start_editor(unsigned size, char* buffer, unsigned topic_size, char* topic,
                                  host_editor_callback done, unsigned flags) {
  korvane::channel* c = korvane::attached_runtime().serving;
  if (!c || !buffer || !done) {
    spdlog::warn("host_start_editor called without a channel, buffer or callback");
    return;
  }
  std::string topic_text;
  if (topic) topic_text.assign(topic, strnlen(topic, topic_size));
  c->editor = std::make_unique<korvane::line_editor>(*c, buffer, size, topic_text, done, flags);
  c->place = korvane::channel_place::editor;
  c->user.user_state = korvane::editor_user_state;
  c->editor->start();
}
