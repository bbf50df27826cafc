// Mail records on a keyed file, numbered from the board's mail counter.
#include "server/mail/mail.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>

#include "server/accounts/account_store.h"
#include "server/datafiles/data_file_ops.h"
#include "server/runtime/runtime.h"
#include "server/session/board.h"

extern "C" {
host_data_file* mail_data_file = nullptr;
}

namespace korvane {
namespace {

std::string field_text(std::string_view record, size_t offset, size_t width) {
  if (offset >= record.size()) return {};
  std::string_view field = record.substr(offset, std::min(width, record.size() - offset));
  return std::string(field.substr(0, field.find('\0')));
}

template <typename T>
T field_number(std::string_view record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

std::filesystem::path reference_file(uint32_t number) {
  return host_runtime().data_dir / "email" / (std::to_string(number) + ".att");
}

mail_message parse(std::string_view record) {
  mail_message m;
  m.number = field_number<uint32_t>(record, 0);
  m.recipient = field_text(record, 4, 30);
  m.sender = field_text(record, 34, 60);
  m.topic = field_text(record, 94, 51);
  m.date = field_number<uint16_t>(record, 202);
  m.time = field_number<uint16_t>(record, 204);
  m.flags = field_number<uint16_t>(record, 208);
  m.text = field_text(record, mail_text_offset, std::string::npos);
  if (m.flags == mail_attachment_flag) {
    std::ifstream in(reference_file(m.number), std::ios::binary);
    char name[64] = {};
    in.read(name, 63);
    m.attachment.assign(name, strnlen(name, 63));
  }
  return m;
}

}  // namespace

void open_mail_file(unsigned text_room) {
  close_mail_file();
  auto& rt = host_runtime();
  auto file = rt.storage->open_keyed_file(rt.data_dir / "email.dat", rt.data_dir / "email.keys",
                                         mail_text_offset + 1 + text_room);
  mail_data_file = new host_data_file{std::move(file), "email.dat"};
}

void close_mail_file() {
  delete mail_data_file;
  mail_data_file = nullptr;
}

std::vector<mail_message> mailbox_of(std::string_view user_id) {
  std::vector<mail_message> out;
  if (!mail_data_file) return out;
  for (const auto& record : mail_data_file->file->records_with_key(0, user_id)) out.push_back(parse(record));
  return out;
}

bool delete_mail(std::string_view user_id, uint32_t number) {
  if (!mail_data_file) return false;
  int removed = mail_data_file->file->delete_where(0, user_id, [&](std::string_view record) {
    return field_number<uint32_t>(record, 0) != number;
  });
  if (removed > 0) {
    std::error_code ignored;
    std::filesystem::remove(reference_file(number), ignored);
  }
  return removed > 0;
}

}  // namespace korvane

using namespace korvane;

extern "C" void host_mail_begin() {
  if (!work_area) return;
  unsigned char* record = work_area + mail_record_offset;
  uint32_t number = 0;
  try {
    number = current_board().accounts().next_counter("mail");
  } catch (const std::exception& e) {
    spdlog::error("mail: cannot number a new message: {}", e.what());
  }
  std::memcpy(record, &number, sizeof number);
  char digits[12];
  std::snprintf(digits, sizeof digits, "%010u", number);
  std::memcpy(record + 146, digits, 11);
}

extern "C" void host_mail_address(const account_record* recipient) {
  if (!work_area || !recipient) return;
  char* field = reinterpret_cast<char*>(work_area + mail_record_offset + 4);
  std::memset(field, 0, 30);
  std::memcpy(field, recipient->user_id, strnlen(recipient->user_id, 29));
}
