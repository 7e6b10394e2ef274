#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "drives/folder.h"

namespace zarvek::drives {

namespace {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// A folder itself; a junction or a link to a folder is not followed.
bool isDir(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT); }

bool byName(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

void trim(std::vector<FolderEntry>& v, size_t keep) {
  if (v.size() <= keep) return;
  std::nth_element(v.begin(), v.begin() + long(keep), v.end(), byName);
  v.resize(keep);
}

}  // namespace

bool statEntry(const std::string& path, FolderEntry& out) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &a)) return false;
  out.dir = isDir(a.dwFileAttributes);
  out.size = int64_t((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
  return true;
}

bool readFolder(const std::string& path, size_t keep,
                const std::function<bool(std::string_view, bool)>& drop, std::vector<FolderEntry>& out) {
  out.clear();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(wide(joinPath(path, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  const size_t slack = std::max<size_t>(keep, 4096);
  do {
    std::string name = utf8(fd.cFileName);
    if (name == "." || name == ".." || name.empty()) continue;
    FolderEntry fe;
    fe.name = std::move(name);
    fe.dir = isDir(fd.dwFileAttributes);
    fe.size = fe.dir ? 0 : int64_t((uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow);
    if (drop(fe.name, fe.dir)) continue;
    out.push_back(std::move(fe));
    if (out.size() > keep + slack) trim(out, keep);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  trim(out, keep);
  std::sort(out.begin(), out.end(), byName);
  return true;
}

std::string joinPath(const std::string& path, std::string_view name) {
  std::string p = path;
  if (p.empty() || (p.back() != '\\' && p.back() != '/')) p += '\\';
  p += name;
  return p;
}

}  // namespace zarvek::drives
#endif
