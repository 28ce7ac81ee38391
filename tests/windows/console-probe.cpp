// Test helper, run in a real console: types lines into its own console's
// input (as key events) and reads them back through readStdin, writes texts
// through writeStdout into screen buffers of its own and reads the screen
// back, then says "ok" or what differed.
//
// The reads, in this order: lines long enough that the console hands a
// surrogate pair over in two reads, which must still become one character. A
// line with a Ctrl+Z in it, which ends the input once. (Wine's console drops
// a Ctrl+Z typed at the keyboard, but not one written as a key event.) A read
// with no room, which takes nothing from the console. A standard input that
// is the console's screen, which cannot be read: the input ends. A line read
// with every allocation refused, which ends the input instead of throwing.
// Then a console in raw mode (as another program may leave it), which hands
// characters over as they are typed, one at a time too (the units next to
// the high surrogates among them); and a read there cut
// off (as when the console goes away) while a high surrogate waits for its
// low half.
//
// The writes: texts longer than one piece of the console output, with a
// character across the pieces' border; a text of one character; a text that
// is the start of a longer one.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/console.h"

// While true, operator new refuses every request.
bool refusing = false;

void* operator new(std::size_t size) {
  void* block = refusing ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

HANDLE input;

void type(std::wstring_view text) {
  std::vector<INPUT_RECORD> records;
  for (wchar_t unit : text) {
    for (BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = unit == L'\r' ? VK_RETURN : 0;
      record.Event.KeyEvent.uChar.UnicodeChar = unit;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()),
                     &written);
}

// The bytes of count reads, each in brackets.
std::string reads(int count) {
  std::string all;
  char buffer[100];
  for (int i = 0; i < count; ++i) {
    std::size_t n = platform::readStdin(buffer);
    all += '[';
    all.append(buffer, n);
    all += ']';
  }
  return all;
}

// The bytes as hex, for a message.
std::string hex(std::string_view bytes) {
  std::string text;
  char digits[4];
  for (char byte : bytes) {
    std::snprintf(digits, sizeof digits, " %02x",
                  static_cast<unsigned char>(byte));
    text += digits;
  }
  return text;
}

// Each check gives what differed, or nothing.

std::string longLineWithASplitPair() {
  // 4095 units, then a pair across the 4096-unit read: U+1F600 followed by
  // a lone low surrogate, which must become U+FFFD; then the pairs of the
  // first and of the last high surrogate.
  struct Row {
    std::wstring typed;
    std::string expected;
  };
  const Row rows[] = {
      {L"\xD83D\xDE00\xDC00中", "\xF0\x9F\x98\x80\xEF\xBF\xBD中"},
      {L"\xD800\xDC00", "\xF0\x90\x80\x80"},
      {L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Row& row : rows) {
    type(std::wstring(4095, L'x') + row.typed + L"\r");
    std::string expected = std::string(4095, 'x') + row.expected + "\r\n";
    std::string got;
    char buffer[1000];
    while (got.find('\n') == std::string::npos) {
      std::size_t count = platform::readStdin(buffer);
      if (count == 0) {
        break;
      }
      got.append(buffer, count);
    }
    if (got != expected) {
      return "got " + std::to_string(got.size()) + " bytes, tail:" +
             hex(std::string_view(got).substr(got.size() > 16 ? got.size() - 16
                                                              : 0));
    }
  }
  return "";
}

std::string ctrlZEndsTheInputOnce() {
  // The read that meets it stops before it, the next reports the end, and
  // what followed it on the line comes after.
  type(
      L"a\x1A"
      L"b\r");
  std::string got = reads(3);
  return got == "[a][][b\r\n]" ? "" : "Ctrl+Z reads " + got;
}

std::string aReadWithNoRoomTakesNothing() {
  type(L"q\r");
  DWORD before = 0;
  DWORD after = 0;
  GetNumberOfConsoleInputEvents(input, &before);
  std::size_t count = platform::readStdin({});
  GetNumberOfConsoleInputEvents(input, &after);
  std::string got = reads(1);
  if (count != 0 || after != before || got != "[q\r\n]") {
    return "a read with no room gave " + std::to_string(count) +
           " bytes, left " + std::to_string(after) + " of " +
           std::to_string(before) + " input events, then " + got;
  }
  return "";
}

std::string theScreenAsInputEndsIt() {
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_INPUT_HANDLE, screen);
  std::string got = reads(1);
  SetStdHandle(STD_INPUT_HANDLE, input);
  CloseHandle(screen);
  return got == "[]" ? "" : "the screen as input reads " + got;
}

std::string aReadWithoutMemoryEndsTheInput() {
  // Longer than a string holds without memory of its own.
  type(L"a line that needs memory to be held\r");
  char buffer[100];
  refusing = true;
  std::size_t count = platform::readStdin(buffer);
  refusing = false;
  if (count != 0) {
    return "a read without memory gave " + std::to_string(count) + " bytes";
  }
  // Whatever of that line is still held comes before the next one.
  type(L"next\r");
  std::string got;
  while (!got.ends_with("next\r\n")) {
    std::size_t n = platform::readStdin(buffer);
    if (n == 0) {
      return "after a read without memory, the input ended before " + got;
    }
    got.append(buffer, n);
  }
  return "";
}

// Cancels the main thread's console read every half second (time enough
// for the read to begin) until stop is set.
struct Canceller {
  HANDLE target;
  HANDLE stop;
};

DWORD WINAPI cancelReads(void* parameter) {
  auto* canceller = static_cast<Canceller*>(parameter);
  while (WaitForSingleObject(canceller->stop, 500) == WAIT_TIMEOUT) {
    CancelSynchronousIo(canceller->target);
  }
  return 0;
}

// The last read of the console: once a read is cut off, Wine's console
// hands the next line typed to that read.
std::string rawModeAndACutOffRead() {
  DWORD mode = 0;
  GetConsoleMode(input, &mode);
  SetConsoleMode(input, ENABLE_PROCESSED_INPUT);  // no line input, no echo
  type(L"z");
  std::string got = reads(1);
  // The units just below and above the high surrogates, each the last the
  // console has: neither waits for a next one.
  type(L"\xD7FF");
  got += reads(1);
  type(L"\xDC00");
  got += reads(1);
  type(
      L"a\x1A"
      L"\xD83D");
  got += reads(2);
  // The console gave a high surrogate; the read for its low half is cut
  // off: the surrogate alone becomes U+FFFD, and no read is tried again.
  Canceller canceller{nullptr, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &canceller.target, 0, FALSE, DUPLICATE_SAME_ACCESS);
  HANDLE thread = CreateThread(nullptr, 0, cancelReads, &canceller, 0, nullptr);
  got += reads(1);
  SetEvent(canceller.stop);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE handle : {thread, canceller.stop, canceller.target}) {
    CloseHandle(handle);
  }
  SetConsoleMode(input, mode);
  return got == "[z][\xED\x9F\xBF][\xEF\xBF\xBD][a][][\xEF\xBF\xBD]"
             ? ""
             : "raw mode reads " + got;
}

