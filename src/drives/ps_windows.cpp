// Running PowerShell on Windows: hidden, no console window, standard output collected.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <thread>

#include "base/process.h"
#include "base/winprocess.h"
#include "base/wintext.h"
#include "drives/powershell.h"

namespace zarvek::drives {

namespace {

// A script that does not answer within this time is ended (a hanging WMI query must not
// stall the watcher or a request for ever).
constexpr DWORD kTimeoutMs = 60000;
constexpr size_t kMaxOutput = 8u << 20;

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

}  // namespace

std::string ps(std::string_view script, std::string& out) {
  out.clear();
  // Looked up on the search path only: left to CreateProcess, the name would be searched in
  // the program's own folder and the working folder first, where anyone who can write there
  // could put a powershell.exe of their own.
  auto exe = base::LookPath("powershell.exe");
  if (!exe) return "powershell.exe nicht gefunden";
  std::vector<std::string> argv = {"powershell.exe"};
  for (std::string& a : psArgs(script)) argv.push_back(std::move(a));
  std::wstring program = base::Wide(*exe), cmdline = base::Wide(base::WindowsCommandLine(argv));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle readEnd, writeEnd, nul;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, 0)) return "pipe";
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                      OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul.h;
  si.hStdOutput = writeEnd.h;
  si.hStdError = nul.h;
  PROCESS_INFORMATION pi{};
  // The command line is built from an argument list.
  if (!CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return "powershell.exe nicht startbar";
  Handle proc{pi.hProcess}, thread{pi.hThread};
  CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;

  std::thread reader([&] {
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(readEnd.h, buf, sizeof buf, &n, nullptr) && n > 0)
      if (out.size() < kMaxOutput) out.append(buf, std::min<size_t>(n, kMaxOutput - out.size()));
  });
  bool timedOut = WaitForSingleObject(proc.h, kTimeoutMs) == WAIT_TIMEOUT;
  if (timedOut) {
    TerminateProcess(proc.h, 1);
    WaitForSingleObject(proc.h, INFINITE);
    CancelIoEx(readEnd.h, nullptr);
  }
  reader.join();
  DWORD code = 1;
  GetExitCodeProcess(proc.h, &code);
  if (timedOut) return "powershell.exe antwortet nicht";
  if (code != 0) return "powershell.exe: Exit-Status " + std::to_string(code);
  return "";
}

}  // namespace zarvek::drives
#endif
