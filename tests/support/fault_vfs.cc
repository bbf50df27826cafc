// The fault shim: a VFS whose files wrap the default VFS's files. Each file
// is our small header followed by the real file in the room SQLite gives us
// (szOsFile covers both); every method forwards to the real file, and
// xWrite, xSync and xRead first ask whether this one is the planned fault.
#include "tests/support/fault_vfs.h"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace korvane::fault_vfs {
namespace {

// Registers a default SQLite VFS that makes chosen writes, syncs or reads fail and hands
// everything else to the VFS that was the default before. install fills the one shared shim_state;
// shim_open then puts this header before each real file, and the file methods ask fault_now, which
// counts and decides under the state's mutex. SQLite sees only the header's first member, so base
// must stay first for the casts to hold. Plans come from arm or from an arm file, and the tally
// leaves the process through write_report and read_report. Only connections opened after install
// are affected, as a connection keeps its VFS.
struct shim_file {
  sqlite3_file base;   // base.pMethods is one of io_methods below
  sqlite3_file* real;  // the default VFS's file, right after this header
  char name[64];       // the file's name without its folder, for reports
};

// Rounds up to a multiple of 8 so the real file behind the header is aligned: 80 stays 80, and 81
// would become 88.
constexpr size_t header_room = (sizeof(shim_file) + 7) & ~size_t{7};

// The mutex guards the plan, the counts, the paths and the hook. SQLite keeps pointers to vfs and
// io_methods after registration, so this object must not move; those and real_vfs are filled once
// in install and then read without the lock.
struct shim_state {
  std::mutex mutex;
  bool installed = false;
  sqlite3_vfs* real_vfs = nullptr;
  sqlite3_vfs vfs{};
  sqlite3_io_methods io_methods[3]{};  // for real files of method version 1, 2, 3

  // Stays true after disarm, so operations are still counted and the arm file is no longer looked
  // for.
  bool armed = false;
  fault_plan plan;
  tally counts;
  std::filesystem::path arm_file;
  std::filesystem::path report_file;
  std::function<void()> fault_hook;
};

// Built on the first call, so it is ready even when another file's static constructor installs the
// shim, as the preload object does.
shim_state& state() {
  static shim_state* s = new shim_state();  // never destroyed: connections may outlive static destructors
  return *s;
}

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<shim_file*>(f)->real; }

// The caller holds the mutex, which is not recursive. The first_fault line comes last because
// read_report takes it as the sign that the report is whole.
void write_report_locked(shim_state& s) {
  if (s.report_file.empty()) return;
  std::ofstream out(s.report_file, std::ios::trunc);
  out << "writes " << s.counts.writes << "\nsyncs " << s.counts.syncs << "\nreads " << s.counts.reads
      << "\nfaults " << s.counts.faults << "\nfirst_fault " << s.counts.first_fault << "\n";
}

void arm_locked(shim_state& s, const fault_plan& plan) {
  s.armed = true;
  s.plan = plan;
  // Counting starts afresh, so a plan's number is relative to the moment of arming, not to the
  // start of the process.
  s.counts = tally{};
}

// While a test waits to arm this process from outside, each write or sync
// looks for the file that says how.
void check_arm_file(shim_state& s) {
  if (s.armed || s.arm_file.empty()) return;
  std::ifstream in(s.arm_file);
  if (!in) return;
  std::string text;
  std::getline(in, text);
  // Text that is no plan leaves the shim unarmed, and the next operation looks again.
  if (auto plan = parse_plan(text)) arm_locked(s, *plan);
}

enum class io { write, sync, read };

