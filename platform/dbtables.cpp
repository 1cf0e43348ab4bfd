/*
 * Opens SQLite tables named through a directory alias registry and gives record-at-a-time access:
 * search by primary key, a walk in key order, and an edit buffer written back by Post. Table::Impl
 * holds one connection, its prepared load and find statements, the current row copied out of
 * SQLite and the walk's rowids; each statement is reset once its row is copied. Reads are bounded
 * by a thread-local deadline that DbDeadline sets and the wrapped VFS's sleep obeys. WriteWait
 * lengthens the busy timeout for a write and counts it in local_writes. FindKey keeps earlier
 * answers, which that count and the file's change stamp invalidate.
 */
#include "platform/dbtables.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/changestamp.h"
#include "platform/registry.h"

// Journal mode: an opened table is switched to the write-ahead log, in which
// a writer never blocks a reader (the -wal and -shm files beside the table
// belong to it). Each statement is its own transaction and is reset as soon
// as its row is copied, so no lock outlives a call. What a lock still holds
// up is bounded: a read waits at most kReadWaitMs, then fails with the
// engine's message; a write, which only the tools make, waits longer.
//
// The busy timeout does not bound every wait. A reader that finds the log's
// reader marks locked (another program in the middle of a recovery, or one
// holding them) retries inside SQLite, sleeping longer each time, for about
// 10 s before it fails with SQLITE_PROTOCOL; no busy handler, interrupt or
// progress handler is called meanwhile, only the VFS's xSleep. So tables
// are opened through a VFS of our own, the default one with xSleep wrapped:
// under a DbDeadline it never sleeps past the deadline, and once that has
// passed it returns at once, so SQLite's retries run out in microseconds
// and the statement fails.

namespace platform {

DbError::DbError(const std::string& message) : std::runtime_error(message) {}
DbError::~DbError() = default;

namespace {

// Busy timeouts in ms: kReadWaitMs stays set on each connection, and kWriteWaitMs applies only
// while a WriteWait lives.
constexpr int kReadWaitMs = 100;
constexpr int kWriteWaitMs = 10000;
// A table's cached key answers are emptied all at once when they reach this many.
constexpr std::size_t kKeyHitsMax = 256;

// Counts the writes this process makes to any table, which its own key
// searches must see at once (another process's are told by change stamps).
std::atomic<std::uint64_t> local_writes{0};

// The deadline of this thread's table operations (DbDeadline).
struct Deadline {
  // max() means no deadline is set, and sleeps then pass to the default VFS unchanged.
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::time_point::max();
  long long ms = 0;     // as set, for the message
  bool passed = false;  // a sleep found it passed
};
thread_local Deadline deadline;

// Cuts each sleep to what is left of the deadline: a 50000 µs sleep with 20 ms left sleeps 20000
// µs. Once nothing is left it returns at once and marks passed, which FailEngine reads to word a
// lock failure.
int SleepWithinDeadline(sqlite3_vfs* vfs, int microseconds) {
  auto* base = static_cast<sqlite3_vfs*>(vfs->pAppData);
  if (deadline.at != std::chrono::steady_clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline.at - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      deadline.passed = true;
      return 0;
    }
    if (left.count() < microseconds) microseconds = static_cast<int>(left.count());
  }
  return base->xSleep(base, microseconds);
}

// The default VFS with SleepWithinDeadline; every other method is the
// default's own, called with the default VFS.
sqlite3_vfs* BaseVfs(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

// Built and registered once per process, not as the default, so only tables opened here use it. It
// gives nullptr when the default VFS has no sleep or registration fails, and sqlite3_open_v2 then
// uses the default VFS. The struct is static because SQLite keeps its pointer after registration.
const char* DeadlineVfs() {
  static sqlite3_vfs vfs;
  static const char* name = []() -> const char* {
    sqlite3_initialize();
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base || !base->xSleep) return nullptr;
    // Version 2 at most: the system-call overrides of version 3 are test
    // hooks of the default VFS and stay its own.
    vfs.iVersion = std::min(base->iVersion, 2);
    vfs.szOsFile = base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "halvorine-deadline";
    // pAppData carries the default VFS to SleepWithinDeadline and each forwarding lambda.
    vfs.pAppData = base;
    vfs.xOpen = [](sqlite3_vfs* v, const char* n, sqlite3_file* f, int fl, int* out) {
      return BaseVfs(v)->xOpen(BaseVfs(v), n, f, fl, out);
    };
    vfs.xDelete = [](sqlite3_vfs* v, const char* n, int sync) { return BaseVfs(v)->xDelete(BaseVfs(v), n, sync); };
    vfs.xAccess = [](sqlite3_vfs* v, const char* n, int fl, int* out) {
      return BaseVfs(v)->xAccess(BaseVfs(v), n, fl, out);
    };
    vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
      return BaseVfs(v)->xFullPathname(BaseVfs(v), n, size, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs* v, const char* n) { return BaseVfs(v)->xDlOpen(BaseVfs(v), n); };
    vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) { BaseVfs(v)->xDlError(BaseVfs(v), size, out); };
    vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* n) { return BaseVfs(v)->xDlSym(BaseVfs(v), h, n); };
    vfs.xDlClose = [](sqlite3_vfs* v, void* h) { BaseVfs(v)->xDlClose(BaseVfs(v), h); };
    vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) {
      return BaseVfs(v)->xRandomness(BaseVfs(v), size, out);
    };
    vfs.xSleep = SleepWithinDeadline;
    vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return BaseVfs(v)->xCurrentTime(BaseVfs(v), out); };
    vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
      // A default VFS without xGetLastError reads as error code 0.
      return BaseVfs(v)->xGetLastError ? BaseVfs(v)->xGetLastError(BaseVfs(v), size, out) : 0;
    };
    if (vfs.iVersion >= 2)
      vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
        return BaseVfs(v)->xCurrentTimeInt64(BaseVfs(v), out);
      };
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? vfs.zName : nullptr;
  }();
  return name;
}

