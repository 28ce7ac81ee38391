#include "platform/files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files-faults.h"
#include "support/allocationlimit.h"
#include "support/faultplan.h"
#include "support/rewritecases.h"

namespace platform {
namespace {

std::wstring wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size, nullptr, nullptr);
  return out;
}

// Makes the folder at path and each missing folder on the way to it; gives
// the system's error code when one could not be made, else 0. The
// temporary folder that GetTempPathW names need not exist: a Wine prefix
// may name one in a profile it never made.
DWORD makeFolders(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
    path.pop_back();
  }
  std::size_t end = path.find_first_of(L"\\/");  // past the drive's root
  while (end != std::wstring::npos) {
    end = path.find_first_of(L"\\/", end + 1);
    std::wstring part = path.substr(0, end);
    DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    if (!CreateDirectoryW(part.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
  }
  return 0;
}

// A fresh folder whose name holds Chinese characters, removed with its files.
class FilesWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    std::wstring base(temp, length);
    ASSERT_EQ(makeFolders(base), DWORD{0}) << narrow(base);
    for (unsigned i = GetCurrentProcessId();; ++i) {
      folder = narrow(base) + "设置-" + std::to_string(i);
      if (CreateDirectoryW(wide(folder).c_str(), nullptr)) {
        break;
      }
      ASSERT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS})
          << "making " << folder;
    }
  }

  void TearDown() override {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide(folder + "/*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
          std::wstring path = wide(folder + "/") + name;
          SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
          if (!DeleteFileW(path.c_str())) {
            RemoveDirectoryW(path.c_str());
          }
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(wide(folder).c_str());
  }

  std::string path(std::string_view name) const {
    return folder + "/" + std::string(name);
  }

  // Writes a file with the system directly, so the operations under test
  // are checked against something they did not make themselves.
  void make(const std::string& file, std::string_view content,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE handle = CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, content.data(),
                          static_cast<DWORD>(content.size()), &written,
                          nullptr));
    CloseHandle(handle);
    ASSERT_TRUE(SetFileAttributesW(wide(file).c_str(), attributes));
  }

  std::string contentOf(const std::string& file) {
    HANDLE handle = CreateFileW(wide(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return "<cannot open>";
    }
    std::string content(1 << 20, '\0');
    DWORD count = 0;
    ReadFile(handle, content.data(), static_cast<DWORD>(content.size()), &count,
             nullptr);
    CloseHandle(handle);
    content.resize(count);
    return content;
  }

  DWORD attributesOf(const std::string& file) {
    return GetFileAttributesW(wide(file).c_str());
  }

  std::string folder;
};

// The system's own text for an error code, asked for the way a user of
// this program would see it.
std::string reasonFor(DWORD code) {
  wchar_t buffer[1024];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0x0409, buffer, 1024, nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) {
    text.remove_suffix(1);
  }
  return narrow(text);
}