// True when this write, sync or read is to fail; counts it either way.
bool fault_now(io what, const char* name) {
  shim_state& s = state();
  // The hook is copied out here and called after the lock is released, so that it can call arm,
  // disarm or current without deadlocking on the same mutex.
  std::function<void()> hook;
  {
    std::lock_guard lock(s.mutex);
    // Reads look for the arm file as well. The operation that finds a valid plan is itself counted
    // under it, so "write:1" can fail the very write that discovered the file.
    check_arm_file(s);
    if (!s.armed) return false;
    uint64_t n = 0;
    bool planned_kind = false;
    if (what == io::read) {
      // This is a prefix match: "board.db" also takes in "board.db-wal". Reads of other files are
      // not even counted, and an empty only_file matches every name.
      if (std::strncmp(name, s.plan.only_file.c_str(), s.plan.only_file.size()) != 0) return false;
      n = ++s.counts.reads;
      planned_kind = s.plan.kind == fault_kind::read_error;
    } else if (what == io::sync) {
      n = ++s.counts.syncs;
      planned_kind = s.plan.kind == fault_kind::sync_error;
    } else {
      n = ++s.counts.writes;
      planned_kind = s.plan.kind == fault_kind::disk_full || s.plan.kind == fault_kind::write_error;
    }
    // Position 0 means count only; "count" plans and disarm both rely on it.
    if (!planned_kind || s.plan.at == 0) return false;
    // With at = 3, operation 3 fails and 4 succeeds; when sticky, 4 and all later ones of that
    // kind fail too.
    if (n != s.plan.at && !(s.plan.sticky && n > s.plan.at)) return false;
    // Only the first fault since arming is described, for instance "write 12 board.db-wal", and
    // only that one fires the hook.
    if (s.counts.faults++ == 0) {
      const char* verb = what == io::read ? "read " : what == io::sync ? "sync " : "write ";
      s.counts.first_fault = std::string(verb) + std::to_string(n) + " " + name;
      hook = s.fault_hook;
    }
    // Writing the report at each fault leaves a tally behind even if the process is later killed
    // and never reaches its exit code.
    write_report_locked(s);
  }
  // Runs on the thread doing the I/O, inside SQLite's call and before SQLite learns of the error.
  if (hook) hook();
  return true;
}

// Takes the lock anew, because fault_now has released it by the time shim_write asks. disarm
// leaves the kind alone, so a hook that disarms does not change which error is returned.
fault_kind planned_kind() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  return s.plan.kind;
}

// ---- file methods -----------------------------------------------------------

int shim_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  // Null methods mean the real file is not open, so there is nothing to close.
  int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int shim_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  // On a planned fault the real file is not asked and buffer is left as it was.
  if (fault_now(io::read, reinterpret_cast<shim_file*>(f)->name)) return SQLITE_IOERR_READ;
  return real_of(f)->pMethods->xRead(real_of(f), buffer, amount, offset);
}
int shim_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  // A failed write puts no bytes in the real file. Both write kinds share one counter and differ
  // only in the code SQLite gets.
  if (fault_now(io::write, reinterpret_cast<shim_file*>(f)->name))
    return planned_kind() == fault_kind::disk_full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return real_of(f)->pMethods->xWrite(real_of(f), buffer, amount, offset);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); }
int shim_sync(sqlite3_file* f, int flags) {
  // The real sync is skipped, so earlier writes have reached the file but were not forced to disk
  // by this call.
  if (fault_now(io::sync, reinterpret_cast<shim_file*>(f)->name)) return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); }
// Counts a lock call while armed; locks never fail.
void count_lock() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  if (s.armed) ++s.counts.locks;
}

