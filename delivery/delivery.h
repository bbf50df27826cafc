// The audience rule, mail filing and the showing of a notice, shared by the
// delivery routines and the reading commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "records/records.h"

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
// over key 0 goes on after it. Returns true when the user has the mail now:
// filed by this call, or, for a notice that does not repeat, found filed
// already (by a logon the board did not finish).
bool post_mail_notice();

// What a delivery walk (at logon or at logoff) goes by. A repeating notice is
// met when its listing key is at or above the walk's start key, as every
// walk of its kind meets it until it expires. An ordinary notice is met once:
// when the user's earlier walks of this kind met ordinary notices, only one
// listed after the newest of them (new notices are stamped after every
// notice stored, so nothing saved later lists below it, and nothing met
// before is met again, whatever the clock did); otherwise one at or above the
// start key.
struct delivery_walk {
  char start_key[notice_key_size];
  char seen_key[notice_key_size];  // "" when the earlier walks met none
  seen_listing newest;             // the newest ordinary listing met, to be kept
  bool holding;                    // an ordinary notice was not delivered
  uint16_t today, now;             // the moment of the walk: a start after it holds
};

// Sets up w for a walk from the listing (date, time), after seen (zero:
// none), the newest ordinary listing the user's walks of this kind met.
void begin_delivery_walk(delivery_walk& w, uint16_t date, uint16_t time, seen_listing seen);
// Fetches into the work area the first notice the walk can meet. Below the
// start key only when the earlier walks met less than it.
bool fetch_first_notice(const delivery_walk& w);
// True when the walk meets the notice in the work area, which it must be
// handed in key order; an ordinary one met is counted as delivered. One
// whose start is still to come is not met, and an ordinary one holds the
// walk there (as hold_back, newest left as it is): what lists after it
// lists later still, and the next walk must meet it when it has started.
bool meets(delivery_walk& w, const notice_record* notice);
// The notice met last could not be delivered (its mail could not be filed):
// no ordinary notice from it on is delivered in this walk, and newest is
// put just below it, so the next walk meets them all again, wherever its
// start key lies.
void hold_back(delivery_walk& w, const notice_record* notice);

// Fetches the current user's reader record into the reader buffer, trying
// once more when the first read finds nothing: a read that failed is not a
// record that is missing. True when found; the record is then the
// channel's record fetched last.
bool fetch_reader_record();

// Counting whom notices reached (delivery/reach_count.cc). A routine that
// delivers begins with begin_counting, counts each notice delivered (shown
// and not dropped, or filed as mail) by its posted date and time, and, once
// it has fetched the user's reader record again for its update, adds them
// to the record with keep_counts (room: max_body_length). keep_counts may
// fetch other records; it leaves the reader record the channel's record
// fetched last, or returns false when it could not, and the record must
// then not be updated.
// count_delivery also adds the notice to the board's deliveries of its
// kind (host_deliveries).
enum class delivered_as { news, mail, logoff };
void begin_counting();
void count_delivery(uint16_t posted_date, uint16_t posted_time, delivered_as kind);
bool keep_counts(reader_record* reader, unsigned room);

// True when the reader record (length bytes as stored) counts the notice
// posted at (date, time) as having reached its user; showings is set to how
// often it was shown or filed to the user. See delivery/reach_count.cc.
bool reader_reached(const void* reader, size_t length, uint16_t date, uint16_t time, uint32_t* showings);

// Shows notice to the current user: its posted date and time, subject and
// body, in the message for the user's terminal (ANSI or not) and the notice's
// kind (a Logoff Message or any other). The caller flushes.
void show_notice(const notice_record* notice);

}  // namespace korvane

// The audience rule for the host's tools (see host/host.h).
extern "C" __attribute__((visibility("default"))) const module_audience_rule _AUDIENCE__KORVANE;