TEST_F(FilesWin32, WritesAndReadsBytesUnchangedUnderAUtf8Path) {
  std::string file = path("语言.yaml");
  // LF must stay LF, and bytes that are not UTF-8 pass through too.
  std::string content = "settings:\n  locale: zh_CN\n\xFF\x00\r\n";
  content += std::string(200000, 'x');
  EXPECT_FALSE(writeWholeFile(file, content, ""));
  EXPECT_EQ(contentOf(file), content);
  Result<std::string> read = readWholeFile(file);
  EXPECT_FALSE(read.failure) << read.failure.text;
  EXPECT_EQ(read.value, content);

  EXPECT_FALSE(writeWholeFile(file, "short\n", content));
  EXPECT_EQ(readWholeFile(file).value, "short\n");
  EXPECT_EQ(attributesOf(file) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(FilesWin32, ReadsAnEmptyFile) {
  make(path("empty"), "");
  Result<std::string> read = readWholeFile(path("empty"));
  EXPECT_FALSE(read.failure) << read.failure.text;
  EXPECT_EQ(read.value, "");
}

TEST_F(FilesWin32, MissingMeansNoFileNoFolderOnThePath) {
  make(path("present"), "a");
  ASSERT_TRUE(CreateDirectoryW(wide(path("sub")).c_str(), nullptr));
  const std::pair<std::string, bool> cases[] = {
      {path("present"), false},
      {path("sub"), false},
      {path("absent"), true},
      {path("no-folder/absent"), true},
      // An invalid name is a failure of another kind: it counts as present.
      {path("bad\"name?"), false},
      // A device has no attributes to ask for, but it opens.
      {path("NUL"), false},
  };
  for (const auto& [file, missing] : cases) {
    EXPECT_EQ(isMissingFile(file), missing) << file;
  }
}

// A named pipe has no attributes either: the status query opens it to see
// that it is there, and closes it again, so its server sees the client go.
TEST_F(FilesWin32, APipeIsPresentAndTheQueryLeavesItClosed) {
  const std::string name =
      "//./pipe/lol-locale-status-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(wide(name).c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(isMissingFile(name));
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_BROKEN_PIPE});
  CloseHandle(server);
  EXPECT_TRUE(isMissingFile(name));
}

TEST_F(FilesWin32, FailuresNameTheOperationThePathAndTheSystemText) {
  ASSERT_TRUE(CreateDirectoryW(wide(path("folder")).c_str(), nullptr));
  const std::string missing = path("absent");
  EXPECT_EQ(readWholeFile(missing).failure.text,
            "open " + missing + ": " + reasonFor(ERROR_FILE_NOT_FOUND));
  const std::string noFolder = path("no-folder/file");
  EXPECT_EQ(writeWholeFile(noFolder, "x", "").text,
            "open " + noFolder + ": " + reasonFor(ERROR_PATH_NOT_FOUND));
  // A folder opens for reading, and reading it fails.
  Result<std::string> folderRead = readWholeFile(path("folder"));
  EXPECT_EQ(folderRead.failure.text.rfind("read " + path("folder") + ": ", 0),
            0u)
      << folderRead.failure.text;
  EXPECT_EQ(reasonFor(ERROR_FILE_NOT_FOUND).find_first_of("\r\n"),
            std::string::npos);
}

// The system's texts are US English wherever the system has them, also
// where the user's language is another (Simplified Chinese here, the
// language of this tool's players), so that a failure reads the same
// everywhere.
TEST_F(FilesWin32, FailureTextsAreInUsEnglishWhateverTheUsersLanguage) {
  const LCID saved = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(0x0804, SORT_DEFAULT)));
  wchar_t buffer[1024];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, ERROR_FILE_NOT_FOUND, 0, buffer, 1024, nullptr);
  std::string userText = narrow(std::wstring_view(buffer, length));
  const std::string missing = path("absent");
  std::string failure = readWholeFile(missing).failure.text;
  SetThreadLocale(saved);
  if (userText.rfind(reasonFor(ERROR_FILE_NOT_FOUND), 0) == 0) {
    GTEST_SKIP() << "the system gives its texts in US English all the same";
  }
  EXPECT_EQ(failure,
            "open " + missing + ": " + reasonFor(ERROR_FILE_NOT_FOUND));
}

// Memory too short for the path, the content or a failure text is a
// failure of its own, with the system's text for ERROR_NOT_ENOUGH_MEMORY. A
// file whose status cannot be asked for want of memory counts as present,
// so that reading it then reports the lack of memory.
TEST_F(FilesWin32, MemoryRunningShortIsTheReadsOrTheWritesFailure) {
  const std::string big = path("big");
  const std::string settings = path("settings");
  make(big, std::string(2 << 20, 'a'));
  make(settings, "old content\n");
  Failure bigRead;
  Failure write;
  const std::string absent = path("absent");
  bool missing = true;
  {
    testsupport::AllocationLimit limit(0);
    missing = isMissingFile(absent);
  }
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 1 << 20);
    bigRead = readWholeFile(big).failure;
  }
  {
    testsupport::AllocationLimit limit(0);
    write = writeWholeFile(settings, "a new content\n", "old content\n");
  }
  const std::string memory = reasonFor(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(missing);
  EXPECT_EQ(bigRead.text, "read " + big + ": " + memory);
  EXPECT_EQ(write.text, "write " + settings + ": " + memory);
  EXPECT_EQ(contentOf(settings), "old content\n");
  EXPECT_EQ(outOfMemoryText(), memory);
}