// The longer wait for the span of one write.
class WriteWait {
 public:
  explicit WriteWait(sqlite3* db) : db_(db) {
    // Counted before the write, so a key answer cached earlier is dropped even when the write then
    // fails.
    local_writes.fetch_add(1);
    sqlite3_busy_timeout(db_, kWriteWaitMs);
  }
  // Back to the read timeout at scope end, including when the write throws.
  ~WriteWait() { sqlite3_busy_timeout(db_, kReadWaitMs); }
  WriteWait(const WriteWait&) = delete;
  WriteWait& operator=(const WriteWait&) = delete;

 private:
  sqlite3* db_;
};

using ascii::SameText;

bool IsDirectory(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  // An empty dir gives the bare name.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Wraps an identifier in double quotes and doubles any quote inside: a"b becomes "a""b", so the
// whole name reaches SQL as one identifier.
std::string QuoteName(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Alias registry: one "NAME=DIRECTORY" line per alias.
struct AliasEntry {
  std::string name, directory;
};

// A missing file reads as no aliases. The name ends at the first '=', so a directory may contain
// '='; lines with no '=' or an empty name are skipped.
std::vector<AliasEntry> ReadAliases(const std::string& file) {
  std::vector<AliasEntry> entries;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) continue;
    entries.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return entries;
}

// The first entry whose name matches in ASCII case folding wins.
const AliasEntry* FindAlias(const std::vector<AliasEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (SameText(e.name, name)) return &e;
  return nullptr;
}

// Writes until every byte is out, retrying an interrupted write; a failed or zero-length write
// gives false.
bool WriteWhole(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

class FileLock {
 public:
  // The lock file is created if absent with mode 0600, and an interrupted flock is retried.
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor drops the flock, so the lock lasts exactly the object's scope.
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A prepared statement that is reset whenever it goes out of use.
class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Any statement prepared earlier is finalized first, so one object can be prepared again.
  int Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }
  void Finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* s) : s_(s) {}
  // Resetting ends the statement's read, so it holds no lock between calls; clearing the bindings
  // drops the copies made under SQLITE_TRANSIENT.
  ~ResetOnExit() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* s_;
};

struct Value {
  // Holds SQLite's fundamental type code; only the member that code names holds the value.
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // text or blob
};

struct Column {
  std::string name;
  int pk = 0;  // position in the primary key, 1-based; 0 when not a key field
};

}  // namespace

// Nested deadlines only tighten: inside an outer one of 100 ms, a new one of 10 s leaves the
// earlier time in place.
DbDeadline::DbDeadline(std::chrono::milliseconds wait)
    : saved_at_(deadline.at), saved_ms_(deadline.ms), saved_passed_(deadline.passed) {
  auto at = std::chrono::steady_clock::now() + wait;
  if (at < deadline.at) {
    deadline.at = at;
    deadline.ms = wait.count();
  }
}

DbDeadline::~DbDeadline() {
  // Restores all three fields, passed included, so an inner deadline that passed does not mark the
  // outer one.
  deadline.at = saved_at_;
  deadline.ms = saved_ms_;
  deadline.passed = saved_passed_;
}

