/*
 * Builds a small directory tree with matching database rows, and detects changes in its guarded
 * parts by comparing snapshots. The constructor prepares the database, calls Rebuild, and keeps
 * one snapshot as the reference for the object's lifetime. GuardedIntact takes a new snapshot and
 * compares the two, so it must run before Rebuild, which would wipe out the evidence below the
 * home directory.
 */
#include "fuzz/fuzz_tree.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/db_master.h"
#include "fuzz/fuzz_check.h"
#include "platform/file_system.h"
#include "platform/instance.h"
#include "schema/schema.h"
#include "store/home_directory.h"

namespace strova {
namespace {

// Run in order: the deletes come first so that repeated rebuilds do not pile up rows. The first
// number of an authority row is a folder id, so (2, 7, 'X') puts "X" on Secret.
const char* const kRows[] = {
    "DELETE FROM CB_UserAuthority",
    "DELETE FROM CB_Folder",
    "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (1, '\\\\')",
    "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (2, '\\\\Secret')",
    "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (3, '\\\\ReadOnly')",
    "INSERT INTO CB_Folder (K_FolderID, FolderPath) VALUES (4, '\\\\Team')",
    "INSERT INTO CB_UserAuthority VALUES (1, 7, 'W')",
    "INSERT INTO CB_UserAuthority VALUES (2, 7, 'X')",
    "INSERT INTO CB_UserAuthority VALUES (3, 7, 'R')",
    "INSERT INTO CB_UserAuthority VALUES (4, 7, 'D')",
};

}  // namespace

FuzzTree::FuzzTree() {
  FUZZ_CHECK(!m_tree.path().empty());
  m_tree.MakeDir("instance");
  InitInstanceDirectory(m_tree.path() + "/instance");
  {
    // The tables must exist before Rebuild fills them; the block ends this database object before
    // Rebuild makes its own.
    CDBMaster db;
    FUZZ_CHECK(CreateSchema(&db));
  }
  // Made only here: Rebuild leaves this folder alone, so a change in it shows in every later
  // GuardedIntact.
  m_tree.MakeDir("outside/inner");
  m_tree.WriteFile("outside/secret.txt", "outside");
  m_strHome = m_tree.path() + "/home/";
  Rebuild();
  m_Built = Guarded();
  SetHomeFileSystem(NewPosixFileSystem(m_strHome));
}

void FuzzTree::Rebuild() {
  std::error_code ec;
  // remove_all deletes links themselves, not what they point to, so the outside folder survives.
  std::filesystem::remove_all(m_tree.path() + "/home", ec);
  m_tree.MakeDir("home/Team/Docs/Old");
  m_tree.MakeDir("home/Secret/Deep");
  m_tree.MakeDir("home/ReadOnly/Sub");
  m_tree.WriteFile("home/report.txt", "0123456789");
  m_tree.WriteFile("home/Team/Docs/Plan.TXT", "plan");
  m_tree.WriteFile("home/Team/notes.txt", "notes");
  m_tree.WriteFile("home/Secret/plan.txt", "secret plan");
  m_tree.WriteFile("home/ReadOnly/fixed.txt", "fixed");
  m_tree.WriteFile("home/ReadOnly/Sub/deeper.txt", "deeper");
  m_tree.Symlink(m_tree.path() + "/outside", "home/link");
  m_tree.Symlink(m_tree.path() + "/outside/secret.txt", "home/Team/out.txt");
  m_tree.Symlink("../../outside", "home/ReadOnly/up");
  CDBMaster db;
  for (const char* sql : kRows) FUZZ_CHECK(db.ExecuteSQL(sql));
}

std::map<std::string, std::string> FuzzTree::Guarded() const {
  std::map<std::string, std::string> entries;
  const std::filesystem::path base(m_tree.path());
  for (const char* top : {"outside", "home/Secret", "home/ReadOnly"}) {
    std::error_code ec;
    // A vanished top folder is recorded as "<missing>"; opening the iterator then sets ec and the
    // loop is skipped.
    entries[top] = std::filesystem::is_directory(base / top, ec) ? "<dir>" : "<missing>";
    for (auto it = std::filesystem::recursive_directory_iterator(base / top, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::string rel = std::filesystem::relative(it->path(), base).string();
      // Links are tested first because is_directory follows them. The iterator does not descend
      // into linked folders, so a link contributes just its target text.
      if (it->is_symlink()) {
        entries[rel] = "<link:" + std::filesystem::read_symlink(it->path()).string() + ">";
      } else if (it->is_directory()) {
        entries[rel] = "<dir>";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        entries[rel] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
  }
  return entries;
}

bool FuzzTree::GuardedIntact() const {
  std::map<std::string, std::string> now = Guarded();
  if (now == m_Built) return true;
  // This pass names new and altered entries, the next one lost entries; a renamed file shows up in
  // both.
  for (const auto& [path, content] : now) {
    auto it = m_Built.find(path);
    if (it == m_Built.end() || it->second != content) std::fprintf(stderr, "changed: %s\n", path.c_str());
  }
  for (const auto& [path, content] : m_Built) {
    if (now.count(path) == 0) std::fprintf(stderr, "gone: %s\n", path.c_str());
  }
  return false;
}

}  // namespace strova