// What a screen buffer of its own shows after writing with write.
template <typename Write>
std::wstring shown(Write write) {
  HANDLE screen = CreateConsoleScreenBuffer(
      GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      CONSOLE_TEXTMODE_BUFFER, nullptr);
  SetConsoleScreenBufferSize(screen, {250, 100});
  write(screen);
  std::wstring cells(250 * 100, L'\0');
  DWORD count = 0;
  ReadConsoleOutputCharacterW(screen, cells.data(),
                              static_cast<DWORD>(cells.size()), {0, 0}, &count);
  CloseHandle(screen);
  cells.resize(count);
  return cells;
}

// A text written through writeStdout must show as the whole text converted
// at once and written in one call does: the pieces that the console gets
// end where a character begins. The pieces are 16000 bytes at most.
std::string writesShowTheWholeText() {
  const struct {
    const char* name;
    std::string whole;
    std::size_t length = std::string::npos;  // of whole, the text written
  } cases[] = {
      {"a character across the pieces' border",
       std::string(15998, 'x') + "中end"},
      {"a character of four bytes across it",
       std::string(15997, 'x') + "\xF0\x9F\x98\x80" + "end"},
      {"a character of four bytes whose first byte ends the piece",
       std::string(15999, 'x') + "\xF0\x9F\x98\x80" + "end"},
      {"a character just before it, ASCII across it",
       std::string(15995, 'x') + "中abcend"},
      {"a text of one character", "!"},
      // Nothing past the text is looked at, not even the next byte: a
      // text is often a view of a longer one.
      {"a text followed by a byte that continues no character", "ok\x80", 2},
  };
  for (const auto& row : cases) {
    std::string_view text = std::string_view(row.whole).substr(0, row.length);
    std::wstring got = shown([&](HANDLE screen) {
      SetStdHandle(STD_OUTPUT_HANDLE, screen);
      platform::writeStdout(text);
    });
    std::wstring expected = shown([&](HANDLE screen) {
      std::wstring units(text.size(), L'\0');
      units.resize(static_cast<std::size_t>(MultiByteToWideChar(
          CP_UTF8, 0, text.data(), static_cast<int>(text.size()), units.data(),
          static_cast<int>(units.size()))));
      DWORD written = 0;
      WriteConsoleW(screen, units.data(), static_cast<DWORD>(units.size()),
                    &written, nullptr);
    });
    if (got != expected) {
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() &&
             got[at] == expected[at]) {
        ++at;
      }
      char detail[100];
      std::snprintf(detail, sizeof detail, ": cell %zu shows %04x, not %04x",
                    at, at < got.size() ? got[at] : 0,
                    at < expected.size() ? expected[at] : 0);
      return row.name + std::string(detail);
    }
  }
  return "";
}

}  // namespace

int main() {
  input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    std::puts("console-probe: standard input is no console");
    return 1;
  }
  for (auto check : {longLineWithASplitPair, ctrlZEndsTheInputOnce,
                     aReadWithNoRoomTakesNothing, theScreenAsInputEndsIt,
                     aReadWithoutMemoryEndsTheInput, rawModeAndACutOffRead,
                     writesShowTheWholeText}) {
    std::string problem = check();
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    if (!problem.empty()) {
      std::printf("console-probe: %s\n", problem.c_str());
      return 1;
    }
  }
  std::puts("console-probe: ok");
  return 0;
}
