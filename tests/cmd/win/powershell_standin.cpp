// A stand-in for powershell.exe in the Windows acceptance test (tests/cmd/windows_accept.sh).
// It answers the drive listing with one USB stick and the health script with nothing, and
// leaves a program of its own running that holds its standard output open, as a PowerShell
// would whose script started a helper that outlives it.
#include <windows.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--halten") == 0) {
    Sleep(120000);
    return 0;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 3;
  std::wstring line = L"\"" + std::wstring(self) + L"\" --halten";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) return 4;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  const char* script = argc > 1 ? argv[argc - 1] : "";
  if (std::strstr(script, "Win32_DiskDrive")) {
    const std::string answer =
        "[{\"path\":\"\\\\\\\\.\\\\PHYSICALDRIVE1\",\"model\":\"Stand-in Stick\",\"serial\":\"HALTER-1\","
        "\"size\":16000000000,\"iface\":\"USB\",\"media\":\"Removable Media\",\"pnp\":\"USBSTOR\\\\DISK\","
        "\"fw\":\"1.0\",\"letters\":[\"E:\\\\\"],\"labels\":[\"STICK\"],\"fs\":[\"FAT32\"]}]\r\n";
    DWORD put = 0;
    WriteFile(out, answer.data(), DWORD(answer.size()), &put, nullptr);
  }
  return 0;
}
