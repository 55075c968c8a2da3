/*
 * Runs several gets or puts over one session and folds their outcomes into one exit code and one
 * summary line. RunGetNames and RunPutNames choose between a single plain transfer, handed
 * straight to RunGet or RunPut, and a batch through GetInto or PutInto. A batch takes its names in
 * order and breaks wildcards and folders down, recursively for trees, until single files reach
 * GetFile or PutFile. Outcomes are recorded in a shared CBatch, and the bool handed back up
 * through the helpers says whether to go on: false unwinds the whole recursion, after which Finish
 * still reports.
 */
#include "client/file_batch.h"

#include <fnmatch.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "client/download.h"
#include "client/exit_codes.h"
#include "client/interrupt.h"
#include "client/remote_commands.h"
#include "client/size_text.h"
#include "client/upload.h"

namespace strova {
namespace {

namespace fs = std::filesystem;

// The running count of a batch and its first failure.
class CBatch {
 public:
  CBatch(CClientSession* session, const BatchOptions& options)
      : m_pSession(session), m_options(options) {}

  CClientSession* session() const { return m_pSession; }
  const BatchOptions& options() const { return m_options; }

  // Records one file's outcome; false when the batch must stop (the
  // connection lost, or Ctrl-C).
  bool Done(int rc, uint64_t bytes) {
    if (rc == kExitOk) {
      ++m_nFiles;
      m_nBytes += bytes;
      return true;
    }
    ++m_nFailed;
    // Only the first failure sets the exit code: outcomes 3, 0, 4 give 3, with one file and two
    // failures counted.
    if (m_nResult == kExitOk) m_nResult = rc;
    return rc != kExitConnection && !InterruptRequested();  // Ctrl-C stops the whole batch
  }
  // A failure that is not one file's (a folder that cannot be listed).
  bool Fail(int rc) { return Done(rc, 0); }

  // Also runs after a batch that stopped early, so the summary then covers what was done up to
  // that point. The result does not depend on whether the summary is printed.
  int Finish() const {
    if (m_options.summary) {
      std::fprintf(stderr, "strova2: %llu file%s, %s", static_cast<unsigned long long>(m_nFiles),
                   m_nFiles == 1 ? "" : "s", HumanSize(m_nBytes).c_str());
      if (m_nFailed > 0) {
        std::fprintf(stderr, ", %llu failed", static_cast<unsigned long long>(m_nFailed));
      }
      std::fprintf(stderr, "\n");
    }
    return m_nResult;
  }

