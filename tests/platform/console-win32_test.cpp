/*
 * Checks readStdin and writeStdout byte for byte by swapping the process's standard handles for
 * pipes whose other ends the test holds. Tests queue input with feed, end it with closeInput and
 * collect what was written with output. One thread plays both sides, so data must be in a pipe
 * before it is read, and output comes last because it closes the writing end.
 */
#include "platform/console.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <windows.h>

namespace platform {
namespace {

// Standard input and output redirected to anonymous pipes for one test: the
// file-or-pipe half of the console operations.
class ConsoleWin32Pipes : public ::testing::Test {
 protected:
  void SetUp() override {
    savedIn = GetStdHandle(STD_INPUT_HANDLE);
    savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
    // Room for 1 MiB lets the 100000-byte write finish although nothing reads until output runs; a
    // small pipe would block it forever.
    ASSERT_TRUE(CreatePipe(&inRead, &inWrite, nullptr, 1 << 20));
    ASSERT_TRUE(CreatePipe(&outRead, &outWrite, nullptr, 1 << 20));
    SetStdHandle(STD_INPUT_HANDLE, inRead);
    SetStdHandle(STD_OUTPUT_HANDLE, outWrite);
  }

  void TearDown() override {
    // The saved handles go back first, so the standard handles never name a closed pipe.
    SetStdHandle(STD_INPUT_HANDLE, savedIn);
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    for (HANDLE handle : {inRead, inWrite, outRead, outWrite}) {
      if (handle != nullptr) {
        CloseHandle(handle);
      }
    }
  }

  void feed(std::string_view bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(inWrite, bytes.data(),
                          static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  void closeInput() {
    CloseHandle(inWrite);
    // Null tells TearDown that this end is already closed.
    inWrite = nullptr;
  }

  std::string output() {
    // With the last writing end closed, ReadFile fails once the pipe is drained; otherwise the
    // loop below would wait forever.
    CloseHandle(outWrite);
    outWrite = nullptr;
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    std::string all;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(outRead, buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      all.append(buffer, count);
    }
    return all;
  }

  HANDLE savedIn = nullptr, savedOut = nullptr;
  HANDLE inRead = nullptr, inWrite = nullptr;
  HANDLE outRead = nullptr, outWrite = nullptr;
};

TEST_F(ConsoleWin32Pipes, WritesUtf8BytesWithoutTurningLfIntoCrLf) {
  std::string big(100000, 'y');
  writeStdout("请选择客户端目标语言:\n1. ");
  writeStdout("");
  writeStdout(big);
  writeStdout("\xFF\n");
  EXPECT_EQ(output(), "请选择客户端目标语言:\n1. " + big + "\xFF\n");
}

TEST_F(ConsoleWin32Pipes, ReadsBytesAsTheyComeAndABrokenPipeEndsTheInput) {
  feed("2\r\n中\x1A");
  char buffer[4] = {};
  // Seven bytes are queued, and 中 is E4 B8 AD: reads of 4, 1 and 2 bytes split it across all
  // three.
  ASSERT_EQ(readStdin(buffer), 4u);
  EXPECT_EQ(std::string_view(buffer, 4), "2\r\n\xE4");
  ASSERT_EQ(readStdin(std::span(buffer, 1)), 1u);
  EXPECT_EQ(buffer[0], '\xB8');
  // Pipes carry Ctrl+Z as a byte like any other.
  ASSERT_EQ(readStdin(buffer), 2u);
  EXPECT_EQ(std::string_view(buffer, 2), "\xAD\x1A");
  closeInput();
  EXPECT_EQ(readStdin(buffer), 0u);
  EXPECT_EQ(readStdin(buffer), 0u);
}

// A program started without standard input or output (GetStdHandle gives
// none) reads the end of the input and writes nowhere; a read with no room
// takes nothing.
TEST_F(ConsoleWin32Pipes, WithoutAHandleReadsEndAndWritesGoNowhere) {
  feed("2\n");
  char buffer[4] = {};
  for (HANDLE none : {HANDLE{nullptr}, INVALID_HANDLE_VALUE}) {
    SetStdHandle(STD_INPUT_HANDLE, none);
    SetStdHandle(STD_OUTPUT_HANDLE, none);
    EXPECT_EQ(readStdin(buffer), 0u);
    writeStdout("lost\n");
  }
  SetStdHandle(STD_INPUT_HANDLE, inRead);
  SetStdHandle(STD_OUTPUT_HANDLE, outWrite);
  // Had this taken a byte, the next read could not return both.
  EXPECT_EQ(readStdin(std::span(buffer, 0)), 0u);
  ASSERT_EQ(readStdin(buffer), 2u);
  EXPECT_EQ(std::string_view(buffer, 2), "2\n");
  writeStdout("kept\n");
  EXPECT_EQ(output(), "kept\n");
}

}  // namespace
}  // namespace platform
