// The mailbox: the mail notices filed for the user, a page at a time in the
// order they were filed, read and deleted by number. The mail file is keyed
// by the addressee's user id (key 0) and by the number (key 1), so a page
// reads its own rows, the count reads the index, and a message is found by
// its number alone; an attachment's reference is kept apart (the mail
// references) and goes with its mail.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "server/dates/dates.h"
#include "server/session/screens/screens.h"
#include "server/text/layout.h"
#include "server/text/text.h"

namespace korvane {
namespace {

// Deletes mail number of user_id (and its attachment reference). False when the
// user has no such mail, or the mail file failed (logged) and it is still there.
bool delete_mail(board& b, std::string_view user_id, uint32_t number) {
  runtime& rt = b.host();
  host_data_file* mail = rt.mail_file();
  if (!mail) return false;
  int removed = mail->file->delete_where(0, user_id, [&](std::string_view record) {
    return mail_number_of(record) != number;
  });
  if (removed > 0 && rt.mail_references()) {
    try {
      rt.mail_references()->remove(number);
    } catch (const std::exception& e) {
      spdlog::error("mail {}: the attachment reference was not removed: {}", number, e.what());
    }
  }
  return removed > 0;
}

}  // namespace

namespace {

// The listing's columns: the number, needed to read or delete, goes last of
// all; the topic before the sender, the sender before the date.
const table_column mailbox_columns[] = {
    {.heading = "#", .keep = 3},
    {.heading = "From", .least = 8, .keep = 1},
    {.heading = "Date", .keep = 0},
    {.heading = "Topic", .least = 10, .keep = 2},
};

reference_lookup references_of(board& b) {
  mail_reference_store* references = b.host().mail_references();
  return [references](uint32_t number) -> std::optional<std::string> {
    try {
      return references ? references->read(number) : std::nullopt;
    } catch (const std::exception& e) {
      spdlog::error("mail {}: the attachment reference cannot be read: {}", number, e.what());
      return std::nullopt;
    }
  };
}

// Mail number of user_id, found by the number's key (the file's key 1): one
// lookup, whatever the size of the mailbox. None when there is no such mail
// or it is addressed to someone else.
std::optional<mail_message> find_mail(board& b, std::string_view user_id, uint32_t number) {
  host_data_file* mail = b.host().mail_file();
  if (!mail) return std::nullopt;
  char number_key[16];
  std::snprintf(number_key, sizeof number_key, "%010u", number);
  std::string recipient(user_id.substr(0, mail->file->key_field(0).length));
  for (const auto& record : mail->file->records_with_key(1, number_key))
    if (mail->file->key_of(0, record) == recipient && mail_number_of(record) == number)
      return read_mail(record, references_of(b));
  return std::nullopt;
}

// The page of c's mailbox after where its listing stands.
void show_mail_page(board& b, channel& c) {
  c.place = channel_place::mailbox;
  mailbox_listing& listing = c.mail_listing;
  const bool first_page = listing.after == 0;
  const size_t rows = page_rows(c);
  host_data_file* mail = b.host().mail_file();
  keyed_file::record_page page;
  if (mail) page = mail->file->records_with_key_after(0, c.account.user_id, listing.after, rows + 1);
  listing.more = page.records.size() > rows;
  if (listing.more) {
    page.records.resize(rows);
    listing.after = page.places[rows - 1];
  }
  std::string text = "\nYour mailbox\n";
  if (page.records.empty() && first_page) {
    text += "  No mail.\n";
  } else {
    // The columns fit the caller's window, chosen for this page's rows.
    reference_lookup lookup = references_of(b);
    std::vector<mail_message> shown;
    size_t number_width = 1;
    for (const auto& record : page.records) {
      shown.push_back(read_mail(record, lookup));
      number_width = std::max(number_width, std::to_string(shown.back().number).size());
    }
    std::vector<std::vector<std::string>> cells;
    for (const mail_message& m : shown) {
      std::string number = std::to_string(m.number);
      cells.push_back({std::string(number_width - number.size(), ' ') + number, m.sender, format_date(m.date), m.topic});
    }
    text += format_table(mailbox_columns, cells, line_room(c.window_width));
  }
  const size_t first_shown = listing.shown + 1;
  listing.shown += page.records.size();
  if (listing.more && first_page)
    text += "  " + std::to_string(rows) + " of " + std::to_string(mail_count(b, c.account.user_id)) + " messages.\n";
  if (!first_page && !page.records.empty())
    text += "  Messages " + std::to_string(first_shown) + " to " + std::to_string(listing.shown) + ".\n";
  text += listing.more ? "Number to read, D and a number to delete, Enter for more, X to go back: "
                       : "Number to read, D and a number to delete, X to go back: ";
  c.say(text);
}

}  // namespace

size_t mail_count(board& b, std::string_view user_id) {
  host_data_file* mail = b.host().mail_file();
  return mail ? mail->file->count_with_key(0, user_id) : 0;
}

void show_mailbox(board& b, channel& c) {
  c.mail_listing = mailbox_listing{};
  show_mail_page(b, c);
}

void read_mailbox_choice(board& b, channel& c, std::string_view line) {
  std::string answer = trim_blanks(line);
  if (answer.empty() && c.mail_listing.more) {
    show_mail_page(b, c);
    return;
  }
  if (answer.empty() || answer == "x" || answer == "X") {
    show_main_menu(b, c);
    return;
  }
  bool remove = answer[0] == 'd' || answer[0] == 'D';
  std::string digits = trim_blanks(remove ? std::string_view(answer).substr(1) : std::string_view(answer));
  uint32_t number = 0;
  bool numeric = !digits.empty() && digits.size() <= 9 &&
                 std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
  if (numeric) number = static_cast<uint32_t>(std::stoul(digits));
  std::optional<mail_message> it = numeric ? find_mail(b, c.account.user_id, number) : std::nullopt;
  if (!numeric) {
    c.say(remove ? "\nD and the number of the message deletes it, for example D 1.\n"
                  : "\nType the number of a message, D and its number, or X.\n");
  } else if (!it) {
    c.say("\nYou have no message with that number.\n");
  } else if (remove) {
    if (delete_mail(b, c.account.user_id, number))
      c.say("\nMessage " + std::to_string(number) + " deleted.\n");
    else
      c.say("\nMessage " + std::to_string(number) + " could not be deleted just now; it is still in your mailbox. "
             "Please try again later.\n");
  } else {
    std::string head = "\nMessage " + std::to_string(it->number) + "\nFrom:  " + it->sender +
                       "\nDate:  " + format_date(it->date) + " " + format_time(it->time) +
                       "\nTopic: " + it->topic + "\n";
    if (it->flags == host_mail_attachment)
      head += "Attachment: " + (it->attachment.empty() ? std::string("(reference missing)") : it->attachment) + "\n";
    c.say(head + "\n");
    // The mail's text is the board's (its notice), shown as it was written.
    c.emit(it->text + "\n");
  }
  show_mailbox(b, c);
}

}  // namespace korvane
