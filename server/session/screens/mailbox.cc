// The mailbox: the mail notices filed for the user, read and deleted by
// number. The mail file is keyed by the addressee's user id; an attachment's
// reference is kept apart (the mail references) and goes with its mail.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "server/dates/dates.h"
#include "server/session/screens/screens.h"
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

std::vector<mail_message> mailbox_of(board& b, std::string_view user_id) {
  std::vector<mail_message> out;
  host_data_file* mail = b.host().mail_file();
  if (!mail) return out;
  mail_reference_store* references = b.host().mail_references();
  reference_lookup lookup = [&](uint32_t number) -> std::optional<std::string> {
    try {
      return references ? references->read(number) : std::nullopt;
    } catch (const std::exception& e) {
      spdlog::error("mail {}: the attachment reference cannot be read: {}", number, e.what());
      return std::nullopt;
    }
  };
  for (const auto& record : mail->file->records_with_key(0, user_id)) out.push_back(read_mail(record, lookup));
  return out;
}

void show_mailbox(board& b, channel& c) {
  c.place = channel_place::mailbox;
  auto mail = mailbox_of(b, c.account.user_id);
  std::string text = "\nYour mailbox\n";
  if (mail.empty()) {
    text += "  No mail.\n";
  } else {
    text += "     #  From                  Date      Topic\n";
    for (const auto& m : mail) {
      char row[160];
      std::snprintf(row, sizeof row, "  %4u  %-20.20s  %s  %.50s\n", m.number, m.sender.c_str(),
                    format_date(m.date).c_str(), m.topic.c_str());
      text += row;
    }
  }
  text += "Number to read, D and a number to delete, X to go back: ";
  c.emit(text);
}

void read_mailbox_choice(board& b, channel& c, std::string_view line) {
  std::string answer = trim_blanks(line);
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
  auto mail = mailbox_of(b, c.account.user_id);
  auto it = std::find_if(mail.begin(), mail.end(), [&](const mail_message& m) { return m.number == number; });
  if (!numeric) {
    c.emit(remove ? "\nD and the number of the message deletes it, for example D 1.\n"
                  : "\nType the number of a message, D and its number, or X.\n");
  } else if (it == mail.end()) {
    c.emit("\nYou have no message with that number.\n");
  } else if (remove) {
    if (delete_mail(b, c.account.user_id, number))
      c.emit("\nMessage " + std::to_string(number) + " deleted.\n");
    else
      c.emit("\nMessage " + std::to_string(number) + " could not be deleted just now; it is still in your mailbox. "
             "Please try again later.\n");
  } else {
    std::string text = "\nMessage " + std::to_string(it->number) + "\nFrom:  " + it->sender +
                       "\nDate:  " + format_date(it->date) + " " + format_time(it->time) +
                       "\nTopic: " + it->topic + "\n";
    if (it->flags == host_mail_attachment)
      text += "Attachment: " + (it->attachment.empty() ? std::string("(reference missing)") : it->attachment) + "\n";
    text += "\n" + it->text + "\n";
    c.emit(text);
  }
  show_mailbox(b, c);
}

}  // namespace korvane
