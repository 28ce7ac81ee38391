#include "platform/files.h"

#include <set>
#include <string>
#include <string_view>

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
  };
  for (const auto& [file, missing] : cases) {
    EXPECT_EQ(isMissingFile(file), missing) << file;
  }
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

}  // namespace
}  // namespace platform
