// The host's state; see runtime.h.
#include "server/runtime/runtime.h"

#include <algorithm>
#include <utility>

namespace korvane {

// Keeps what the board has open and drops every pointer to a thing before the thing goes. Adopting
// or opening a file puts its handle in an owning list and gives out a raw pointer; closing finds
// that pointer in the list and clears the selection or mail pointer to it before destroying the
// handle. Data files, the mail file among them, open only after open_storage. A channel's work
// area is sized as it opens, from what is declared by then and the text room.
runtime::runtime(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

runtime::~runtime() = default;

std::filesystem::path runtime::resolve_data_name(const std::string& name) const {
  std::string portable = name;
  std::replace(portable.begin(), portable.end(), '\\', '/');
  std::filesystem::path relative(portable);
  if (portable.empty() || relative.is_absolute() || relative.has_root_name()) return {};
  // Looks at the normalised path, so only a climb out of the directory is refused: "a/../b.dat"
  // folds to "b.dat" and passes, "a/../../b" folds to "../b" and fails.
  for (const auto& part : relative.lexically_normal()) {
    if (part == "..") return {};
  }
  auto normal = relative.lexically_normal();
  // "a/.." folds to ".", which would name the data directory itself.
  if (normal.empty() || normal == ".") return {};
  return data_dir_ / normal;
}

void runtime::open_storage() {
  // Unqualified, the name would find this member, which takes no argument.
  storage_ = korvane::open_storage(data_dir_);
  // The board's one thread serves every caller: a lock held by a sysop tool
  // or a backup costs the write that meets it a short wait and a clear
  // failure, never a stall for everyone.
  storage_->set_lock_wait(board_lock_wait);
  accounts_ = storage_->open_account_store();
  mail_references_ = storage_->open_mail_references();
}

void runtime::defer_syncs() {
  commits_ = storage_->defer_syncs();
  if (commits_) accounts_ = storage_->open_account_store();
}

uint64_t runtime::storage_failures() const {
  uint64_t total = host_storage_failures_;
  for (const auto& f : data_files_)
    if (f->file) total += f->file->failures();
  return total;
}

void runtime::declare_area_size(unsigned bytes) { declared_area_size_ = std::max(declared_area_size_, bytes); }

size_t runtime::work_area_size() const {
  // What the modules declared, and room for the mail record a module composes
  // at host_mail_record_offset, with the longest text the mail file takes.
  size_t mail_room = host_mail_record_offset + host_mail_fixed_length + text_room_ + 1;
  return std::max<size_t>(declared_area_size_, mail_room);
}

unsigned char* runtime::scratch_area() {
  // Growing zeroes the whole area and may move it, so a pointer from an earlier call must not be
  // kept across a larger declared size or text room.
  if (scratch_.size() < work_area_size()) scratch_.assign(work_area_size(), 0);
  return scratch_.data();
}

// ---- message files ---------------------------------------------------------

host_message_file* runtime::adopt_message_file(std::unique_ptr<message_file> file, std::filesystem::path source,
                                               std::optional<message_uses> uses) {
  // Each handle has its own allocation, so its address holds while the vector grows or loses
  // others.
  message_files_.push_back(
      std::make_unique<host_message_file>(host_message_file{std::move(file), std::move(source), std::move(uses)}));
  return message_files_.back().get();
}

bool runtime::close_message_file(host_message_file* file) {
  // Compares addresses only, so a null or already closed handle yields false without being read.
  auto it = std::find_if(message_files_.begin(), message_files_.end(),
                         [&](const auto& held) { return held.get() == file; });
  if (it == message_files_.end()) return false;
  if (selected_message_file == file) selected_message_file = nullptr;
  message_files_.erase(it);
  return true;
}

// ---- data files ------------------------------------------------------------

host_data_file* runtime::adopt_data_file(std::unique_ptr<keyed_file> file, std::string name) {
  data_files_.push_back(std::make_unique<host_data_file>(host_data_file{std::move(file), std::move(name)}));
  return data_files_.back().get();
}

bool runtime::close_data_file(host_data_file* file) {
  auto it = std::find_if(data_files_.begin(), data_files_.end(),
                         [&](const auto& held) { return held.get() == file; });
  if (it == data_files_.end()) return false;
  // A file selected twice has two entries. Both must be cleared before the erase, or
  // restore_data_file would follow a destroyed handle.
  std::replace(selection_.begin(), selection_.end(), file, static_cast<host_data_file*>(nullptr));
  if (mail_file_ == file) mail_file_ = nullptr;
  data_files_.erase(it);
  return true;
}

void runtime::select_data_file(host_data_file* file) {
  selection_.push_back(file);
  // After 17 nested selects the first entry is gone, so the 17th restore finds the stack empty and
  // returns.
  if (selection_.size() > data_file_selection_limit) selection_.erase(selection_.begin());
}

void runtime::restore_data_file() {
  if (selection_.empty()) return;
  host_data_file* left = selection_.back();
  selection_.pop_back();
  if (left && left->file) left->file->release_cursors();
}

void runtime::end_reads() {
  for (const auto& f : data_files_)
    if (f->file) f->file->release_cursors();
}

host_data_file* runtime::open_data_file(const std::filesystem::path& file, const std::filesystem::path& definitions,
                                        unsigned max_length, std::string name) {
  if (!storage_) throw data_file_error(file.string() + ": the board's storage is not open");
  // Adopted only once open, so a throw leaves the list unchanged.
  return adopt_data_file(storage_->open_keyed_file(file, definitions, max_length), std::move(name));
}

void runtime::open_mail_file() {
  // Closing first leaves mail_file_ null if the open throws.
  close_mail_file();
  // A mail record is its fixed part, then a text of up to the text room and
  // its NUL.
  mail_file_ = open_data_file(data_dir_ / "email.dat", data_dir_ / "email.keys",
                              host_mail_fixed_length + 1 + text_room_, "email.dat");
}

void runtime::close_mail_file() {
  if (mail_file_) close_data_file(mail_file_);
  mail_file_ = nullptr;
}

// ---- channels --------------------------------------------------------------

channel& runtime::open_channel(std::function<void(std::string_view)> sink, std::function<void()> hang_up) {
  channel& c = channels_.open();
  c.sink = std::move(sink);
  c.hang_up = std::move(hang_up);
  c.ensure_work_area(work_area_size());
  return c;
}

void runtime::close_channel(channel& c) {
  int number = c.number;
  if (serving == &c) serving = nullptr;
  // Must precede the close below, which frees the number for the next caller and destroys c.
  for (const auto& f : data_files_) {
    if (f->file) f->file->forget_channel(number);
  }
  channels_.close(number);
}

// free_ yields its smallest number first, and slots_ never shrinks. With 0, 1 and 2 open, closing
// 2 and then 0 makes the next three opens take 0, 2 and 3.
channel& channel_table::open() {
  size_t number = slots_.size();
  if (!free_.empty()) {
    number = static_cast<size_t>(free_.top());
    free_.pop();
  } else {
    slots_.emplace_back();
  }
  slots_[number] = std::make_unique<channel>(static_cast<int>(number));
  ++open_;
  return *slots_[number];
}

void channel_table::close(int number) {
  // A number pushed twice would be handed out twice, and the second open would destroy the first
  // one's channel.
  if (!find(number)) return;
  slots_[static_cast<size_t>(number)].reset();
  free_.push(number);
  --open_;
}

}  // namespace korvane