std::size_t BlobReader::Read(void* buffer, std::size_t count) {
  // Copies up to count bytes from the current position; once the bytes are used up it returns 0.
  std::size_t n = std::min(count, bytes_.size() - pos_);
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

int DbiInit() { return sqlite3_initialize() == SQLITE_OK ? 0 : 1; }

// The library needs no shutdown, and other tables of the process may still
// be open.
void DbiExit() {}

std::string AliasRegistryFile() { return RegistryRoot() + "/aliases"; }

// Re-reads the registry file on each call without the lock; DbDeadline plays no part here.
bool LookupAlias(std::string_view name, std::string& directory) {
  auto entries = ReadAliases(AliasRegistryFile());
  const AliasEntry* e = FindAlias(entries, name);
  if (!e) return false;
  directory = e->directory;
  return true;
}

// Gives kDbiAliasFailed for a bad name, bad parameters or an I/O failure, and kDbiAliasExists when
// the name is taken in ASCII case folding.
int DbiAddAlias(std::string_view name, std::string_view params) {
  constexpr std::string_view kPath = "PATH:";
  if (name.empty() || name.find_first_of("=\r\n") != std::string_view::npos) return kDbiAliasFailed;
  // params must begin with "PATH:" in any case and name something after it: "path:/srv/data" gives
  // the directory "/srv/data".
  if (params.size() <= kPath.size() || !SameText(params.substr(0, kPath.size()), kPath)) return kDbiAliasFailed;
  std::string_view directory = params.substr(kPath.size());
  if (directory.find_first_of("\r\n") != std::string_view::npos || directory.find('\0') != std::string_view::npos)
    return kDbiAliasFailed;

  std::string root = RegistryRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // Serializes adders across processes, so the read-modify-write below cannot lose another
  // program's alias.
  FileLock lock(root + "/aliases.lock");
  if (!lock.Held()) return kDbiAliasFailed;

  std::string file = AliasRegistryFile();
  // Read again under the lock, so a name added meanwhile is seen.
  auto entries = ReadAliases(file);
  if (FindAlias(entries, name)) return kDbiAliasExists;
  entries.push_back({std::string(name), std::string(directory)});

  std::string text;
  for (const auto& e : entries) text += e.name + "=" + e.directory + "\n";
  // One temporary file per process id, synced before the rename, so the registry is replaced whole
  // or not at all.
  std::string temp = file + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kDbiAliasFailed;
  bool ok = WriteWhole(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kDbiAliasFailed;
  }
  return kDbiOk;
}

// ---------------------------------------------------------------------------

struct Table::Impl {
  enum class Mode { kBrowse, kEdit, kInsert };

  // file is the path of the opened .db; alias and name are set before Open.
  std::string alias, name, file;
  sqlite3* db = nullptr;
  std::vector<Column> columns;
  std::vector<int> key;  // field positions in key order
  Statement find, load;
  std::string select_list;  // rowid, then every field

  bool has_row = false;
  std::int64_t rowid = 0;
  std::vector<Value> row;
  bool eof = true;
  std::vector<std::int64_t> walk;  // rowids in key order, taken by First
  std::size_t walk_pos = 0;
  Mode mode = Mode::kBrowse;
  // One flag per column, set by SetValue; Post writes only the flagged fields.
  std::vector<bool> changed;

  // Answers of key searches, good while the file's change stamp and the
  // process's writes stay as they were when they were found.
  struct KeyHit {
    bool found = false;
    std::int64_t rowid = 0;
    std::vector<Value> row;
  };
  std::unordered_map<std::string, KeyHit> key_hits;
  std::string hit_key;  // the search's key text, in a block kept between searches
  // The change stamp and local write count under which the cached answers were found.
  std::uint64_t hits_stamp = 0;
  std::uint64_t hits_writes = 0;

  [[noreturn]] void Fail(const std::string& message) const { throw DbError(name + ": " + message); }
  [[noreturn]] void FailEngine() const {
    std::string message = db ? sqlite3_errmsg(db) : "engine error";
    // Masks the extended result code down to its primary code, so extended busy and locked codes
    // match below.
    const int code = db ? sqlite3_errcode(db) & 0xFF : SQLITE_ERROR;
    // The longer message appears only when a sleep found the deadline passed; a plain busy timeout
    // keeps the engine's text.
    if (deadline.passed && (code == SQLITE_BUSY || code == SQLITE_PROTOCOL || code == SQLITE_LOCKED))
      Fail("no answer within " + std::to_string(deadline.ms) + " ms: another program holds a lock on the table (" +
           message + ")");
    Fail(message);
  }

  void CheckOpen() const {
    if (!db) Fail("Cannot perform this operation on a closed table");
  }
  void CheckField(int field) const {
    CheckOpen();
    if (field < 0 || static_cast<std::size_t>(field) >= columns.size())
      Fail("No field at position " + std::to_string(field));
  }
  void CheckEditing() const {
    CheckOpen();
    if (mode == Mode::kBrowse) Fail("Table is not in edit or insert mode");
  }

  std::string OrderBy() const {
    std::string order;
    // Key fields in key order, compared byte by byte, then rowid to settle ties; with no key the
    // walk is in rowid order. A key (b, a) gives "b" COLLATE BINARY, "a" COLLATE BINARY, rowid.
    for (int k : key) order += QuoteName(columns[static_cast<std::size_t>(k)].name) + " COLLATE BINARY, ";
    return order + "rowid";
  }

  // Copies the row of a stepped statement (rowid first) into the buffer.
  void TakeRow(sqlite3_stmt* s) {
    rowid = sqlite3_column_int64(s, 0);
    row.assign(columns.size(), Value{});
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Column 0 is the rowid, so field i is result column i + 1.
      int c = static_cast<int>(i) + 1;
      Value& v = row[i];
      v.type = sqlite3_column_type(s, c);
      switch (v.type) {
        case SQLITE_INTEGER: v.integer = sqlite3_column_int64(s, c); break;
        case SQLITE_FLOAT: v.real = sqlite3_column_double(s, c); break;
        case SQLITE_TEXT: {
          const unsigned char* t = sqlite3_column_text(s, c);
          v.bytes.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
          break;
        }
        case SQLITE_BLOB: {
          const void* b = sqlite3_column_blob(s, c);
          int n = sqlite3_column_bytes(s, c);
          // A zero-length blob comes back as a null pointer and stays empty.
          if (b && n > 0) v.bytes.assign(static_cast<const char*>(b), static_cast<std::size_t>(n));
          break;
        }
        default: break;
      }
    }
    has_row = true;
  }

  // Loads a record by rowid; false when it is gone.
  bool LoadRow(std::int64_t id) {
    sqlite3_stmt* s = load.get();
    // Reset on every exit, including a throw from FailEngine.
    ResetOnExit reset(s);
    sqlite3_bind_int64(s, 1, id);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      TakeRow(s);
      return true;
    }
    if (rc != SQLITE_DONE) FailEngine();
    return false;
  }

  void TakeWalk() {
    // Takes a snapshot of the rowids; records added afterwards are not walked until the walk is
    // taken again.
    walk.clear();
    walk_pos = 0;
    Statement st;
    if (st.Prepare(db, "SELECT rowid FROM " + QuoteName(name) + " ORDER BY " + OrderBy()) != SQLITE_OK) FailEngine();
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) walk.push_back(sqlite3_column_int64(st.get(), 0));
    if (rc != SQLITE_DONE) FailEngine();
  }

  // Moves to the first record of the walk from walk_pos on that still exists.
  bool LoadFromWalk() {
    // Rowids deleted since the snapshot are skipped.
    for (; walk_pos < walk.size(); ++walk_pos)
      if (LoadRow(walk[walk_pos])) return true;
    return false;
  }

  void LeaveEditing(Table& t) {
    // Moving away from an edit or insert writes the pending changes, so a search or a move never
    // discards them.
    if (mode != Mode::kBrowse) t.Post();
  }

  const Value& FieldValue(int field) const {
    CheckField(field);
    static const Value kNull;
    // With no current record outside insert mode, each field reads as one shared null value: "" as
    // text and 0 as an integer.
    if (!has_row && mode != Mode::kInsert) return kNull;
    return row[static_cast<std::size_t>(field)];
  }

  void SetValue(int field, Value v) {
    CheckEditing();
    CheckField(field);
    row[static_cast<std::size_t>(field)] = std::move(v);
    changed[static_cast<std::size_t>(field)] = true;
  }

  void Bind(sqlite3_stmt* s, int index, const Value& v) {
    switch (v.type) {
      case SQLITE_INTEGER: sqlite3_bind_int64(s, index, v.integer); break;
      case SQLITE_FLOAT: sqlite3_bind_double(s, index, v.real); break;
      case SQLITE_TEXT:
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the row buffer may change after
        // binding.
        sqlite3_bind_text(s, index, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
        break;
      case SQLITE_BLOB:
        sqlite3_bind_blob(s, index, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
        break;
      default: sqlite3_bind_null(s, index); break;
    }
  }

  void CloseDb() {
    // The statements are finalized before the close, so sqlite3_close_v2 closes at once instead of
    // waiting for them.
    find.Finalize();
    load.Finalize();
    if (db) sqlite3_close_v2(db);
    db = nullptr;
    columns.clear();
    key.clear();
    row.clear();
    changed.clear();
    walk.clear();
    key_hits.clear();
    has_row = false;
    eof = true;
    mode = Mode::kBrowse;
  }
};

Table::Table() : impl_(std::make_unique<Impl>()) {}
Table::~Table() { impl_->CloseDb(); }

void Table::SetDatabaseName(std::string alias) { impl_->alias = std::move(alias); }
void Table::SetTableName(std::string name) { impl_->name = std::move(name); }
const std::string& Table::FileName() const { return impl_->file; }
bool Table::Active() const { return impl_->db != nullptr; }

void Table::Open() {
  Impl& m = *impl_;
  // Opening an open table does nothing.
  if (m.db) return;
  // Letters, digits and underscore only, because the name builds a file name and is quoted into
  // SQL.
  if (m.name.empty() || !std::all_of(m.name.begin(), m.name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      }))
    throw DbError("Invalid table name: " + m.name);
  std::string directory;
  if (m.alias.empty()) m.Fail("No database name is set");
  if (!LookupAlias(m.alias, directory)) m.Fail("Alias " + m.alias + " is not registered");
  if (!IsDirectory(directory)) m.Fail("Directory not found: " + directory + " (alias " + m.alias + ")");
  std::string file = JoinPath(directory, m.name + ".db");
  if (!IsFile(file)) m.Fail("Table file not found: " + file);

  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE, opening never makes a new table file.
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, DeadlineVfs());
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    m.Fail(msg + " (" + file + ")");
  }
  m.db = db;
  m.file = file;
  // The read wait stays the connection's timeout; WriteWait raises it only around writes.
  sqlite3_busy_timeout(db, kReadWaitMs);
  // A table that cannot switch now (read-only, or busy) works in its own
  // mode; the next open tries again.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  try {
    {
      Statement info;
      if (info.Prepare(db, "PRAGMA table_info(" + QuoteName(m.name) + ")") != SQLITE_OK) m.FailEngine();
      while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        // In table_info's rows, column 1 is the field name and column 5 its place in the primary
        // key, 0 outside it.
        const unsigned char* n = sqlite3_column_text(info.get(), 1);
        m.columns.push_back({n ? reinterpret_cast<const char*>(n) : "", sqlite3_column_int(info.get(), 5)});
      }
      if (rc != SQLITE_DONE) m.FailEngine();
    }
    if (m.columns.empty()) {
      // Let the engine say what is wrong ("no such table: ...").
      Statement probe;
      if (probe.Prepare(db, "SELECT * FROM " + QuoteName(m.name)) != SQLITE_OK) m.Fail(std::string(sqlite3_errmsg(db)) + " (" + file + ")");
      m.Fail("no such table: " + m.name + " (" + file + ")");
    }
    std::vector<std::pair<int, int>> keyed;
    for (std::size_t i = 0; i < m.columns.size(); ++i)
      if (m.columns[i].pk > 0) keyed.push_back({m.columns[i].pk, static_cast<int>(i)});
    // Sorting by key position puts the fields in the key's order, whatever their column order.
    std::sort(keyed.begin(), keyed.end());
    for (auto& k : keyed) m.key.push_back(k.second);

    m.select_list = "SELECT rowid";
    for (const auto& c : m.columns) m.select_list += ", " + QuoteName(c.name);
    m.select_list += " FROM " + QuoteName(m.name);
    if (m.load.Prepare(db, m.select_list + " WHERE rowid = ?1") != SQLITE_OK) m.FailEngine();
    // A table without a primary key gets no find statement, and FindKey refuses it.
    if (!m.key.empty()) {
      std::string where;
      for (std::size_t i = 0; i < m.key.size(); ++i) {
        if (i) where += " AND ";
        where += QuoteName(m.columns[static_cast<std::size_t>(m.key[i])].name) + " = ?" + std::to_string(i + 1) +
                 " COLLATE BINARY";
      }
      // Each key value is compared byte by byte; LIMIT 1 because one record is taken.
      if (m.find.Prepare(db, m.select_list + " WHERE " + where + " LIMIT 1") != SQLITE_OK) m.FailEngine();
    }
    m.changed.assign(m.columns.size(), false);
    // Opening leaves the first record in key order current, or Eof true for an empty table.
    First();
  } catch (...) {
    // Any failure after the connection opened closes it again, so Active stays false.
    m.CloseDb();
    throw;
  }
}

