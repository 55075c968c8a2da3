// `strova2-admin init` creates an instance: ServerInfo.ini with logins
// allowed, the registry file with a random cipher key (never printed), the
// home directory and the database settings, an instance-local odbcinst.ini
// with the drivers' communication logs off, and the database with its schema.
// `strova2-admin db init` creates the schema in the configured database.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "admin/admin_command.h"
#include "admin/admin_db.h"
#include "admin/cipher_key_value.h"
#include "db/db_master.h"
#include "platform/instance.h"
#include "platform/owner_mode.h"
#include "platform/registry.h"
#include "platform/registry_file.h"
#include "schema/schema.h"

namespace strova {
namespace {

constexpr const char* kDatabaseKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database";

// The section names are what the Driver part of an ODBC connection string refers to, so renaming
// one breaks the strings that use it.
constexpr const char* kOdbcInst =
    "[PostgreSQL Unicode]\n"
    "Description=PostgreSQL ODBC driver (Unicode version)\n"
    "Driver=psqlodbcw.so\n"
    "Setup=libodbcpsqlS.so\n"
    "Debug=0\n"
    "CommLog=0\n"
    "\n"
    "[SQLite3]\n"
    "Description=SQLite3 ODBC Driver\n"
    "Driver=libsqlite3odbc.so\n"
    "Setup=libsqlite3odbc.so\n"
    "\n"
    "[FreeTDS]\n"
    "Description=TDS driver (Sybase/MS SQL)\n"
    "Driver=libtdsodbc.so\n"
    "Setup=libtdsS.so\n";

struct InitOptions {
  std::string home;
  std::string db_type = "SQLITE";
  std::string connection_string;
  bool connection_string_stdin = false;
};

// Creates the file with `text` and exactly `mode`, whatever the umask. An
// existing file is the owner's and is left as it is.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the test for an existing file and its creation one step. open applies `mode` less
  // the umask's bits, so the mode is set once more on the descriptor.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST;
  bool ok = RestrictToOwner(fd, mode);
  // write may take only part of the text, so the loop goes on from `done`. A result of 0 counts as
  // failure, which keeps the loop from running forever, and an empty text skips it and leaves an
  // empty file.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write. Its own failure counts too, since a write error may only show up there.
  return close(fd) == 0 && ok;
}

// Serves both `init` and `db init`. It works on the configured database, so RunInit must have
// written the registry file before calling it.
int CreateDatabaseSchema() {
  CDBMaster db;
  if (db.db_type() == DBTYPE_ORACLE) {
    return AdminFail("no schema ships for ORACLE: create the suite's tables with its own tools");
  }
  if (!CreateSchema(&db)) return AdminFail("the schema could not be created (see the lines above)");
  // An unknown type is reported as MSSQL, in line with InsertReturningKey, which uses the MSSQL
  // form for it.
  std::printf("Schema created in the %s database.\n",
              db.db_type() == DBTYPE_UNKNOWN ? "MSSQL" : DBTypeName(db.db_type()));
  return 0;
}

int RunInit(const InitOptions& options) {
  const std::string dir = InstanceDirectory();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return AdminFail("cannot create the instance directory " + dir + ": " + ec.message());
  RegistryFile& registry = ProcessRegistryFile();
  if (std::filesystem::exists(registry.path())) {
    return AdminFail("the instance already has a registry file (" + registry.path() +
                     "); init does not replace it");
  }
  DBType type = DBTypeFromName(options.db_type.c_str());
  if (type == DBTYPE_UNKNOWN) return AdminFail("unknown database type " + options.db_type);
  std::string connection_string = options.connection_string;
  if (options.connection_string_stdin && !std::getline(std::cin, connection_string)) {
    return AdminFail("no connection string on stdin");
  }
  if (connection_string.empty()) {
    if (type != DBTYPE_SQLITE && type != DBTYPE_MSSQLCE) {
      return AdminFail("a connection string is needed for " + options.db_type);
    }
    connection_string = DefaultConnectionString();
  }
  std::string home = options.home.empty() ? InstancePath("files") : options.home;
  home = std::filesystem::absolute(home).string();
  std::string key_value;
  if (!DrawCipherKeyValue(SystemRandom, &key_value)) {
    return AdminFail("no random numbers for the cipher key");
  }

  if (!WriteNewFile(InstancePath("ServerInfo.ini"),
                    "[ServerInfo]\r\nUseStrova=1\r\nStrova2DataServerType=0\r\n"
                    "[GroupInfo]\r\nVersion=0\r\n",
                    0644) ||
      !WriteNewFile(InstancePath("odbcinst.ini"), kOdbcInst, 0644)) {
    return AdminFail("cannot write the settings files in " + dir);
  }
  std::string error;
  int32_t rc = registry.Update(
      [&](RegistryData* data) {
        data->SetValue(kServiceKeyFullPath, "Home Directory", kRegSz, RegistryStringData(home));
        data->SetValue(kServiceKeyFullPath, "CipherKeyValue", kRegSz, RegistryStringData(key_value));
        data->SetValue(kDatabaseKey, "SetDBType", kRegSz, RegistryStringData(DBTypeName(type)));
        data->SetValue(kDatabaseKey, "ConnectionString", kRegSz,
                       RegistryStringData(connection_string));
        return kRegistrySuccess;
      },
      &error);
  if (rc != kRegistrySuccess) return AdminFail("cannot write the registry file: " + error);
  std::filesystem::create_directories(home, ec);
  if (ec) return AdminFail("cannot create the home directory " + home + ": " + ec.message());
  // The embedded database holds the members' passwords: only the service's user may read
  // it. SQLite takes an empty file as a new database and gives its journal files its mode.
  if (type == DBTYPE_SQLITE || type == DBTYPE_MSSQLCE) {
    std::string file = EmbeddedDatabaseFile(connection_string);
    if (!file.empty() && !WriteNewFile(file, "", 0600)) {
      return AdminFail("cannot create the database file " + file + ": " + std::strerror(errno));
    }
  }
  if (CreateDatabaseSchema() != 0) return 1;
  std::printf("Instance created in %s\n  registry file: %s (holds the cipher key)\n"
              "  home directory: %s\n  database: %s\n",
              dir.c_str(), registry.path().c_str(), home.c_str(), DBTypeName(type));
  return 0;
}

}  // namespace

void AddInitCommand(CLI::App* app, AdminAction* action) {
  // The action keeps this object alive through its copy of the pointer, as RunInit reads the
  // options only after parsing is over.
  auto options = std::make_shared<InitOptions>();
  CLI::App* init = app->add_subcommand("init", "Create an instance: settings, cipher key, home directory, database");
  init->add_option("--home", options->home, "Home directory (default: files in the instance directory)");
  init->add_option("--db-type", options->db_type,
                   "SetDBType: SQLITE (default), POSTGRESQL, MSSQL, MSSQLCE, ORACLE");
  init->add_option("--connection-string", options->connection_string,
                   "ODBC connection string (default: the embedded BrelDB.db)");
  init->add_flag("--connection-string-stdin", options->connection_string_stdin,
                 "Read the connection string (it may hold a password) from stdin");
  init->callback([options, action] { *action = [options] { return RunInit(*options); }; });

  CLI::App* db = app->add_subcommand("db", "The configured database");
  db->require_subcommand(1);
  // A separate command from the top-level `init`: it writes no settings and goes straight to
  // CreateDatabaseSchema.
  CLI::App* db_init = db->add_subcommand("init", "Create the tables (existing ones are kept)");
  db_init->callback([action] { *action = [] { return CreateDatabaseSchema(); }; });
}

}  // namespace strova
