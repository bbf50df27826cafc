// The parts' folders, from where the host library is: dladdr on one of its
// own functions gives its file, which is the build folder's
// libkorvane_host.so or the installed one. The folders relative to it and the
// build tree's own are compiled in (CMakeLists.txt); the system's board and
// settings follow from the prefix the library is installed under, so that a
// build packed for /usr runs the board of /var/lib/korvane.
#include "server/config/paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

struct layout {
  bool installed = false;
  fs::path library_dir;  // the host library's folder: the modules' too
  fs::path share_dir;
  fs::path web_dir;
  fs::path system_data_dir;
  fs::path system_config_file;
};

// The system's folders for an installation under prefix, as the install
// rules place them (packaging/install.cmake): /etc and /var for /usr, which
// is what a package installs to, else under the prefix itself.
void place_system_folders(layout& l, const fs::path& prefix) {
  bool system = prefix == "/usr";
  l.system_data_dir = (system ? fs::path("/var") : prefix / "var") / "lib" / "korvane";
  l.system_config_file = (system ? fs::path("/etc") : prefix / "etc") / "korvane" / "korvane.toml";
}

const layout& running_layout() {
  static const layout found = [] {
    layout l;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&running_layout), &info) != 0 && info.dli_fname) {
      std::error_code ec;
      fs::path library = fs::canonical(info.dli_fname, ec);
      if (!ec) l.library_dir = library.parent_path();
    }
    std::error_code ec;
    bool in_build = l.library_dir.empty() || fs::equivalent(l.library_dir, KORVANE_BUILD_DIR, ec);
    if (in_build) {
      l.library_dir = KORVANE_BUILD_DIR;
      l.share_dir = KORVANE_BUILD_SHARE_DIR;
      l.web_dir = KORVANE_BUILD_WEB_DIR;
      // The system's board is the one a package would run, whichever host
      // looks at it.
      place_system_folders(l, "/usr");
    } else {
      l.installed = true;
      fs::path share = (l.library_dir / KORVANE_LIBRARY_TO_SHARE).lexically_normal();
      l.share_dir = share / "defaults";
      l.web_dir = share / "web";
      fs::path prefix = (l.library_dir / KORVANE_LIBRARY_TO_PREFIX).lexically_normal();
      if (!prefix.has_filename()) prefix = prefix.parent_path();  // "/usr/" of "/usr/lib/korvane/../.."
      place_system_folders(l, prefix);
    }
    return l;
  }();
  return found;
}

fs::path chosen(const char* variable, const std::string& setting, const fs::path& fallback) {
  if (std::string named = from_environment(variable); !named.empty()) return named;
  if (!setting.empty()) return setting;
  return fallback;
}

}  // namespace

bool running_installed() { return running_layout().installed; }

fs::path module_directory_of(const board_config& config) {
  return chosen("KORVANE_MODULE_DIR", config.module_dir, running_layout().library_dir);
}

fs::path share_directory_of(const board_config& config) {
  return chosen("KORVANE_SHARE_DIR", config.share_dir, running_layout().share_dir);
}

fs::path web_directory_of(const board_config& config) {
  return chosen("KORVANE_WEB_DIR", config.web_dir, running_layout().web_dir);
}

fs::path system_data_directory() { return running_layout().system_data_dir; }

fs::path system_config_file() { return running_layout().system_config_file; }

fs::path default_data_directory() { return running_installed() ? system_data_directory() : fs::path("board"); }

fs::path config_file_of(const fs::path& data_dir) {
  if (std::string named = from_environment("KORVANE_CONFIG"); !named.empty()) return named;
  std::error_code ec;
  bool system = fs::absolute(data_dir, ec).lexically_normal() == system_data_directory().lexically_normal() ||
                fs::equivalent(data_dir, system_data_directory(), ec);
  if (system) return system_config_file();
  return data_dir / config_file_name;
}

fs::path in_data_directory(const fs::path& data_dir, const std::string& path) {
  fs::path p(path);
  return p.is_absolute() ? p : data_dir / p;
}

}  // namespace korvane