void Table::Close() { impl_->CloseDb(); }

int Table::FieldIndex(std::string_view name) const {
  const Impl& m = *impl_;
  m.CheckOpen();
  for (std::size_t i = 0; i < m.columns.size(); ++i)
    if (SameText(m.columns[i].name, name)) return static_cast<int>(i);
  // Fail throws, so nothing is returned past the loop.
  m.Fail("Field '" + std::string(name) + "' not found");
}

bool Table::FindKey(std::initializer_list<std::string_view> values) {
  Impl& m = *impl_;
  m.CheckOpen();
  if (m.key.empty()) m.Fail("The table has no primary key");
  // Exactly one value per key field is required.
  if (values.size() != m.key.size())
    m.Fail("The key has " + std::to_string(m.key.size()) + " fields; " + std::to_string(values.size()) +
           " values were given");
  m.LeaveEditing(*this);
  // Outside a transaction a search is answered from the earlier answer while
  // nothing has changed the file since.
  std::string& hit_key = m.hit_key;
  hit_key.clear();
  // A stamp of 0, given inside a transaction or by ChangeStamp, bypasses the cache, since a
  // transaction's uncommitted changes do not show in the stamp.
  const std::uint64_t stamp = sqlite3_get_autocommit(m.db) ? ChangeStamp(m.file) : 0;
  if (stamp != 0) {
    const std::uint64_t writes = local_writes.load();
    // A new stamp from another process, or any write by this one, empties the whole cache.
    if (stamp != m.hits_stamp || writes != m.hits_writes) {
      m.key_hits.clear();
      m.hits_stamp = stamp;
      m.hits_writes = writes;
    }
    // Each value becomes its length, a colon and its bytes, so ("AB","C") gives "2:AB1:C" and
    // ("A","BC") gives "1:A2:BC", never the same key.
    for (std::string_view v : values) {
      char digits[24];
      hit_key.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v.size()).ptr - digits));
      hit_key.append(1, ':').append(v);
    }
    auto hit = m.key_hits.find(hit_key);
    if (hit != m.key_hits.end()) {
      // A cached miss leaves the old rowid and Eof as they were, as an engine miss does.
      if (!hit->second.found) {
        m.has_row = false;
        return false;
      }
      m.rowid = hit->second.rowid;
      // The row is copied out of the cache, so editing the current record does not touch the
      // cached answer.
      m.row = hit->second.row;
      m.has_row = true;
      m.eof = false;
      return true;
    }
  }
  sqlite3_stmt* s = m.find.get();
  ResetOnExit reset(s);
  int i = 1;
  // Values bind as text, compared byte by byte under the find statement's COLLATE BINARY.
  for (std::string_view v : values) sqlite3_bind_text(s, i++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) m.FailEngine();
  const bool found = rc == SQLITE_ROW;
  if (found) {
    m.TakeRow(s);
    m.eof = false;
  } else {
    m.has_row = false;
  }
  if (stamp != 0) {
    // At kKeyHitsMax entries the whole cache is emptied instead of trimmed.
    if (m.key_hits.size() >= kKeyHitsMax) m.key_hits.clear();
    m.key_hits.emplace(hit_key, Impl::KeyHit{found, m.rowid, found ? m.row : std::vector<Value>{}});
  }
  return found;
}

