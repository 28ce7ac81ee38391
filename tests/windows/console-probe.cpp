// Test helper, run in a real console: types a line into its own console's
// input (as key events) and reads it back through readStdin, then says "ok"
// or what differed. The line is long enough that the console hands a
// surrogate pair over in two reads, which must still become one character.
// Then a line with a Ctrl+Z in it, which ends the input once. (Wine's console
// drops a Ctrl+Z typed at the keyboard, but not one written as a key event.)
// Then a line read with every allocation refused, which ends the input
// instead of throwing.
#include <cstdio>
#include <cstdlib>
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

void type(HANDLE input, std::wstring_view text) {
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

}  // namespace

int main() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) {
    std::puts("console-probe: standard input is no console");
    return 1;
  }
  // 4095 units, then U+1F600 as a pair across the 4096-unit read, then a
  // lone low surrogate, which must become U+FFFD.
  std::wstring line(4095, L'x');
  line += L"\xD83D\xDE00\xDC00中\r";
  type(input, line);
  std::string expected(4095, 'x');
  expected += "\xF0\x9F\x98\x80\xEF\xBF\xBD中\r\n";

  std::string got;
  char buffer[1000];
  while (got.find('\n') == std::string::npos) {
    std::size_t count = platform::readStdin(buffer);
    if (count == 0) {
      break;
    }
    got.append(buffer, count);
  }
  if (got == expected) {
    // Ctrl+Z: the read that meets it stops before it, the next reports the
    // end, and what followed it on the line comes after.
    type(input,
         L"a\x1A"
         L"b\r");
    std::string reads;
    for (int i = 0; i < 3; ++i) {
      std::size_t count = platform::readStdin(buffer);
      reads += '[';
      reads.append(buffer, count);
      reads += ']';
    }
    if (reads == "[a][][b\r\n]") {
      // Longer than a string holds without memory of its own.
      type(input, L"a line that needs memory to be held\r");
      refusing = true;
      std::size_t count = platform::readStdin(buffer);
      refusing = false;
      if (count == 0) {
        std::puts("console-probe: ok");
        return 0;
      }
      std::printf("console-probe: a read without memory gave %zu bytes\n",
                  count);
      return 1;
    }
    std::printf("console-probe: Ctrl+Z reads %s\n", reads.c_str());
    return 1;
  }
  std::printf("console-probe: got %zu bytes, tail:", got.size());
  for (std::size_t i = got.size() > 16 ? got.size() - 16 : 0; i < got.size();
       ++i) {
    std::printf(" %02x", static_cast<unsigned char>(got[i]));
  }
  std::puts("");
  return 1;
}
