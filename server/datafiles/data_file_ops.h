// The handle behind host_data_file*, which the module holds opaque, and the
// host-side helpers around the data-file operations of host/host.h. The host
// services that keep files of their own (the mail file) open them as
// keyed_file and wrap them in this handle so modules can select them.
#pragma once

#include <memory>
#include <string>

#include "server/datafiles/keyed_file.h"

// Every handle registers itself while it lives, so that a channel that closes
// is forgotten in every file, and so that a handle deleted while it is still
// on the selection stack leaves "nothing selected" there, not a dangling
// pointer. Create with new host_data_file{std::move(file), name}.
struct host_data_file {
  host_data_file(std::unique_ptr<korvane::keyed_file> opened, std::string file_name);
  ~host_data_file();
  host_data_file(const host_data_file&) = delete;
  host_data_file& operator=(const host_data_file&) = delete;

  std::unique_ptr<korvane::keyed_file> file;
  std::string name;  // as the module gave it, for log lines
};

namespace korvane {

// The selection stack never grows beyond this; the oldest entry is dropped.
constexpr size_t data_file_selection_limit = 16;

// Forgets, in every open data file, which record channel fetched last (the
// channel closed; its number may serve another user next).
void forget_channel_in_data_files(int channel);

// The data file currently selected, or null.
host_data_file* selected_data_file();

}  // namespace korvane
