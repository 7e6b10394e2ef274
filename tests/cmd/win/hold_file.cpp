// Holds a file for the Windows acceptance test (tests/cmd/windows_accept.sh) as a program does
// that lets nobody else at it while it reads (a virus scanner, a backup tool): opened without
// any sharing, until the release file (when given) exists, for the given number of seconds at
// most. Prints "held" once it holds the file.
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || (argc != 3 && argc != 4)) {
    std::fprintf(stderr, "usage: hold_file FILE SECONDS [RELEASE]\n");
    return 2;
  }
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  const DWORD limit = DWORD(std::wcstoul(argv[2], nullptr, 10)) * 1000;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limit) {
    if (argc == 4 && GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  CloseHandle(h);
  return 0;
}
