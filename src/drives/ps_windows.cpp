// Running PowerShell on Windows: hidden, no console window, standard output collected.
#ifdef _WIN32
#include <windows.h>

#include <algorithm>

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
// How often the pipe is emptied while PowerShell runs, and its buffer: a script writes on
// without waiting for the reader as long as its output fits.
constexpr DWORD kPollMs = 10;
constexpr DWORD kPipeBuffer = 1u << 20;

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Reads what the pipe holds now, without waiting for more (at most kMaxOutput is kept).
void drain(HANDLE pipe, std::string& out) {
  char buf[65536];
  for (;;) {
    DWORD avail = 0, n = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return;
    if (out.size() < kMaxOutput) out.append(buf, std::min<size_t>(n, kMaxOutput - out.size()));
  }
}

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
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &sa, kPipeBuffer)) return "pipe";
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                      OPEN_EXISTING, 0, nullptr);

  if (nul.h == INVALID_HANDLE_VALUE) return "NUL";

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = nul.h;
  // Only these handles go to PowerShell. Inheriting every inheritable handle would also pass
  // on the pipe of another script started at this moment by another thread, and that pipe
  // would then stay open until this PowerShell ends.
  std::vector<void*> inherit = base::InheritList({nul.h, writeEnd.h});
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attrs(size);
  si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
  if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size)) return "powershell.exe nicht startbar";
  struct AttrList {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~AttrList() { DeleteProcThreadAttributeList(l); }
  } attrList{si.lpAttributeList};
  if (!UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr))
    return "powershell.exe nicht startbar";
  PROCESS_INFORMATION pi{};
  // The command line is built from an argument list.
  if (!CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi))
    return "powershell.exe nicht startbar";
  Handle proc{pi.hProcess}, thread{pi.hThread};
  CloseHandle(writeEnd.h);
  writeEnd.h = nullptr;

  // PowerShell's output is collected until PowerShell itself ends. A program it started may
  // still hold the pipe open (and may for hours): its end is not waited for, and the whole
  // run, the reading included, stays within the time-out.
  const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
  bool ended = false, timedOut = false;
  for (;;) {
    drain(readEnd.h, out);
    if (ended) break;
    ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      timedOut = true;
      TerminateProcess(proc.h, 1);
      WaitForSingleObject(proc.h, 5000);
      break;
    }
    ended = WaitForSingleObject(proc.h, DWORD(std::min<ULONGLONG>(kPollMs, deadline - now))) == WAIT_OBJECT_0;
  }
  DWORD code = 1;
  GetExitCodeProcess(proc.h, &code);
  if (timedOut) return "powershell.exe antwortet nicht";
  if (code != 0) return "powershell.exe: Exit-Status " + std::to_string(code);
  return "";
}

}  // namespace zarvek::drives
#endif
