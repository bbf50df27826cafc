// The board's mail references beside its SQLite files: plain files in one
// folder, email/N.att, one a number.
#pragma once

#include <filesystem>
#include <memory>

#include "server/storage/storage_engine.h"

namespace korvane {

// The references in folder, which is made by the first write.
std::unique_ptr<mail_reference_store> open_sqlite_mail_references(const std::filesystem::path& folder);

}  // namespace korvane
