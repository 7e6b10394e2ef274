// Prints, for the Windows acceptance test (tests/cmd/windows_accept.sh), the access list of
// each file or folder named on the command line as SDDL, one line each ("-" when it cannot be
// read); with --user, the SID of the user it runs as instead.
#include <windows.h>
// windows.h first: the security headers need its types.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void put(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? size_t(n) : 1, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  std::printf("%s\n", s.c_str());
}

void printUser() {
  HANDLE token = nullptr;
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size))
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text);
    CloseHandle(token);
  }
  put(text ? text : L"-");
  if (text) LocalFree(text);
}

void printAcl(const wchar_t* path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  wchar_t* text = nullptr;
  if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd) ==
      ERROR_SUCCESS)
    ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  put(text ? text : L"-");
  if (text) LocalFree(text);
  if (sd) LocalFree(sd);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  for (int i = 1; i < argc; i++) {
    if (std::wstring(argv[i]) == L"--user")
      printUser();
    else
      printAcl(argv[i]);
  }
  std::fflush(stdout);
  return 0;
}