void Table::First() {
  Impl& m = *impl_;
  m.CheckOpen();
  m.LeaveEditing(*this);
  // A fresh walk each time, so First sees records that anyone added since.
  m.TakeWalk();
  m.has_row = false;
  m.eof = !m.LoadFromWalk();
}

void Table::Next() {
  Impl& m = *impl_;
  m.CheckOpen();
  m.LeaveEditing(*this);
  // With no current record, Next only sets Eof.
  if (!m.has_row) {
    m.eof = true;
    return;
  }
  // After a key search or a post the walk may not hold the current record.
  if (m.walk_pos >= m.walk.size() || m.walk[m.walk_pos] != m.rowid) {
    m.TakeWalk();
    auto it = std::find(m.walk.begin(), m.walk.end(), m.rowid);
    // A current record missing from the new walk gives the walk's end, so the step below reaches
    // Eof.
    m.walk_pos = static_cast<std::size_t>(it - m.walk.begin());
  }
  std::int64_t current = m.rowid;
  ++m.walk_pos;
  if (!m.LoadFromWalk()) {
    m.eof = true;  // stays on the last record
    // The last record is reloaded so its values are fresh; if it was deleted meanwhile, there is
    // no current record.
    if (!m.LoadRow(current)) m.has_row = false;
  }
}

