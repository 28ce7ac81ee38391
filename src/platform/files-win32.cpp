#include "platform/files.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/utf16-win32.h"

namespace platform {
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

// Writes all of text at the handle's position; false with the system's code
// when the system refuses or stops making progress.
bool writeAll(HANDLE file, std::string_view text, DWORD& code) {
  while (!text.empty()) {
    DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr)) {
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

// Puts previous back into a file whose rewrite failed part-way, so that it
// never holds a truncated mix of the old and the new text. Best effort: when
// this fails too, the first failure is still the one reported.
void restore(HANDLE file, std::string_view previous) {
  LARGE_INTEGER start{};
  DWORD ignored = 0;
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) &&
      SetEndOfFile(file)) {
    writeAll(file, previous, ignored);
  }
}

constexpr DWORD kProtectingAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Create-always with normal attributes fails with "access denied" on
// read-only, hidden and system files and leaves them as they were. Not every
// system that runs Windows programs refuses them (Wine lets root truncate a
// read-only file and any user a hidden one), so the refusal is also made
// here, the same way, before the file is touched.
HANDLE openForWriting(const std::wstring& path) {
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

}  // namespace

bool isMissingFile(const std::string& path) {
  std::wstring wide = toUtf16(path);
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

Result<std::string> readWholeFile(const std::string& path) {
  // Backup semantics let a folder open too; reading it then fails.
  HANDLE file = CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {.failure = systemFailure("open", path, GetLastError())};
  }
  std::string content;
  for (;;) {
    std::size_t size = content.size();
    content.resize(size + kReadChunk);
    DWORD count = 0;
    if (!ReadFile(file, content.data() + size, kReadChunk, &count, nullptr)) {
      DWORD code = GetLastError();
      CloseHandle(file);
      return {.failure = systemFailure("read", path, code)};
    }
    content.resize(size + count);
    if (count == 0) {
      break;
    }
  }
  // Nothing was changed, so a failed close loses nothing.
  CloseHandle(file);
  return {.value = std::move(content)};
}

Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous) {
  std::wstring wide = toUtf16(path);
  HANDLE file = openForWriting(wide);
  if (file == INVALID_HANDLE_VALUE) {
    return systemFailure("open", path, GetLastError());
  }
  DWORD code = 0;
  if (!writeAll(file, content, code)) {
    restore(file, previous);
    CloseHandle(file);
    return systemFailure("write", path, code);
  }
  if (!CloseHandle(file)) {
    code = GetLastError();
    // The handle is gone; what reached the file is unknown, so write the old
    // text through a new one.
    HANDLE again = openForWriting(wide);
    if (again != INVALID_HANDLE_VALUE) {
      restore(again, previous);
      CloseHandle(again);
    }
    return systemFailure("close", path, code);
  }
  return {};
}

}  // namespace platform
