/*
 * Exercises RegistryFile against real files in a temporary directory: reads, updates, caching,
 * failed writes and competing writers. Most tests seed registry.reg, or leave it missing, then
 * change it through SetDword, which runs a callback on the parsed data inside Update, and finally
 * compare the parsed values or the raw bytes on disk. Two subclasses of FileReplaceOps stand
 * between RegistryFile and the system calls. One refuses opens, so that a successful read proves
 * the cached copy was used; the other breaks a single step of a rewrite. An ops object is passed
 * by pointer and has to outlive the RegistryFile using it, so it is declared first.
 */
#include "platform/registry_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/registry_test_util.h"

namespace strova {
namespace {

constexpr const char* kService = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D";

// What the registry editor of a Windows deployment exports: UTF-16LE with a
// byte-order mark, CR LF, both roots, strings, numbers and byte lists.
const std::string kWindowsExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Database]\r\n"
    "\"SetDBType\"=\"MSSQL\"\r\n"
    "\"ConnectionString\"=\"Provider=SQLOLEDB;Data Source=db\\\\main;\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Services\\Server\\Brel_Strova2D]\r\n"
    "@=\"\"\r\n"
    "\"Serverport\"=dword:0000d70d\r\n"
    "\"Home Directory\"=\"D:\\\\Shared \\\"Files\\\"\"\r\n"
    "\"CipherKeyValue\"=\"12345\"\r\n"
    "\"Binary\"=hex:00,01,02,fe,ff\r\n"
    "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
    "\"Maximum user count\"=dword:0000008c\r\n"
    "\r\n"
    "[HKEY_CLASSES_ROOT\\AppID\\{6D5A2A4C-1D2B-4C5B-9C3B-0F8E1B2A3C4D}]\r\n"
    "@=\"Brel_Strova2D\"\r\n"
    "\"LocalService\"=\"Brel_Strova2D\"\r\n"
    "\r\n";

// gtest builds a new fixture object for each test. Nothing here creates registry.reg, so a test
// that does not write it starts with a missing file.
class RegistryFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("registry.reg"); }
  TempDir dir_;
};

// The result is that of Update as a whole: the callback itself reports success, so any other code
// comes from reading, locking or writing the file. It holds no gtest assertion, which lets forked
// children use it and report through their exit status.
int32_t SetDword(RegistryFile* file, const std::string& key, const std::string& name, uint32_t v) {
  return file->Update([&](RegistryData* data) {
    data->SetValue(key, name, kRegDword, RegistryDwordData(v));
    return kRegistrySuccess;
  });
}

// The names in the directory, sorted, each followed by a blank.
std::string Leftovers(const std::string& dir) {
  // directory_iterator gives no fixed order, so the names are sorted before they are joined.
  // Comparing one string then catches both a missing and an extra file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

TEST_F(RegistryFileTest, WindowsExportIsReadAndAValueWrittenBackKeepsTheRest) {
  WriteAll(Path(), Utf16File(kWindowsExport));
  RegistryFile file(Path());
  std::shared_ptr<const RegistryData> data;
  ASSERT_EQ(file.Read(&data), kRegistrySuccess);
  const RegistryValue* port = data->FindValue(kService, "serverport");
  ASSERT_NE(port, nullptr);
  // The export has dword:0000d70d, and 0xd70d is 55053. The lookup above spells the name
  // "serverport" while the file has "Serverport", so it also shows that case does not matter.
  EXPECT_EQ(port->data, RegistryDwordData(55053));
  EXPECT_EQ(RegistryDataText(data->FindValue(kService, "Home Directory")->data), "D:\\Shared \"Files\"");
  // The explicit length is needed because the data begins with a zero byte; without it the string
  // would be empty.
  EXPECT_EQ(data->FindValue(kService, "Binary")->data, std::string("\x00\x01\x02\xfe\xff", 5));
  EXPECT_EQ(data->FindValue(kService, "Expand")->type, kRegExpandSz);
  EXPECT_NE(data->FindValue("HKEY_CLASSES_ROOT\\AppID\\{6D5A2A4C-1D2B-4C5B-9C3B-0F8E1B2A3C4D}", "LocalService"),
            nullptr);

  ASSERT_EQ(SetDword(&file, kService, "Serverport", 55054), kRegistrySuccess);
  std::string expected = kWindowsExport;
  // 14 is the length of "dword:0000d70d", six characters and eight digits. 55054 is 0xd70e, so a
  // single digit differs between the old and the new file.
  expected.replace(expected.find("dword:0000d70d"), 14, "dword:0000d70e");
  EXPECT_EQ(ReadAll(Path()), Utf16File(expected));  // same encoding, every other byte kept
}

TEST_F(RegistryFileTest, KeepsTheEncodingAndHeaderItWasReadIn) {
  // The cases are REGEDIT4 without a mark, version 5 behind a UTF-8 mark, and REGEDIT4 in UTF-16.
  // Header and encoding vary separately, so neither can be derived from the other when the file is
  // written.
  struct Case {
    std::string bytes;
    std::string prefix;
  } cases[] = {
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=\"1\"\n", "REGEDIT4\n"},
      {"\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n", "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"},
      {Utf16File("REGEDIT4\n"), Utf16File("REGEDIT4\n")},
  };
  for (const Case& c : cases) {
    WriteAll(Path(), c.bytes);
    RegistryFile file(Path());
    // The key is in none of the inputs, so the update is a real change. Writing a value that is
    // already there would leave the file alone and prove nothing.
    ASSERT_EQ(SetDword(&file, "HKEY_LOCAL_MACHINE\\Y", "b", 2), kRegistrySuccess);
    EXPECT_EQ(ReadAll(Path()).substr(0, c.prefix.size()), c.prefix);
  }
}