bool Table::Eof() const {
  impl_->CheckOpen();
  return impl_->eof;
}

int Table::RecordCount() {
  Impl& m = *impl_;
  m.CheckOpen();
  Statement st;
  // Counts afresh on each call.
  if (st.Prepare(m.db, "SELECT count(*) FROM " + QuoteName(m.name)) != SQLITE_OK) m.FailEngine();
  if (sqlite3_step(st.get()) != SQLITE_ROW) m.FailEngine();
  return sqlite3_column_int(st.get(), 0);
}

std::string Table::AsString(int field) const {
  const Value& v = impl_->FieldValue(field);
  switch (v.type) {
    case SQLITE_INTEGER: return std::to_string(v.integer);
    case SQLITE_FLOAT: {
      char buf[32];
      // %.15g keeps fifteen significant digits: 0.1 reads "0.1" and 1e20 reads "1e+20".
      std::snprintf(buf, sizeof buf, "%.15g", v.real);
      return buf;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: return v.bytes;
    default: return "";
  }
}

std::int32_t Table::AsInteger(int field) const {
  const Impl& m = *impl_;
  const Value& v = m.FieldValue(field);
  std::int64_t n = 0;
  bool ok = true;
  switch (v.type) {
    case SQLITE_NULL: return 0;
    case SQLITE_INTEGER: n = v.integer; break;
    case SQLITE_FLOAT:
      // A float counts only when finite, whole and below 1e18 in size: 3.0 gives 3, and 3.5 fails.
      ok = std::isfinite(v.real) && v.real == std::trunc(v.real) && std::fabs(v.real) < 1e18;
      if (ok) n = static_cast<std::int64_t>(v.real);
      break;
    default: {
      const char* b = v.bytes.data();
      const char* e = b + v.bytes.size();
      auto r = std::from_chars(b, e, n);
      // Text must be a whole decimal number with nothing around it: "12" gives 12, while "12 " and
      // "" fail.
      ok = !v.bytes.empty() && r.ec == std::errc() && r.ptr == e;
      break;
    }
  }
  // The low 32 bits, so a hash stored as unsigned reads as its signed pattern.
  if (!ok || n < INT32_MIN || n > static_cast<std::int64_t>(UINT32_MAX))
    m.Fail("'" + AsString(field) + "' is not a valid integer value for field " +
           m.columns[static_cast<std::size_t>(field)].name);
  // 4294967295 passes the range check and reads as -1; 4294967296 fails.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

BlobReader Table::OpenBlob(int field) const {
  const Value& v = impl_->FieldValue(field);
  // Numbers are read as their AsString text, and null gives an empty reader.
  if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) return BlobReader(v.bytes);
  if (v.type == SQLITE_NULL) return BlobReader();
  return BlobReader(AsString(field));
}

void Table::Edit() {
  Impl& m = *impl_;
  m.CheckOpen();
  // Calling Edit while editing keeps the changes made so far.
  if (m.mode == Impl::Mode::kEdit) return;
  if (m.mode == Impl::Mode::kInsert) m.Fail("Table is in insert mode");
  if (!m.has_row) m.Fail("No current record");
  m.mode = Impl::Mode::kEdit;
  m.changed.assign(m.columns.size(), false);
}

void Table::Insert() {
  Impl& m = *impl_;
  m.CheckOpen();
  // A pending edit is posted before the insert buffer, all nulls, replaces the row.
  m.LeaveEditing(*this);
  m.mode = Impl::Mode::kInsert;
  m.row.assign(m.columns.size(), Value{});
  m.changed.assign(m.columns.size(), false);
}

void Table::Cancel() {
  Impl& m = *impl_;
  m.CheckOpen();
  Impl::Mode was = m.mode;
  m.mode = Impl::Mode::kBrowse;
  m.changed.assign(m.columns.size(), false);
  if (was == Impl::Mode::kBrowse) return;
  // After a cancelled insert, the record current before it comes back.
  if (m.has_row && !m.LoadRow(m.rowid)) m.has_row = false;  // back to the stored values
}

void Table::SetString(int field, std::string_view value) {
  Value v;
  v.type = SQLITE_TEXT;
  v.bytes.assign(value.data(), value.size());
  impl_->SetValue(field, std::move(v));
}

void Table::SetBlob(int field, std::string_view bytes) {
  Value v;
  v.type = SQLITE_BLOB;
  v.bytes.assign(bytes.data(), bytes.size());
  impl_->SetValue(field, std::move(v));
}

void Table::Post() {
  Impl& m = *impl_;
  m.CheckEditing();
  // Raises the busy wait and counts the write before anything is written.
  WriteWait wait(m.db);
  std::vector<std::size_t> fields;
  for (std::size_t i = 0; i < m.columns.size(); ++i)
    if (m.changed[i]) fields.push_back(i);

  if (m.mode == Impl::Mode::kEdit) {
    // An edit with no changed field writes nothing but still reloads the record below.
    if (!fields.empty()) {
      std::string sql = "UPDATE " + QuoteName(m.name) + " SET ";
      for (std::size_t i = 0; i < fields.size(); ++i)
        sql += (i ? ", " : "") + QuoteName(m.columns[fields[i]].name) + " = ?" + std::to_string(i + 1);
      sql += " WHERE rowid = ?" + std::to_string(fields.size() + 1);
      Statement st;
      if (st.Prepare(m.db, sql) != SQLITE_OK) m.FailEngine();
      for (std::size_t i = 0; i < fields.size(); ++i) m.Bind(st.get(), static_cast<int>(i) + 1, m.row[fields[i]]);
      sqlite3_bind_int64(st.get(), static_cast<int>(fields.size()) + 1, m.rowid);
      if (sqlite3_step(st.get()) != SQLITE_DONE) m.FailEngine();
      // No row changed for the rowid means another program deleted the record after it was read.
      if (sqlite3_changes(m.db) == 0) m.Fail("The record was deleted by another program");
    }
  } else {
    std::string sql = "INSERT INTO " + QuoteName(m.name);
    if (fields.empty()) {
      // With no field set, the table's defaults fill the new record.
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        names += (i ? ", " : "") + QuoteName(m.columns[fields[i]].name);
        marks += (i ? ", ?" : "?") + std::to_string(i + 1);
      }
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    Statement st;
    if (st.Prepare(m.db, sql) != SQLITE_OK) m.FailEngine();
    for (std::size_t i = 0; i < fields.size(); ++i) m.Bind(st.get(), static_cast<int>(i) + 1, m.row[fields[i]]);
    if (sqlite3_step(st.get()) != SQLITE_DONE) m.FailEngine();
    m.rowid = sqlite3_last_insert_rowid(m.db);
  }
  // Reached only when the write succeeded; after a throw the buffer stays in edit or insert mode,
  // ready for another Post or a Cancel.
  m.mode = Impl::Mode::kBrowse;
  m.changed.assign(m.columns.size(), false);
  m.eof = false;
  // Reloading shows the stored values, including defaults and any value the engine converted.
  if (!m.LoadRow(m.rowid)) m.has_row = false;
}

void Table::Flush() {
  Impl& m = *impl_;
  m.CheckOpen();
  // Skipped inside a transaction; PASSIVE copies the log into the table without waiting on readers
  // or writers.
  if (InTransaction()) return;
  if (sqlite3_exec(m.db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr) != SQLITE_OK) m.FailEngine();
}

void Table::StartTransaction() {
  Impl& m = *impl_;
  m.CheckOpen();
  if (InTransaction()) m.Fail("A transaction is already open");
  m.LeaveEditing(*this);
  {
    // Taking the write lock waits for another writer as long as a post does.
    WriteWait wait(m.db);
    // IMMEDIATE takes the write lock now, so a conflict shows here and not at the first post.
    if (sqlite3_exec(m.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) m.FailEngine();
  }
  // Writes to a file that was deleted or replaced under the open table
  // would reach nobody.
  int moved = 0;
  if (sqlite3_file_control(m.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
    sqlite3_exec(m.db, "ROLLBACK", nullptr, nullptr, nullptr);
    m.Fail("The table file " + m.file + " was removed or replaced since the table was opened");
  }
}

void Table::Commit() {
  Impl& m = *impl_;
  m.CheckOpen();
  if (!InTransaction()) m.Fail("No transaction is open");
  m.LeaveEditing(*this);
  // Counted before COMMIT so that no answer cached earlier survives, even if COMMIT fails.
  local_writes.fetch_add(1);
  if (sqlite3_exec(m.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) m.FailEngine();
}

// Never throws, so it can run in cleanup: a failed reload only leaves no current record.
void Table::Rollback() noexcept {
  Impl& m = *impl_;
  if (!m.db) return;
  m.mode = Impl::Mode::kBrowse;
  m.changed.assign(m.columns.size(), false);
  // Counted so that no key answer cached earlier is reused.
  local_writes.fetch_add(1);
  // Rolls back only an open transaction; outside one, the call just drops the edit buffer and
  // reloads the record.
  if (!sqlite3_get_autocommit(m.db)) sqlite3_exec(m.db, "ROLLBACK", nullptr, nullptr, nullptr);
  try {
    if (m.has_row && !m.LoadRow(m.rowid)) m.has_row = false;  // back to the stored values
  } catch (...) {
    m.has_row = false;
  }
}

bool Table::InTransaction() const {
  return impl_->db != nullptr && !sqlite3_get_autocommit(impl_->db);
}

}  // namespace platform