int shim_lock(sqlite3_file* f, int level) {
  // Counted before the real call, so an attempt that comes back busy counts as well.
  count_lock();
  return real_of(f)->pMethods->xLock(real_of(f), level);
}
int shim_unlock(sqlite3_file* f, int level) {
  count_lock();
  return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved_lock(sqlite3_file* f, int* out) {
  return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
  return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_device_characteristics(sqlite3_file* f) {
  return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  // SQLite both takes and releases shared-memory locks through this method, so each direction adds
  // one.
  count_lock();
  return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  // Pages SQLite maps this way are read straight from memory, so they neither count as reads nor
  // can be made to fail.
  return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

// SQLite looks at iVersion to decide which methods it may call. A single version 3 table would
// make it call shared-memory or mapping methods that an older real file lacks, so each version
// gets its own table, and the slots above it stay null.
void fill_io_methods(sqlite3_io_methods (&methods)[3]) {
  for (int version = 1; version <= 3; ++version) {
    sqlite3_io_methods& m = methods[version - 1];
    m.iVersion = version;
    m.xClose = shim_close;
    m.xRead = shim_read;
    m.xWrite = shim_write;
    m.xTruncate = shim_truncate;
    m.xSync = shim_sync;
    m.xFileSize = shim_file_size;
    m.xLock = shim_lock;
    m.xUnlock = shim_unlock;
    m.xCheckReservedLock = shim_check_reserved_lock;
    m.xFileControl = shim_file_control;
    m.xSectorSize = shim_sector_size;
    m.xDeviceCharacteristics = shim_device_characteristics;
    if (version >= 2) {
      m.xShmMap = shim_shm_map;
      m.xShmLock = shim_shm_lock;
      m.xShmBarrier = shim_shm_barrier;
      m.xShmUnmap = shim_shm_unmap;
    }
    if (version >= 3) {
      m.xFetch = shim_fetch;
      m.xUnfetch = shim_unfetch;
    }
  }
}

// ---- the VFS ------------------------------------------------------------------

int shim_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* s = static_cast<shim_state*>(vfs->pAppData);
  auto* file = reinterpret_cast<shim_file*>(f);
  // Stays null unless the real open sets its own methods, so SQLite does not call shim_close on a
  // file that never opened.
  file->base.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + header_room);
  std::memset(file->name, 0, sizeof file->name);
  const char* base_name = name ? std::strrchr(name, '/') : nullptr;
  // "/data/board.db-wal" is kept as "board.db-wal", and a file without a name as "(temporary)".
  // Copying one byte less than the zeroed array keeps the terminator, so longer names are cut to
  // 63 characters.
  std::strncpy(file->name, base_name ? base_name + 1 : (name ? name : "(temporary)"), sizeof file->name - 1);
  // The name pointer is passed on unchanged because SQLite stores URI parameters behind the name,
  // where a copy would lose them.
  int rc = s->real_vfs->xOpen(s->real_vfs, name, file->real, flags, out_flags);
  // SQLite calls xClose only on a file whose pMethods is set.
  if (file->real->pMethods) {
    int version = file->real->pMethods->iVersion;
    // Clamps the version to the tables there are: 0 uses the first, and 4 or more uses the third.
    file->base.pMethods = &s->io_methods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  }
  return rc;
}


// The real methods must be given their own VFS, not the shim's, since they may read its pAppData.
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<shim_state*>(vfs->pAppData)->real_vfs; }
int shim_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int shim_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int shim_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* shim_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void shim_dl_error(sqlite3_vfs* vfs, int size, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), size, out); }
void (*shim_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void shim_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int shim_randomness(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out);
}
int shim_sleep(sqlite3_vfs* vfs, int microseconds) { return real_vfs(vfs)->xSleep(real_vfs(vfs), microseconds); }
int shim_current_time(sqlite3_vfs* vfs, double* out) {
  return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out);
}
int shim_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError ? real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out) : 0;
}
int shim_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), out);
}

}  // namespace

void install() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  // A second run would find the shim itself as the default VFS and make it forward to itself
  // without end.
  if (s.installed) return;
  // This registers the built-in VFSes, so the lookup on the next line has a default to find.
  sqlite3_initialize();
  s.real_vfs = sqlite3_vfs_find(nullptr);
  sqlite3_vfs& v = s.vfs;
  // Version 2 of the interface: the default unix VFS has it, and the shim
  // needs nothing of the system-call overrides of version 3.
  v.iVersion = 2;
  // SQLite allocates this many bytes per file, which must hold the header and the real file
  // together.
  v.szOsFile = static_cast<int>(header_room) + s.real_vfs->szOsFile;
  v.mxPathname = s.real_vfs->mxPathname;
  v.zName = "korvane-fault";
  v.pAppData = &s;
  v.xOpen = shim_open;
  v.xDelete = shim_delete;
  v.xAccess = shim_access;
  v.xFullPathname = shim_full_pathname;
  v.xDlOpen = shim_dl_open;
  v.xDlError = shim_dl_error;
  v.xDlSym = shim_dl_sym;
  v.xDlClose = shim_dl_close;
  v.xRandomness = shim_randomness;
  v.xSleep = shim_sleep;
  v.xCurrentTime = shim_current_time;
  v.xGetLastError = shim_get_last_error;
  v.xCurrentTimeInt64 = shim_current_time_int64;
  fill_io_methods(s.io_methods);
  // The 1 makes the shim the default for connections that name no VFS. Everything above must be
  // filled in first, as another thread may open a file as soon as this returns.
  sqlite3_vfs_register(&v, 1);
  s.installed = true;
}

