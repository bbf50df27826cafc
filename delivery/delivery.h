// The audience rule, mail filing and the showing of a notice, shared by the
// delivery routines and the reading commands.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace korvane {

// A key or class text of a notice shorter than this restricts nobody.
constexpr uint8_t shortest_restricting_text = 3;

struct notice_record;

// True when the current user belongs to the audience of the notice in the
// work area (required key, excluded key, class, age range, sex). Changes nothing.
bool audience_match();
// audience_match as the host's tools call it: 1 or 0.
int in_audience();

// Files the E-mail notice in the work area into the current user's mail.
// Leaves the notice's primary_key at offset 0 of the work area, so a walk
// over key 0 goes on after it. Returns true when the mail record was stored.
bool post_mail_notice();

// Shows notice to the current user: its posted date and time, subject and
// body, in the message for the user's terminal (ANSI or not) and the notice's
// kind (a Logoff Message or any other). The caller flushes.
void show_notice(const notice_record* notice);

}  // namespace korvane

// The audience rule for the host's tools (see host/host.h).
extern "C" __attribute__((visibility("default"))) const module_audience_rule _AUDIENCE__KORVANE;
