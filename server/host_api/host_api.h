// The host's implementation of host/host.h: every extern "C" symbol of that
// header is defined in this folder, one file per section of the header, each
// a thin adapter over a plain service (keyed files, message files, the line
// editor, dates, accounts, mail) and the runtime's state.
//
// The adapters find the runtime through one process-wide pointer, set by
// attach_runtime: the board attaches its runtime, a test its own. It is the
// only process-wide pointer of the host. The records host.h exports
// (current_user, work_area, input_words ...) are process-wide by that
// contract too; serve_channel points them at one channel before any call into
// a module.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/runtime/runtime.h"

namespace korvane {

// Makes rt the runtime of every host_ operation until detach_runtime(rt),
// and serves its system channel.
void attach_runtime(runtime& rt);
// Forgets rt, when it is the one attached; the exported records then point
// at nothing.
void detach_runtime(runtime& rt);
// REQUIRES: a runtime is attached (a host_ operation called without one is a
// fault of the host: it says so on standard error and aborts).
runtime& attached_runtime();

// Makes channel c's records current for the module: current_user,
// current_account, current_channel, work_area (sized to the runtime's work
// area), input_words from c's scanner, and the runtime's serving channel.
// The exported settings (host_text_room, scratch_area, mail_data_file) are
// refreshed too. REQUIRES: rt is attached.
void serve_channel(runtime& rt, channel& c);
// The same for the system channel: no user is served.
void serve_system(runtime& rt);
// Copies the scanner's words into input_words and input_word_count; the input
// adapters call it after every change of the served channel's words.
void publish_words(const input_scanner& scanner);

// Loads NAME.so from directory into rt and runs its _INIT__NAME with the
// system channel served. Throws module_error naming the file and the cause
// (a missing entry, a descriptor never registered, a start-up error of a
// file it opened; the module's shutdown routine then runs before it is
// unloaded). REQUIRES: rt is attached.
void load_module(runtime& rt, const std::string& name, const std::filesystem::path& directory);

struct message_reload {
  unsigned reloaded = 0, unchanged = 0, failed = 0;
};
// Reads every message file the modules opened again, as at their start: a
// source newer than its compiled file is compiled, and the file is checked
// against what its module shows. One that loads without an error and says
// anything else than before replaces the one in use, behind the same handle,
// so no user notices but by the new wording; one with an error is left as it
// was. Each outcome is logged, with the file's name.
message_reload reload_message_files(runtime& rt);

// Option 1 of a module's message file names the key that makes a user an
// operator of the module (a module asks with host_has_option_key(1)). One
// such key, with the file that names it (its source when it has one).
struct operator_key {
  std::string key;
  std::filesystem::path file;
};
// The operator key of every message file the modules opened that has a key
// option 1, in the order they were opened.
std::vector<operator_key> operator_keys(const runtime& rt);

}  // namespace korvane
