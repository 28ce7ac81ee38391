// Settings files on Windows, through the W functions and UTF-16 paths: the
// status query, the whole-file read, and the whole-file write that puts the
// old content back when it fails part-way; failures framed with the
// system's own message text.

#include "platform/files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/files-faults.h"
#include "platform/utf16-win32.h"

namespace platform {

FileFaultHook fileFaultHook = nullptr;

namespace {

constexpr DWORD kReadChunk = 1 << 16;

// The system's message for code: US English when the system has it, else its
// default language, without the line break that ends it.
std::string systemText(DWORD code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[4096];
  for (DWORD language : {DWORD{0x0409}, DWORD{0}}) {
    DWORD length = FormatMessageW(kFlags, nullptr, code, language, buffer,
                                  sizeof buffer / sizeof buffer[0], nullptr);
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
      text.remove_suffix(1);
    }
    if (!text.empty()) {
      return toUtf8(text);
    }
  }
  return "winapi error #" + std::to_string(code);
}

Failure systemFailure(std::string_view operation, const std::string& path,
                      DWORD code) {
  return {std::string(operation) + " " + path + ": " + systemText(code)};
}

// Made at start-up, while memory is plentiful.
const std::string kOutOfMemoryText = systemText(ERROR_NOT_ENOUGH_MEMORY);

// systemFailure for ERROR_NOT_ENOUGH_MEMORY, with the system's text made
// already: it needs one allocation, for the failure text itself.
Failure outOfMemoryFailure(std::string_view operation,
                           const std::string& path) {
  return {std::string(operation) + " " + path + ": " + kOutOfMemoryText};
}

// The one owner of a handle opened for reading.
struct ReadOnlyFile {
  HANDLE handle;