TEST_F(RegistryFileTest, NewFileIsUtf8WithoutMarkAndPrivate) {
  RegistryFile file(Path());
  std::shared_ptr<const RegistryData> data;
  ASSERT_EQ(file.Read(&data), kRegistrySuccess);  // a missing file is an empty registry
  EXPECT_TRUE(data->keys.empty());
  EXPECT_FALSE(file.OthersMayRead());
  ASSERT_EQ(SetDword(&file, kService, "Serverport", 1), kRegistrySuccess);
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The header has 36 characters, and the 37th is a bare LF. A byte-order mark would shift the
  // text and a CR LF would put a CR in the last place, so both would fail here.
  EXPECT_EQ(ReadAll(Path()).substr(0, 37), "Windows Registry Editor Version 5.00\n");
  EXPECT_FALSE(file.OthersMayRead());
}

TEST_F(RegistryFileTest, RewriteKeepsTheMode) {
  WriteAll(Path(), "REGEDIT4\n");
  // Read permission for the group is enough for OthersMayRead to be true. The mode also differs
  // from the 0600 of a new file, so finding 0640 after the rewrite shows it was taken over from
  // the old file.
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  RegistryFile file(Path());
  EXPECT_TRUE(file.OthersMayRead());
  ASSERT_EQ(SetDword(&file, kService, "Serverport", 1), kRegistrySuccess);
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RegistryFileTest, ALinkToTheFileStaysALink) {
  const std::string real = dir_.File("real.reg");
  WriteAll(real, "REGEDIT4\n");
  ASSERT_EQ(symlink(real.c_str(), Path().c_str()), 0);
  RegistryFile file(Path());
  // A rename onto the link's own path would put a plain file in place of the link and leave
  // real.reg stale. Hence both checks below: the path is still a link, and the value has arrived
  // in its target.
  ASSERT_EQ(SetDword(&file, kService, "Serverport", 1), kRegistrySuccess);
  EXPECT_TRUE(std::filesystem::is_symlink(Path()));
  EXPECT_NE(ReadAll(real).find("\"Serverport\"=dword:00000001"), std::string::npos);
}

