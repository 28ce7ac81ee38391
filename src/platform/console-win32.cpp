// Standard input and output on Windows: a console gets UTF-16 through
// WriteConsoleW and ReadConsoleW, with Ctrl+Z as the end of input; a file
// or pipe gets and gives the UTF-8 bytes unchanged.

#include "platform/console.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/utf16-win32.h"

namespace platform {
namespace {

// WriteConsoleW refuses very long texts on some systems; 16000 UTF-16 units
// a call are safe everywhere.
constexpr std::size_t kConsolePieceUnits = 16000;
constexpr std::size_t kConsoleReadUnits = 4096;
constexpr wchar_t kCtrlZ = 0x1A;

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// Converts the text piece by piece in a buffer of its own, so that a
// message still shows when memory has run out. A piece of n bytes gives at
// most n UTF-16 units, and it ends where a character begins: a character
// cut in two would show as two broken ones.
void writeConsole(HANDLE handle, std::string_view text) {
  wchar_t wide[kConsolePieceUnits];
  while (!text.empty()) {
    std::size_t size = std::min(kConsolePieceUnits, text.size());
    for (std::size_t back = 0; size < text.size() && back < 3; ++back) {
      if ((static_cast<unsigned char>(text[size]) & 0xC0) != 0x80) {
        break;
      }
      --size;
    }
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(size),
                            wide, static_cast<int>(kConsolePieceUnits));
    const wchar_t* piece = wide;
    while (units > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, piece, static_cast<DWORD>(units), &written,
                         nullptr) ||
          written == 0) {
        return;
      }
      piece += written;
      units -= static_cast<int>(written);
    }
    text.remove_prefix(size);
  }
}

void writeBytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), chunk, &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

// What the console gave that the caller has not taken yet: UTF-8 bytes ready
// to hand out, then UTF-16 units not yet converted (a Ctrl+Z among them, or
// a high surrogate whose low half is still to come).
struct ConsoleInput {
  std::string bytes;
  std::size_t bytesTaken = 0;
  std::wstring units;
};

ConsoleInput& consoleInput() {
  static ConsoleInput input;
  return input;
}

bool readConsoleUnits(HANDLE handle, std::wstring& units) {
  wchar_t buffer[kConsoleReadUnits];
  DWORD count = 0;
  if (!ReadConsoleW(handle, buffer, kConsoleReadUnits, &count, nullptr) ||
      count == 0) {
    return false;
  }
  units.append(buffer, count);
  return true;
}

std::size_t readConsoleOrThrow(HANDLE handle, std::span<char> buffer) {
  ConsoleInput& input = consoleInput();
  if (input.bytesTaken == input.bytes.size()) {
    input.bytes.clear();
    input.bytesTaken = 0;
    if (input.units.empty() && !readConsoleUnits(handle, input.units)) {
      return 0;
    }
    // Ctrl+Z ends the input once: the read that meets it stops before it,
    // the next one reports the end and drops it, and whatever followed it
    // on the line stays for later reads.
    if (input.units.front() == kCtrlZ) {
      input.units.erase(0, 1);
      return 0;
    }
    std::size_t end = std::min(input.units.find(kCtrlZ), input.units.size());
    // A high surrogate at the end of what the console gave may have its low
    // half in the next read; converting it now would break the pair.
    while (end == input.units.size() && isHighSurrogate(input.units.back())) {
      if (!readConsoleUnits(handle, input.units)) {
        break;
      }
      end = std::min(input.units.find(kCtrlZ), input.units.size());
    }
    input.bytes = toUtf8(std::wstring_view(input.units).substr(0, end));
    input.units.erase(0, end);
  }
  std::size_t count =
      std::min(buffer.size(), input.bytes.size() - input.bytesTaken);
  std::memcpy(buffer.data(), input.bytes.data() + input.bytesTaken, count);
  input.bytesTaken += count;
  return count;
}

// A read for which memory runs out fails as any read may: it gives
// nothing, and what the console gave stays held for the next read.
std::size_t readConsole(HANDLE handle, std::span<char> buffer) {
  try {
    return readConsoleOrThrow(handle, buffer);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

void writeStdout(std::string_view text) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
    return;
  }
  if (isConsole(handle)) {
    writeConsole(handle, text);
  } else {
    writeBytes(handle, text);
  }
}

std::size_t readStdin(std::span<char> buffer) {
  HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  if (buffer.empty() || handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return 0;
  }
  if (isConsole(handle)) {
    return readConsole(handle, buffer);
  }
  DWORD count = 0;
  DWORD wanted =
      static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  // A failure, a broken pipe among them, ends the input like its end does.
  if (!ReadFile(handle, buffer.data(), wanted, &count, nullptr)) {
    return 0;
  }
  return count;
}

}  // namespace platform