void arm(const fault_plan& plan) {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  arm_locked(s, plan);
}

void on_first_fault(std::function<void()> hook) {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  // Replaces any earlier hook, and an empty function removes it. Arming resets the fault count, so
  // the hook can fire once for each arming.
  s.fault_hook = std::move(hook);
}

// Stops faults but not counting: the tally goes on from where it was, and with only_file cleared,
// reads of every file are counted from here on.
void disarm() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  s.plan.at = 0;
  s.plan.sticky = false;
  s.plan.only_file.clear();
}

tally current() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  return s.counts;
}

// Accepts "count" or KIND:N, with "+" for sticky and, for reads, "@" and a file name prefix at the
// end. "read:3+@board.db" gives read_error, at 3, sticky, only_file "board.db".
std::optional<fault_plan> parse_plan(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text == "count") return fault_plan{fault_kind::disk_full, 0, false};
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kind = text.substr(0, colon), number = text.substr(colon + 1);
  fault_plan plan;
  if (kind == "full")
    plan.kind = fault_kind::disk_full;
  else if (kind == "write")
    plan.kind = fault_kind::write_error;
  else if (kind == "sync")
    plan.kind = fault_kind::sync_error;
  else if (kind == "read")
    plan.kind = fault_kind::read_error;
  else
    return std::nullopt;
  // Only reads can name a file. In "sync:2@x" the "@x" stays in the number, and the check for
  // leftover characters below rejects the plan.
  if (auto at = number.find('@'); plan.kind == fault_kind::read_error && at != std::string_view::npos) {
    plan.only_file = std::string(number.substr(at + 1));
    number = number.substr(0, at);
    if (plan.only_file.empty()) return std::nullopt;
  }
  if (!number.empty() && number.back() == '+') {
    plan.sticky = true;
    number.remove_suffix(1);
  }
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), plan.at);
  // The whole rest must be a positive number that fits: "", "12x" and an overflowing value are
  // refused, and so is 0, which would silently mean count only.
  if (error != std::errc() || end != number.data() + number.size() || plan.at == 0) return std::nullopt;
  return plan;
}

// Writes the form parse_plan reads back, with "+" before "@" because the parser cuts off the file
// name first. Any plan at position 0 becomes "count", whatever its kind.
std::string describe(const fault_plan& plan) {
  if (plan.at == 0) return "count";
  const char* kind = plan.kind == fault_kind::disk_full     ? "full"
                     : plan.kind == fault_kind::write_error ? "write"
                     : plan.kind == fault_kind::sync_error  ? "sync"
                                                            : "read";
  return std::string(kind) + ":" + std::to_string(plan.at) + (plan.sticky ? "+" : "") +
         (plan.only_file.empty() ? "" : "@" + plan.only_file);
}

void arm_when_file_appears(const std::filesystem::path& file) {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  // Has no effect once the shim is armed, since check_arm_file then returns at once.
  s.arm_file = file;
}

void report_to(const std::filesystem::path& file) {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  // Nothing is written yet; the file appears at the first fault or when write_report is called.
  s.report_file = file;
}

void write_report() {
  shim_state& s = state();
  std::lock_guard lock(s.mutex);
  write_report_locked(s);
}

std::optional<tally> read_report(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  tally t;
  std::string word;
  bool complete = false;
  while (in >> word) {
    if (word == "writes") {
      in >> t.writes;
    } else if (word == "syncs") {
      in >> t.syncs;
    } else if (word == "reads") {
      in >> t.reads;
    } else if (word == "faults") {
      in >> t.faults;
    } else if (word == "first_fault") {
      // The description holds spaces and is empty when nothing failed, so the rest of the line is
      // taken whole and the separating space dropped.
      std::getline(in, t.first_fault);
      if (!t.first_fault.empty() && t.first_fault[0] == ' ') t.first_fault.erase(0, 1);
      complete = true;
    }
  }
  // A report caught halfway through being rewritten lacks its last line and gives nullopt, so a
  // caller can simply try again.
  if (!complete) return std::nullopt;
  return t;
}

}  // namespace korvane::fault_vfs
