// The Windows form of starting programs: CreateProcessW with the program's full path (so that
// the system searches neither the working folder nor anything else), no inherited handles.
#ifdef _WIN32
#include "base/process.h"
#include "base/utf8.h"
#include "base/winprocess.h"
#include "base/wintext.h"

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace zarvek::base {
namespace {

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lastError() {
  DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? Narrow(std::wstring_view(buf, n)) : "Windows error " + std::to_string(code);
  if (buf) LocalFree(buf);
  return std::string(TrimSpace(text));
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  return WindowsLookPath(name, EnvVar(L"PATH"), EnvVar(L"PATHEXT"), isFile);
}

std::string Start(const Command& cmd, Child& child) {
  WindowsLaunch l;
  if (std::string err = PrepareWindowsStart(cmd, EnvVar(L"PATH"), EnvVar(L"PATHEXT"), isFile, l); !err.empty())
    return err;
  std::wstring program = Wide(l.program), line = Wide(l.commandLine);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (l.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "fork/exec " + l.program + ": " + lastError();
  CloseHandle(pi.hThread);
  child.handle = pi.hProcess;
  return "";
}

Exit Wait(Child& child) {
  if (child.handle == nullptr) return Exit{};
  HANDLE h = static_cast<HANDLE>(child.handle);
  child.handle = nullptr;
  Exit e;
  DWORD code = 0;
  if (WaitForSingleObject(h, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(h, &code)) e.code = int(code);
  CloseHandle(h);
  return e;
}

void ReapLater(Child child) {
  // An ended Windows process leaves nothing behind but the handle that names it.
  if (child.handle != nullptr) CloseHandle(static_cast<HANDLE>(child.handle));
}

std::string ExecutablePath(std::string& err) {
  err.clear();
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) {
      err = "GetModuleFileName: " + lastError();
      return "";
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // Links resolved through the file the path leads to; the path as it stands when that fails.
  HANDLE h = CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Narrow(buf);
  std::wstring final(32768, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n == 0 || n >= final.size()) return Narrow(buf);
  final.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to their usual forms.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(std::wstring_view(final).substr(8));
  if (final.rfind(L"\\\\?\\", 0) == 0) return Narrow(std::wstring_view(final).substr(4));
  return Narrow(final);
}

std::vector<std::string> CommandLine(int argc, char** argv) {
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  if (w == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(Narrow(w[i]));
  LocalFree(w);
  return out;
}

void RawStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void RaiseFileLimit() {}

int64_t ProcessID() { return int64_t(GetCurrentProcessId()); }

std::string HostName() {
  // The DNS host name without its domain, as gethostname gives it on Linux.
  wchar_t buf[256];
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return "";
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace zarvek::base
#endif