// The content is read into one block, made room for at once: a file of any
// size takes as many allocations as an empty one, never a copy to grow.
// Each of them refused in turn fails the read for lack of memory.
TEST_F(FilesWin32, ReadsTheContentIntoOneBlock) {
  const std::string file = path("settings");
  const std::string memory =
      "read " + file + ": " + reasonFor(ERROR_NOT_ENOUGH_MEMORY);
  std::size_t emptyRequests = 0;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
        std::size_t{65537}, std::size_t{(1 << 20) + 3}}) {
    std::string content(size, 'a');
    make(file, content);
    std::size_t requests = testsupport::sweepRefusals(
        [&] { return readWholeFile(file); },
        [&](const Result<std::string>& read, bool refused) {
          if (refused) {
            EXPECT_EQ(read.failure.text, memory) << size << " bytes";
          } else {
            EXPECT_FALSE(read.failure) << read.failure.text;
            EXPECT_EQ(read.value, content) << size << " bytes";
          }
        });
    if (size == 0) {
      emptyRequests = requests;
    }
    EXPECT_EQ(requests, emptyRequests) << size << " bytes";
  }
}

// A file longer than a string can hold (in the 32-bit build; 2 GiB in the
// x86-64 one, with allocations of 1 MiB and more refused) fails the read for
// lack of memory, as one that memory cannot hold does. The file is sparse:
// it takes no room on the disk.
TEST_F(FilesWin32, AFileLongerThanAStringHoldsFailsForLackOfMemory) {
  const std::string file = path("huge");
  const std::uint64_t size =
      std::min<std::uint64_t>(std::string().max_size(), 1ull << 31) + 1;
  HANDLE handle = CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  EXPECT_TRUE(SetFilePointerEx(handle, end, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(handle));
  CloseHandle(handle);
  Failure failure;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 1 << 20);
    failure = readWholeFile(file).failure;
  }
  EXPECT_EQ(failure.text,
            "read " + file + ": " + reasonFor(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(FilesWin32, ReadOnlyHiddenAndSystemFilesRefuseTheWriteUntouched) {
  constexpr DWORD kProtecting =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const std::pair<std::string_view, DWORD> cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
  };
  for (auto [name, attributes] : cases) {
    std::string file = path(name);
    make(file, "settings:\n  locale: en_US\n", attributes);
    EXPECT_EQ(writeWholeFile(file, "new\n", "old\n").text,
              "open " + file + ": " + reasonFor(ERROR_ACCESS_DENIED))
        << name;
    EXPECT_EQ(contentOf(file), "settings:\n  locale: en_US\n") << name;
    EXPECT_EQ(attributesOf(file) & kProtecting, attributes) << name;
    // Reading them is fine.
    EXPECT_EQ(readWholeFile(file).value, "settings:\n  locale: en_US\n")
        << name;
  }
}

TEST_F(FilesWin32, SharesReadingAndWritingButNotWithAnExclusiveHolder) {
  std::string file = path("held");
  make(file, "before\n");
  HANDLE sharing = CreateFileW(wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
  EXPECT_EQ(readWholeFile(file).value, "before\n");
  EXPECT_FALSE(writeWholeFile(file, "after\n", "before\n"));
  CloseHandle(sharing);
  EXPECT_EQ(contentOf(file), "after\n");

  HANDLE exclusive = CreateFileW(wide(file).c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  const std::string sharingViolation =
      file + ": " + reasonFor(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readWholeFile(file).failure.text, "open " + sharingViolation);
  EXPECT_EQ(writeWholeFile(file, "again\n", "after\n").text,
            "open " + sharingViolation);
  EXPECT_FALSE(isMissingFile(file));
  CloseHandle(exclusive);
  EXPECT_EQ(contentOf(file), "after\n");
}

TEST_F(FilesWin32, AMissingNetworkPathIsMissing) {
  // Windows fails the status query of a server that does not exist with
  // "the network path was not found" (ERROR_BAD_NETPATH); Wine with "path
  // not found". Either way the file is missing, not unreadable.
  for (const char* file :
       {"//nohost/share/settings.yaml", "\\\\nohost\\share\\settings.yaml"}) {
    EXPECT_TRUE(isMissingFile(file)) << file;
  }
}

using testsupport::callWord;
using testsupport::faultHook;
using testsupport::plan;

// The whole-file write failing at every point it can fail (CreateFileW,
// each WriteFile, also part-way as a disk that fills up, CloseHandle), and
// then the steps of the restore that follows failing as well. The file must
// then hold its old bytes, or the new ones when the write reports success,
// and the failure must name the call that failed first.
class FilesWin32Faults : public FilesWin32 {
 protected:
  void TearDown() override {
    fileFaultHook = nullptr;
    FilesWin32::TearDown();
  }

  // Writes replacement over old with the calls of plan failing, and checks
  // the outcome; row names the case when it fails.
  void writeWithFaults(const std::string& old, const std::string& replacement,
                       const std::string& row) {
    const std::string file = path("settings");
    make(file, old);
    plan.calls = 0;
    plan.failNextWrite = false;
    plan.hit = false;
    fileFaultHook = faultHook;
    Failure failure = writeWholeFile(file, replacement, old);
    fileFaultHook = nullptr;

    if (!plan.hit) {
      EXPECT_FALSE(failure) << row << ": " << failure.text;
      EXPECT_EQ(contentOf(file), replacement) << row;
      return;
    }
    EXPECT_EQ(failure.text, std::string(callWord(plan.firstFailed)) + " " +
                                file + ": " + reasonFor(plan.code))
        << row;
    EXPECT_EQ(contentOf(file), old) << row;
  }
};

TEST_F(FilesWin32Faults, EveryFailingCallLeavesTheOldBytesOrTheNewText) {
  // A full disk, and a network share that went away.
  for (DWORD code : {DWORD{ERROR_DISK_FULL}, DWORD{ERROR_NETNAME_DELETED}}) {
    for (const testsupport::RewriteCase& pair : testsupport::rewriteCases()) {
      for (int failingCall = 1; failingCall <= 6; ++failingCall) {
        for (std::size_t bytesFirst :
             {std::size_t{0}, std::size_t{1}, pair.replacement.size() / 2,
              pair.replacement.size() - 1}) {
          plan = {.failingCalls = {failingCall},
                  .bytesFirst = bytesFirst,
                  .code = static_cast<int>(code)};
          writeWithFaults(pair.old, pair.replacement,
                          std::string(pair.name) + ", call " +
                              std::to_string(failingCall) + ", " +
                              std::to_string(bytesFirst) + " bytes first, " +
                              reasonFor(code));
        }
      }
    }
  }
}

TEST_F(FilesWin32Faults, AFailingStepOfTheRestoreStillLeavesTheOldBytes) {
  // The first failure is the write or the close; then each later call, in
  // turn, fails too: the restore through the handle that wrote, or the
  // first one through a new handle.
  const std::string old = "settings:\n  locale: en_US\n  region: OC1\n";
  const std::string replacement = "settings:\n  locale: zh_CN\n";
  for (int first : {2, 3}) {  // the WriteFile, the CloseHandle
    for (int second = first + 1; second <= first + 8; ++second) {
      for (std::size_t bytesFirst : {std::size_t{0}, std::size_t{5}}) {
        plan = {.failingCalls = {first, second},
                .bytesFirst = bytesFirst,
                .code = static_cast<int>(ERROR_DISK_FULL)};
        writeWithFaults(old, replacement,
                        "calls " + std::to_string(first) + " and " +
                            std::to_string(second) + ", " +
                            std::to_string(bytesFirst) + " bytes first");
      }
    }
  }
}

TEST_F(FilesWin32Faults, AFailedOpenCreatesNothing) {
  const std::string file = path("missing");
  plan = {.failingCalls = {1}, .code = static_cast<int>(ERROR_ACCESS_DENIED)};
  fileFaultHook = faultHook;
  Failure failure = writeWholeFile(file, "new\n", "");
  fileFaultHook = nullptr;
  EXPECT_EQ(failure.text,
            "open " + file + ": " + reasonFor(ERROR_ACCESS_DENIED));
  EXPECT_EQ(attributesOf(file), INVALID_FILE_ATTRIBUTES);
}

// The calls a hook of the tests below was asked about, in order.
std::vector<FileCall> callsMade;

// A disk that takes nothing and says nothing: the first write succeeds
// having written no byte.
int firstWriteTakesNothing(FileCall call, std::size_t& count) {
  callsMade.push_back(call);
  if (call == FileCall::write &&
      std::count(callsMade.begin(), callsMade.end(), FileCall::write) == 1) {
    count = 0;
  }
  return 0;
}

// The first write fails for a full disk, and from then on the file cannot
// be opened again (another program holds it, say).
int writeFailsThenNoOpen(FileCall call, std::size_t&) {
  callsMade.push_back(call);
  if (call == FileCall::write &&
      std::count(callsMade.begin(), callsMade.end(), FileCall::write) == 1) {
    return ERROR_DISK_FULL;
  }
  if (call == FileCall::open && callsMade.size() > 1) {
    return ERROR_SHARING_VIOLATION;
  }
  return 0;
}

// Every call after the first open fails. (Past 50 calls they go through, so
// that a restore that never gives up ends all the same.)
int everythingFailsAfterTheOpen(FileCall call, std::size_t&) {
  callsMade.push_back(call);
  return callsMade.size() > 1 && callsMade.size() <= 50 ? ERROR_DISK_FULL : 0;
}

TEST_F(FilesWin32Faults, TheRestoreGoesByWhatItCanStillDo) {
  const std::string old = "settings:\n  locale: en_US\n  region: OC1\n";
  const std::string replacement = "settings:\n  locale: zh_CN\n";
  const std::string diskFull = reasonFor(ERROR_DISK_FULL);
  const struct {
    const char* name;
    FileFaultHook hook;
    bool oldBytesBack;
    std::vector<FileCall> calls;  // empty: not checked
  } cases[] = {
      // Writing nothing is no progress: the write fails as on a full disk.
      {"a write that takes nothing", firstWriteTakesNothing, true, {}},
      // The handle that wrote puts the old bytes back: no open is needed.
      {"no new open after the failed write", writeFailsThenNoOpen, true, {}},
      // The handle that wrote, then two new handles; then it gives up.
      {"every step of the restore failing",
       everythingFailsAfterTheOpen,
       false,
       {FileCall::open, FileCall::write, FileCall::truncate, FileCall::close,
        FileCall::open, FileCall::open}},
  };
  for (const auto& row : cases) {
    const std::string file = path("settings");
    make(file, old);
    callsMade.clear();
    fileFaultHook = row.hook;
    Failure failure = writeWholeFile(file, replacement, old);
    fileFaultHook = nullptr;
    EXPECT_EQ(failure.text, "write " + file + ": " + diskFull) << row.name;
    if (row.oldBytesBack) {
      EXPECT_EQ(contentOf(file), old) << row.name;
    }
    if (!row.calls.empty()) {
      EXPECT_EQ(callsMade, row.calls) << row.name;
    }
  }
}

}  // namespace
}  // namespace platform
