// Test helper: runs the program named by its argument with standard output
// a pipe that does not wait (PIPE_NOWAIT) and that is full, so that every
// write to it succeeds having written nothing; standard input and error are
// the helper's own. Nobody reads the pipe. Ends with the program's exit
// status once the program has ended; a program still running after 50
// seconds (one that retries its writes, say) is ended, with status 124.
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: full-pipe <program>\n", stderr);
    return 2;
  }
  const wchar_t* name = L"\\\\.\\pipe\\lol-locale-full-pipe";
  HANDLE reader =
      CreateNamedPipeW(name, PIPE_ACCESS_INBOUND,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1,
                       4096, 4096, 0, nullptr);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
  HANDLE writer = CreateFileW(name, GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0,
                              &inherited, OPEN_EXISTING, 0, nullptr);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (reader == INVALID_HANDLE_VALUE || writer == INVALID_HANDLE_VALUE ||
      !SetNamedPipeHandleState(writer, &mode, nullptr, nullptr)) {
    std::fprintf(stderr, "full-pipe: no pipe, error %lu\n", GetLastError());
    return 1;
  }
  char filler[4096] = {};
  DWORD written = 0;
  do {
    if (!WriteFile(writer, filler, sizeof filler, &written, nullptr)) {
      std::fprintf(stderr, "full-pipe: not filled, error %lu\n",
                   GetLastError());
      return 1;
    }
  } while (written != 0);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer;
  for (auto [from, to] : {std::pair{STD_INPUT_HANDLE, &startup.hStdInput},
                          std::pair{STD_ERROR_HANDLE, &startup.hStdError}}) {
    HANDLE own = GetStdHandle(from);
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), to, 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
      std::fprintf(stderr, "full-pipe: no copy of a handle, error %lu\n",
                   GetLastError());
      return 1;
    }
  }
  std::wstring command = std::wstring(L"\"") + argv[1] + L"\"";
  PROCESS_INFORMATION process;
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "full-pipe: cannot start, error %lu\n",
                 GetLastError());
    return 1;
  }
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdError);
  if (WaitForSingleObject(process.hProcess, 50 * 1000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
