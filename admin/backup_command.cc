// `strova2-admin backup FILE`: a consistent copy of the embedded database,
// taken with SQLite's online backup while the service runs, and a copy of the
// registry file beside it as FILE.reg. Each copy is written under a temporary
// name, synced and renamed into place, mode 0600 (both hold secrets: the
// members' passwords, the cipher key).
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "admin/admin_command.h"
#include "admin/admin_db.h"
#include "db/db_master.h"
#include "platform/registry_file.h"

namespace strova {
namespace {

// How long the backup waits for a writer's lock before it gives up.
constexpr int kBusyTimeoutMs = 10000;

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// A file being written under a temporary name beside its final one; removed
// unless Commit renamed it into place.
class PendingFile {
 public:
  explicit PendingFile(const std::string& final_path) : final_(final_path), temp_(final_path + ".XXXXXX") {
    fd_ = mkstemp(temp_.data());  // mode 0600
    if (fd_ < 0) temp_.clear();
  }
  ~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& temp_path() const { return temp_; }

  // Syncs the content, renames it into place and syncs the directory.
  bool Commit(std::string* error) {
    if (fsync(fd_) != 0 || rename(temp_.c_str(), final_.c_str()) != 0) {
      *error = final_ + ": " + std::strerror(errno);
      return false;
    }
    temp_.clear();
    std::string dir = std::filesystem::path(final_).parent_path().string();
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
    return true;
  }

 private:
  std::string final_;
  std::string temp_;
  int fd_ = -1;
};

std::string SqliteMessage(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// Copies the database `source` into `target` in one backup step, so that the
// copy is the database as it was when the step's read began; writers in WAL
// mode go on meanwhile.
bool BackUpDatabase(const std::string& source, const std::string& target, std::string* error) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqliteHandle from(raw);
  if (rc != SQLITE_OK) {
    *error = SqliteMessage(raw, source);
    return false;
  }
  sqlite3_busy_timeout(from.get(), kBusyTimeoutMs);
  PendingFile file(target);
  if (!file.ok()) {
    *error = target + ": " + std::strerror(errno);
    return false;
  }
  raw = nullptr;
  rc = sqlite3_open_v2(file.temp_path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqliteHandle to(raw);
  if (rc != SQLITE_OK) {
    *error = SqliteMessage(raw, target);
    return false;
  }
  sqlite3_busy_timeout(to.get(), kBusyTimeoutMs);
  sqlite3_backup* backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
  if (backup == nullptr) {
    *error = SqliteMessage(to.get(), target);
    return false;
  }
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    *error = std::string("the backup of ") + source + " failed: " + sqlite3_errstr(rc);
    return false;
  }
  // A copy left in WAL mode would keep its last pages in a -wal file beside it.
  if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = SqliteMessage(to.get(), target);
    return false;
  }
  to.reset();
  return file.Commit(error);
}

bool CopyFile(const std::string& source, const std::string& target, std::string* error) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = source + ": " + std::strerror(errno);
    return false;
  }
  PendingFile file(target);
  bool ok = file.ok();
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(file.fd(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  if (!ok) *error = target + ": " + std::strerror(errno);
  close(in);
  return ok && file.Commit(error);
}

int RunBackup(const std::string& target) {
  CDBMaster db;
  if (db.db_type() != DBTYPE_SQLITE && db.db_type() != DBTYPE_MSSQLCE) {
    const char* name = db.db_type() == DBTYPE_UNKNOWN ? "MSSQL" : DBTypeName(db.db_type());
    return AdminFail(std::string("the instance's database is ") + name +
                     ", not the embedded SQLite file: back it up with the database's own tools "
                     "(pg_dump for POSTGRESQL)");
  }
  const std::string source = EmbeddedDatabaseFile(db.connection_string());
  if (source.empty()) return AdminFail("the connection string names no database file");
  std::string error;
  if (!BackUpDatabase(source, target, &error)) return AdminFail(error);
  const std::string registry = ProcessRegistryFile().path();
  if (!CopyFile(registry, target + ".reg", &error)) return AdminFail(error);
  std::printf("Database %s backed up to %s\nRegistry file %s copied to %s.reg\n", source.c_str(),
              target.c_str(), registry.c_str(), target.c_str());
  return 0;
}

}  // namespace

void AddBackupCommand(CLI::App* app, AdminAction* action) {
  auto path = std::make_shared<std::string>();
  CLI::App* backup = app->add_subcommand(
      "backup", "Copy the embedded database (while the service runs) and the registry file");
  backup->add_option("FILE", *path, "The database copy; the registry file goes to FILE.reg")->required();
  backup->callback([path, action] { *action = [path] { return RunBackup(*path); }; });
}

}  // namespace strova