 private:
  // Borrowed from the caller and used for every transfer in turn; the batch neither closes nor
  // frees it.
  CClientSession* m_pSession;
  BatchOptions m_options;
  uint64_t m_nFiles = 0;
  uint64_t m_nBytes = 0;
  uint64_t m_nFailed = 0;
  int m_nResult = kExitOk;
};

// "a" and "a/" both give "a/b" for the name "b". An empty folder gives plain "b", because "/b"
// would point at the root instead of the current folder.
std::string JoinRemote(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Keeps the slash: "a/b*.txt" gives "a/" and "/x" gives "/", which stays distinct from the empty
// result for a name in the current folder.
std::string RemoteFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Feeds only the summary's byte count, so a size that cannot be read counts as 0 and does not fail
// the file. The error_code overload keeps file_size from throwing.
uint64_t LocalSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// get of one remote file into the local folder `into`.
bool GetFile(CBatch* batch, const std::string& remote, const std::string& into) {
  const fs::path folder(into.empty() ? "." : into);
  // The folder is always part of the target, so a remote file named "-" becomes "./-" and is not
  // taken for standard output.
  const std::string target = (folder / RemoteBaseName(remote)).string();
  GetOptions o{remote, target, batch->options().resume, batch->options().progress};
  const int rc = RunGet(batch->session(), o);
  // RunGet returns only a code, so the size is taken from the finished local file. A resumed file
  // therefore counts whole, with the bytes an earlier run had fetched.
  return batch->Done(rc, rc == kExitOk ? LocalSize(target) : 0);
}

// A remote folder and everything in it into the local folder `into`, under
// the folder's own name.
bool GetTree(CBatch* batch, const std::string& remote, const std::string& into) {
  const fs::path local = fs::path(into.empty() ? "." : into) / RemoteBaseName(remote);
  std::error_code ec;
  // A folder that exists already is no error here, so a tree can be fetched again into the same
  // place.
  fs::create_directories(local, ec);
  if (ec) {
    return batch->Fail(
        ClientFail(kExitLocalFile, "cannot create " + local.string() + ": " + ec.message()));
  }
  // The listing is read to its end before the first transfer starts, as both use the same session.
  std::vector<ListingEntry> entries;
  if (!ReadRemoteEntries(batch->session(), remote, &entries)) {
    return batch->Fail(ClientFail(kExitRefused, "cannot list " + remote));
  }
  for (const ListingEntry& entry : entries) {
    const std::string path = JoinRemote(remote, entry.name);
    // Each level adds its own name: "a" into "out" makes out/a, and its subfolder b is then
    // fetched as "a/b" into "out/a".
    const bool go_on = entry.directory ? GetTree(batch, path, local.string())
                                       : GetFile(batch, path, local.string());
    if (!go_on) return false;
  }
  return true;
}

// One name of a get: a file, a folder (with -r), or a wildcard.
bool GetName(CBatch* batch, const std::string& name, const std::string& into) {
  // A plain name without -r needs no listing and costs no extra request.
  if (!HasWildcard(name) && !batch->options().recursive) return GetFile(batch, name, into);
  std::vector<ListingEntry> matches;
  const std::string folder = RemoteFolderOf(name);
  if (HasWildcard(name)) {
    std::vector<ListingEntry> entries;
    if (!ReadRemoteEntries(batch->session(), folder, &entries)) {
      const std::string shown = folder.empty() ? "." : folder;
      return batch->Fail(ClientFail(kExitRefused, "cannot list " + shown));
    }
    // Only the last component is a pattern; wildcards in the folder part are passed to the server
    // as they stand.
    const std::string pattern = RemoteBaseName(name);
    for (const ListingEntry& e : entries) {
      // Without FNM_PERIOD a leading dot is nothing special, so "*" also matches names such as
      // ".profile".
      if (fnmatch(pattern.c_str(), e.name.c_str(), FNM_CASEFOLD) == 0) matches.push_back(e);
    }
    if (matches.empty()) {
      return batch->Fail(ClientFail(kExitRefused, "no remote name matches " + name));
    }
  } else {
    ListingEntry entry;
    // A name that is not found is still tried as a file, so that RunGet reports the failure and
    // sets its code.
    if (!FindRemoteEntry(batch->session(), name, &entry)) return GetFile(batch, name, into);
    // The name as typed replaces the listed one, so that joining it to `folder` below gives back
    // the requested path: "pub/" and "Docs" make "pub/Docs".
    entry.name = RemoteBaseName(name);
    matches.push_back(entry);
  }
  for (const ListingEntry& e : matches) {
    const std::string path = JoinRemote(folder, e.name);
    bool go_on = true;
    if (!e.directory) {
      go_on = GetFile(batch, path, into);
    } else if (batch->options().recursive) {
      go_on = GetTree(batch, path, into);
    } else {
      // A skipped folder is only mentioned: it is not recorded in the batch, so it changes neither
      // the counts nor the exit code.
      std::fprintf(stderr, "strova2: %s is a folder (get -r takes folders)\n", path.c_str());
    }
    if (!go_on) return false;
  }
  return true;
}

// put of one local file into the remote folder `into`.
bool PutFile(CBatch* batch, const std::string& local, const std::string& into) {
  std::string remote = into;
  // "docs" becomes "docs/", while an empty `into` stays empty, since a lone slash would mean the
  // root.
  if (!remote.empty() && remote.back() != '/') remote += "/";
  PutOptions o{local, remote, false, batch->options().progress};
  const int rc = RunPut(batch->session(), o);
  return batch->Done(rc, rc == kExitOk ? LocalSize(local) : 0);
}

// A local folder and everything in it into the remote folder `into`, under
// the folder's own name; remote folders that are missing are made.
bool PutTree(CBatch* batch, const fs::path& local, const std::string& into) {
  const std::string remote = JoinRemote(into, fs::path(local).filename().string());
  CommandReply reply;
  // An existing folder refuses MKD; one that cannot be made fails its files.
  if (!batch->session()->command().Command("MKD " + remote, &reply)) {
    // Recorded as a lost connection, which makes Fail return false and ends the batch. A refusal
    // by the server does not come this way.
    return batch->Fail(ClientFail(kExitConnection, batch->session()->command().last_error()));
  }
  std::error_code ec;
  std::vector<fs::directory_entry> children;
  for (const fs::directory_entry& e : fs::directory_iterator(local, ec)) children.push_back(e);
  if (ec) {
    return batch->Fail(
        ClientFail(kExitLocalFile, "cannot read " + local.string() + ": " + ec.message()));
  }
  // directory_iterator promises no order. Sorting by path makes the upload order, and with it
  // which failure counts as the first, repeatable.
  std::sort(children.begin(), children.end());
  for (const fs::directory_entry& e : children) {
    // is_directory follows symbolic links, so a link to a folder is sent as a folder.
    const bool go_on = e.is_directory(ec) ? PutTree(batch, e.path(), remote)
                                          : PutFile(batch, e.path().string(), remote);
    if (!go_on) return false;
  }
  return true;
}

bool PutName(CBatch* batch, const std::string& name, const std::string& into) {
  std::error_code ec;
  if (fs::is_directory(name, ec)) {
    if (batch->options().recursive) {
      fs::path path(name);
      // A path ending in a slash has an empty filename(), from which PutTree would build a remote
      // path without the folder's own name.
      if (!path.has_filename()) path = path.parent_path();  // "dir/"
      return PutTree(batch, path, into);
    }
    std::fprintf(stderr, "strova2: %s is a folder (put -r takes folders)\n", name.c_str());
    return true;
  }
  return PutFile(batch, name, into);
}

// The local names of a put, wildcards expanded when asked.
std::vector<std::string> LocalNames(const std::vector<std::string>& names, bool expand) {
  if (!expand) return names;
  std::vector<std::string> out;
  for (const std::string& name : names) {
    glob_t found{};
    // With GLOB_NOCHECK a pattern that matches nothing comes back as itself, so it reaches RunPut
    // and is reported instead of vanishing from the batch.
    if (glob(name.c_str(), GLOB_NOCHECK, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) out.push_back(found.gl_pathv[i]);
    } else {
      out.push_back(name);
    }
    // The names were copied into `out` above, because this frees the strings of gl_pathv. `found`
    // starts zeroed, so the call also holds after a failed glob.
    globfree(&found);
  }
  return out;
}

}  // namespace

bool HasWildcard(const std::string& path) {
  return RemoteBaseName(path).find_first_of("*?[") != std::string::npos;
}

int GetInto(CClientSession* session, const std::vector<std::string>& remotes,
            const std::string& into, const BatchOptions& options) {
  std::error_code ec;
  // Checked before any transfer, so a mistyped folder costs nothing. An empty `into` stands for
  // the current directory and needs no check.
  if (!into.empty() && !fs::is_directory(into, ec)) {
    return ClientFail(kExitLocalFile, "not a local folder to get into: " + into);
  }
  CBatch batch(session, options);
  for (const std::string& name : remotes) {
    if (!GetName(&batch, name, into)) break;
  }
  return batch.Finish();
}

int PutInto(CClientSession* session, const std::vector<std::string>& locals,
            const std::string& into, const BatchOptions& options) {
  CBatch batch(session, options);
  for (const std::string& name : LocalNames(locals, options.expand_local)) {
    if (!PutName(&batch, name, into)) break;
  }
  return batch.Finish();
}

int RunGetNames(CClientSession* session, const std::vector<std::string>& names,
                const BatchOptions& options) {
  if (names.empty()) return ClientFail(kExitUsage, "get: no remote name");
  // "a.txt b.txt" fetches a.txt into the local file b.txt; "*.txt out", "a b out" and anything
  // with -r go on to the batch. Only names[0] is tested for wildcards, because names[1] is a local
  // target.
  if (names.size() <= 2 && !options.recursive && !HasWildcard(names[0])) {
    GetOptions o{names[0], names.size() == 2 ? names[1] : "", options.resume, options.progress};
    return RunGet(session, o);
  }
  if (names.size() == 1) return GetInto(session, names, "", options);
  return GetInto(session, {names.begin(), names.end() - 1}, names.back(), options);
}

int RunPutNames(CClientSession* session, const std::vector<std::string>& names,
                const BatchOptions& options) {
  if (names.empty()) return ClientFail(kExitUsage, "put: no local name");
  const std::string into = names.size() >= 2 ? names.back() : "";
  const std::vector<std::string> locals =
      names.size() >= 2 ? std::vector<std::string>(names.begin(), names.end() - 1) : names;
  std::error_code ec;
  // Wildcards count only when they are to be expanded; otherwise a local file really named "a*b"
  // is sent as a single file. Unlike in get, -r with one ordinary file still takes this path, so
  // the second name can be the remote file's name.
  if (locals.size() == 1 && !(options.expand_local && HasWildcard(locals[0])) &&
      !(options.recursive && fs::is_directory(locals[0], ec))) {
    return RunPut(session, {locals[0], into, false, options.progress});
  }
  return PutInto(session, locals, into, options);
}

}  // namespace strova