TEST_F(RegistryFileTest, EveryReadSeesTheFileAsItIsNow) {
  // Two objects on one path share no parsed copy, so the reader can learn of a write only from the
  // file.
  RegistryFile reader(Path());
  RegistryFile writer(Path());
  std::shared_ptr<const RegistryData> data;
  for (uint32_t i = 0; i < 20; ++i) {
    ASSERT_EQ(SetDword(&writer, kService, "Serverport", i), kRegistrySuccess);
    ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
    ASSERT_NE(data->FindValue(kService, "Serverport"), nullptr);
    EXPECT_EQ(data->FindValue(kService, "Serverport")->data, RegistryDwordData(i));
  }
  // An editor that changes the file in place is seen too.
  WriteAll(Path(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Edited]\n");
  ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
  EXPECT_TRUE(data->KeyExists("HKEY_LOCAL_MACHINE\\Edited"));
  EXPECT_FALSE(data->KeyExists(kService));
  // Even an edit in place that keeps the size, within the same clock tick.
  WriteAll(Path(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Edites]\n");
  ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
  // "Edited" and "Edites" have the same length, so the size cannot give the edit away.
  EXPECT_TRUE(data->KeyExists("HKEY_LOCAL_MACHINE\\Edites"));
  // An unchanged file gives the same parsed copy.
  std::shared_ptr<const RegistryData> again;
  ASSERT_EQ(reader.Read(&again), kRegistrySuccess);
  // Compares the pointers, not the contents: parsing the file a second time would give equal data
  // at another address and fail.
  EXPECT_EQ(again.get(), data.get());
}

// Refuses every open for reading with `error` while it is not 0.
class RefusingOpens : public FileReplaceOps {
 public:
  void Refuse(int error) { error_ = error; }
  // The error goes back to RegistryFile in place of a descriptor, and EACCES comes out of Read as
  // kRegistryAccessDenied. The result of Read therefore tells whether the file was opened. Refuse
  // may be called while a reader is in use and acts on its next open.
  int OpenForRead(const std::string& path, int* fd) override {
    return error_ != 0 ? error_ : FileReplaceOps::OpenForRead(path, fd);
  }

 private:
  int error_ = 0;
};

// With no settle time a reader trusts the file status even for a file written a moment ago. With
// the default, such a file is opened again, and the caching tests would depend on how fast they
// run.
constexpr std::chrono::nanoseconds kNoSettleTime{0};

TEST_F(RegistryFileTest, AnUnchangedFileIsNotOpenedAgain) {
  RegistryFile writer(Path());
  ASSERT_EQ(SetDword(&writer, kService, "Serverport", 1), kRegistrySuccess);
  RefusingOpens ops;
  // Only the reader gets the refusing ops. The writer keeps the default ones, so it can still
  // rewrite the file while the reader's opens fail.
  RegistryFile reader(Path(), &ops, kNoSettleTime);
  std::shared_ptr<const RegistryData> first, again;
  ASSERT_EQ(reader.Read(&first), kRegistrySuccess);
  ops.Refuse(EACCES);
  ASSERT_EQ(reader.Read(&again), kRegistrySuccess) << "the unchanged file was opened";
  EXPECT_EQ(again.get(), first.get());
  // A rewrite of the same size, perhaps within the same clock tick: the new
  // inode tells it.
  ASSERT_EQ(SetDword(&writer, kService, "Serverport", 2), kRegistrySuccess);
  EXPECT_EQ(reader.Read(&again), kRegistryAccessDenied) << "the rewritten file was not opened";
  ops.Refuse(0);
  ASSERT_EQ(reader.Read(&again), kRegistrySuccess);
  // The refused read must not leave the old copy marked as current: once opens work again, the
  // value is 2, not the cached 1.
  EXPECT_EQ(again->FindValue(kService, "Serverport")->data, RegistryDwordData(2));
}

TEST_F(RegistryFileTest, AFileChangedJustBeforeAReadIsOpenedAgain) {
  WriteAll(Path(), "REGEDIT4\n");
  RefusingOpens ops;
  // No settle time is given, so the default applies. The file was written just before the first
  // read, so that read's copy is not reused and the second one runs into the refused open.
  RegistryFile reader(Path(), &ops);
  std::shared_ptr<const RegistryData> data;
  ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
  ops.Refuse(EACCES);
  // An edit in place within the same clock tick would leave the status as it is.
  EXPECT_EQ(reader.Read(&data), kRegistryAccessDenied);
}

// The paths of the listed keys, each followed by a blank.
std::string ListedKeys(const RegistryData& data) {
  // Lists just the entries of data.keys. A parent that exists only through a key below it, such as
  // the root here, does not show up.
  std::string all;
  for (const RegistryKey& key : data.keys) all += key.path + " ";
  return all;
}

// With the status alone deciding, each kind of change is seen by the next read.
TEST_F(RegistryFileTest, EveryKindOfChangeShowsInTheStatus) {
  const auto replace = [this](const std::string& text) {
    ASSERT_EQ(ReplaceFileContents(Path(), text, 0600), 0);
  };
  const std::string before = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Before]\n";
  // An edit in place that keeps the size is left out on purpose: within one clock tick it can
  // leave the status unchanged, and the settle time, which is zero here, is what covers that case.
  struct Case {
    const char* what;
    bool exists_before;
    std::function<void()> change;
    const char* keys_after;
  } cases[] = {
      {"rewrite of the same size", true,
       [&] { replace("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Beside]\n"); }, "HKEY_LOCAL_MACHINE\\Beside "},
      {"rewrite of another size", true,
       [&] { replace("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Longer]\n\"a\"=\"1\"\n"); },
       "HKEY_LOCAL_MACHINE\\Longer "},
      {"edit in place of another size", true,
       [&] { WriteAll(Path(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Edited]\n"); }, "HKEY_LOCAL_MACHINE\\Edited "},
      {"removal", true, [&] { ASSERT_EQ(unlink(Path().c_str()), 0); }, ""},
      {"a file that appears", false, [&] { replace(before); }, "HKEY_LOCAL_MACHINE\\Before "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a file or removed it; remove accepts both. The reader is
    // also new in each round, so it has no copy from an earlier case.
    std::filesystem::remove(Path());
    if (c.exists_before) replace(before);
    RegistryFile reader(Path(), FileReplaceOps::Default(), kNoSettleTime);
    std::shared_ptr<const RegistryData> data;
    ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
    EXPECT_EQ(ListedKeys(*data), c.exists_before ? "HKEY_LOCAL_MACHINE\\Before " : "");
    // The change has to come after the first read, so that the reader already holds a copy, or the
    // knowledge that no file exists, which it must now give up.
    c.change();
    ASSERT_EQ(reader.Read(&data), kRegistrySuccess);
    EXPECT_EQ(ListedKeys(*data), c.keys_after);
  }
}

TEST_F(RegistryFileTest, UnreadableFileIsNeverRewritten) {
  const std::string garbage = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:zz\n";
  WriteAll(Path(), garbage);
  RegistryFile file(Path());
  std::shared_ptr<const RegistryData> data;
  std::string error;
  EXPECT_EQ(file.Read(&data, &error), kRegistryBadFile);
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  // Update has to read the file before changing it and stops at the same error. Taking the bad
  // file for an empty registry would replace everything in it with this one value.
  EXPECT_EQ(SetDword(&file, kService, "Serverport", 1), kRegistryBadFile);
  EXPECT_EQ(ReadAll(Path()), garbage);
}

TEST_F(RegistryFileTest, AnUnchangedRegistryIsNotRewritten) {
  // The two blank lines after the header are not what the writer produces, so even a rewrite with
  // equal data would alter the bytes and be noticed.
  const std::string text = "REGEDIT4\n\n\n[HKEY_LOCAL_MACHINE\\X]\n\"a\"=dword:00000001\n";
  WriteAll(Path(), text);
  RegistryFile file(Path());
  // "A" finds the existing "a", which already holds 1, so the data is the same after the callback.
  // The lock file listed below shows that Update takes its lock before it knows whether there is
  // anything to write.
  EXPECT_EQ(SetDword(&file, "HKEY_LOCAL_MACHINE\\X", "A", 1), kRegistrySuccess);
  EXPECT_EQ(ReadAll(Path()), text);  // not even brought into the written form
  EXPECT_EQ(Leftovers(dir_.path()), "registry.reg registry.reg.lock ");
}

TEST_F(RegistryFileTest, ARefusedChangeWritesNothing) {
  RegistryFile file(Path());
  EXPECT_EQ(file.Update([](RegistryData* data) {
              // The key is created first and the failure returned after it, so the test shows that
              // Update drops changes already made to the data and hands the callback's code to its
              // caller.
              data->CreateKey("HKEY_LOCAL_MACHINE\\X");
              return kRegistryFileNotFound;
            }),
            kRegistryFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

// Fails one step of the rewrite with an errno value.
class FailingOps : public FileReplaceOps {
 public:
  enum Step { kWrite, kSync, kRename };
  FailingOps(Step step, int error) : step_(step), error_(error) {}
  // Steps other than the chosen one go to the base class, so the rewrite really runs up to the
  // point of failure. Half the data reaches the temporary file first, which gives the cleanup a
  // partly written file to remove.
  int Write(int fd, std::string_view data) override {
    if (step_ != kWrite) return FileReplaceOps::Write(fd, data);
    FileReplaceOps::Write(fd, data.substr(0, data.size() / 2));  // the disk fills up half way
    return error_;
  }
  int Sync(int fd) override { return step_ == kSync ? error_ : FileReplaceOps::Sync(fd); }
  int Rename(const std::string& from, const std::string& to) override {
    return step_ == kRename ? error_ : FileReplaceOps::Rename(from, to);
  }

 private:
  Step step_;
  int error_;
};

TEST_F(RegistryFileTest, AFailedRewriteLeavesTheFileAsItWas) {
  struct Case {
    FailingOps::Step step;
    int error;
    int32_t code;
  } cases[] = {
      {FailingOps::kWrite, ENOSPC, kRegistryDiskFull},
      {FailingOps::kSync, EIO, kRegistryIoFailed},
      {FailingOps::kRename, EACCES, kRegistryAccessDenied},
  };
  WriteAll(Path(), Utf16File(kWindowsExport));
  const std::string before = ReadAll(Path());
  for (const Case& c : cases) {
    FailingOps ops(c.step, c.error);
    RegistryFile file(Path(), &ops);
    std::string error;
    EXPECT_EQ(file.Update(
                  [](RegistryData* data) {
                    data->SetValue(kService, "Serverport", kRegDword, RegistryDwordData(1));
                    return kRegistrySuccess;
                  },
                  &error),
              c.code);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadAll(Path()), before);
    // The lock file is meant to stay after an update; a third name would be the temporary file.
    EXPECT_EQ(Leftovers(dir_.path()), "registry.reg registry.reg.lock ") << "no temporary file is left";
    // Reads are not disturbed by the failed write.
    std::shared_ptr<const RegistryData> data;
    ASSERT_EQ(file.Read(&data), kRegistrySuccess);
    // The callback had set 1 before the write failed. Finding 55053 shows that the changed data
    // did not become the object's cached copy.
    EXPECT_EQ(data->FindValue(kService, "Serverport")->data, RegistryDwordData(55053));
  }
}

// Two processes that write different values to the same file at the same time
// lose neither: every write starts from the file as the other left it.
TEST_F(RegistryFileTest, ConcurrentWritersLoseNoValue) {
  constexpr int kWrites = 150;
  WriteAll(Path(), Utf16File(kWindowsExport));
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // Each child makes its own RegistryFile after the fork, so the two have nothing but the file
      // system to coordinate through.
      RegistryFile file(Path());
      for (int i = 0; i < kWrites; ++i) {
        std::string name = std::string(c == 0 ? "First " : "Second ") + std::to_string(i);
        // An assertion failing in a child would be recorded in the child's memory, where the
        // parent cannot see it, so the exit status carries the result. _exit also keeps the child
        // from running on into the rest of the test or flushing output buffers copied from the
        // parent.
        if (SetDword(&file, kService, name, static_cast<uint32_t>(i)) != kRegistrySuccess) _exit(1);
        // Each also rewrites one value of its own over and over.
        if (SetDword(&file, kService, c == 0 ? "First" : "Second", static_cast<uint32_t>(i)) != kRegistrySuccess) {
          _exit(1);
        }
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryFile file(Path());
  std::shared_ptr<const RegistryData> data;
  ASSERT_EQ(file.Read(&data), kRegistrySuccess);
  for (int i = 0; i < kWrites; ++i) {
    for (const char* who : {"First ", "Second "}) {
      const RegistryValue* v = data->FindValue(kService, who + std::to_string(i));
      ASSERT_NE(v, nullptr) << who << i;
      EXPECT_EQ(v->data, RegistryDwordData(static_cast<uint32_t>(i)));
    }
  }
  EXPECT_EQ(data->FindValue(kService, "First")->data, RegistryDwordData(kWrites - 1));
  EXPECT_EQ(data->FindValue(kService, "Second")->data, RegistryDwordData(kWrites - 1));
  EXPECT_NE(data->FindValue(kService, "CipherKeyValue"), nullptr);
  // The UTF-16 mark is still there after 600 updates: two children, 150 rounds, two writes in
  // each.
  EXPECT_EQ(ReadAll(Path()).substr(0, 2), "\xFF\xFE");
}

// Threads of one process writing through separate objects exclude each other too.
TEST_F(RegistryFileTest, ConcurrentThreadsLoseNoValue) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  RegistryFile shared(Path());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. The other
    // captures are references, valid because all threads are joined before the test ends.
    threads.emplace_back([&, t] {
      RegistryFile own(Path());
      for (int i = 0; i < kWrites; ++i) {
        // Even rounds use the thread's own object and odd rounds the shared one, so writers meet
        // both across objects and inside a single object.
        RegistryFile* file = i % 2 == 0 ? &own : &shared;
        EXPECT_EQ(SetDword(file, kService, std::to_string(t) + "/" + std::to_string(i), 1), kRegistrySuccess);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::shared_ptr<const RegistryData> data;
  ASSERT_EQ(shared.Read(&data), kRegistrySuccess);
  ASSERT_NE(data->FindKey(kService), nullptr);
  // Each name joins thread and round, from "0/0" to "3/24", so no two writes touch the same value
  // and 4 * 25 = 100 values must remain. A lost update would lower the count.
  EXPECT_EQ(data->FindKey(kService)->values.size(), size_t{kThreads * kWrites});
}

}  // namespace
}  // namespace strova
