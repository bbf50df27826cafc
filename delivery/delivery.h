// The audience rule and mail filing, shared by the delivery routines and the
// reading commands.
#pragma once

namespace korvane {

// True when the current user belongs to the audience of the notice in the
// work area (required key, excluded key, class, age range, sex). Changes nothing.
bool audience_match();

// Files the E-mail notice in the work area into the current user's mail.
// Leaves the notice's primary_key at offset 0 of the work area, so a walk
// over key 0 goes on after it. Returns true when the mail record was stored.
bool post_mail_notice();

}  // namespace korvane