  // Backup semantics let a folder open too; reading it then fails.
  explicit ReadOnlyFile(const std::string& path)
      : handle(CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr)) {}
  ~ReadOnlyFile() {
    if (handle != INVALID_HANDLE_VALUE) {
      // Nothing was changed, so a failed close loses nothing.
      CloseHandle(handle);
    }
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
};

// True, with the last error set, when a test has the next call fail.
bool isFaulted(FileCall call, std::size_t& count) {
  if (fileFaultHook == nullptr) {
    return false;
  }
  int code = fileFaultHook(call, count);
  if (code == 0) {
    return false;
  }
  SetLastError(static_cast<DWORD>(code));
  return true;
}

// Writes all of text at the handle's position; false with the system's code
// when the system refuses or stops making progress.
bool writeAll(HANDLE file, std::string_view text, DWORD& code) {
  while (!text.empty()) {
    std::size_t count = std::min<std::size_t>(text.size(), 1u << 30);
    DWORD written = 0;
    if (isFaulted(FileCall::write, count) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(count), &written,
                   nullptr)) {
      code = GetLastError();
      return false;
    }
    if (written == 0) {
      code = ERROR_DISK_FULL;
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

// Cuts the file to nothing and moves to its start.
bool cutToStart(HANDLE file) {
  std::size_t unused = 0;
  LARGE_INTEGER start{};
  return !isFaulted(FileCall::truncate, unused) &&
         SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
         SetEndOfFile(file);
}

// CloseHandle, as writeWholeFile makes it. A handle whose close fails is
// released all the same.
bool closeWritten(HANDLE file) {
  std::size_t unused = 0;
  if (isFaulted(FileCall::close, unused)) {
    DWORD code = GetLastError();
    CloseHandle(file);
    SetLastError(code);
    return false;
  }
  return CloseHandle(file);
}

constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Create-always with normal attributes fails with "access denied" on
// read-only, hidden and system files and leaves them as they were. Not every
// system that runs Windows programs refuses them (Wine lets root truncate a
// read-only file and any user a hidden one), so the refusal is also made
// here, the same way, before the file is touched.
HANDLE openForWriting(const std::wstring& path) {
  std::size_t unused = 0;
  if (isFaulted(FileCall::open, unused)) {
    return INVALID_HANDLE_VALUE;
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & kProtectingAttributes) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes previous as the whole content through a new handle.
bool rewrite(const std::wstring& path, std::string_view previous) {
  HANDLE file = openForWriting(path);  // creating it always cuts it
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD ignored = 0;
  bool written = writeAll(file, previous, ignored);
  return closeWritten(file) && written;
}

// Puts previous back into a file whose rewrite failed part-way (the create
// cut it first), so that it never holds a truncated mix of the old and the
// new text; closes written, the handle of the failed write, unless it is
// INVALID_HANDLE_VALUE. Tries that handle first, then new ones: a step of the
// restore can fail as the write did (the file held for a moment by another
// program, say), and a new handle is what a failed close leaves. Best
// effort: when this fails too, the first failure is still the one reported.
void restore(const std::wstring& path, HANDLE written,
             std::string_view previous) {
  bool restored = false;
  if (written != INVALID_HANDLE_VALUE) {
    DWORD ignored = 0;
    restored = cutToStart(written) && writeAll(written, previous, ignored);
    restored = closeWritten(written) && restored;
  }
  for (int attempt = 0; attempt < 2 && !restored; ++attempt) {
    restored = rewrite(path, previous);
  }
}

// writeWholeFile but for a lack of memory.
Failure writeOver(const std::string& path, std::string_view content,
                  std::string_view previous) {
  std::wstring wide = toUtf16(path);
  HANDLE file = openForWriting(wide);
  if (file == INVALID_HANDLE_VALUE) {
    return systemFailure("open", path, GetLastError());
  }
  DWORD code = 0;
  if (!writeAll(file, content, code)) {
    restore(wide, file, previous);
    return systemFailure("write", path, code);
  }
  if (!closeWritten(file)) {
    code = GetLastError();
    // What reached the file is unknown: the old text goes back.
    restore(wide, INVALID_HANDLE_VALUE, previous);
    return systemFailure("close", path, code);
  }
  return {};
}

}  // namespace

bool isMissingFile(const std::string& path) {
  std::wstring wide;
  try {
    wide = toUtf16(path);
  } catch (const std::bad_alloc&) {
    return false;  // present: reading it then says what is missing
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return false;
  }
  // The attribute query fails for some present files (in use by the system,
  // say) and does not follow links: opening without access settles both.
  HANDLE file = CreateFileW(
      wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  DWORD code = GetLastError();
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_BAD_NETPATH;
}

std::string_view outOfMemoryText() { return kOutOfMemoryText; }

Result<std::string> readWholeFile(const std::string& path) {
  try {
    ReadOnlyFile file(path);
    if (file.handle == INVALID_HANDLE_VALUE) {
      return {.failure = systemFailure("open", path, GetLastError())};
    }
    std::string content;
    // Room for the whole file and the last, empty read: the content is
    // then never copied to grow. A file that grows meanwhile still fits.
    LARGE_INTEGER fileSize;
    if (GetFileSizeEx(file.handle, &fileSize) && fileSize.QuadPart > 0 &&
        static_cast<std::uint64_t>(fileSize.QuadPart) <
            content.max_size() - kReadChunk) {
      content.reserve(static_cast<std::size_t>(fileSize.QuadPart) + kReadChunk);
    }
    for (;;) {
      std::size_t size = content.size();
      content.resize(size + kReadChunk);
      DWORD count = 0;
      if (!ReadFile(file.handle, content.data() + size, kReadChunk, &count,
                    nullptr)) {
        return {.failure = systemFailure("read", path, GetLastError())};
      }
      content.resize(size + count);
      if (count == 0) {
        break;
      }
    }
    return {.value = std::move(content)};
  } catch (const std::bad_alloc&) {
    // No room for the path, the content, or the text of another failure.
    return {.failure = outOfMemoryFailure("read", path)};
  }
}

Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous) {
  try {
    return writeOver(path, content, previous);
  } catch (const std::bad_alloc&) {
    // No room for the path, before the file is opened, or for a failure
    // text, made once the file is whole again and its handle closed.
    return outOfMemoryFailure("write", path);
  }
}

}  // namespace platform
