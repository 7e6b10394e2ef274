/*
 * Lists a folder on Windows in one FindFirstFileExW/FindNextFileW pass, which yields name,
 * attributes and size together, so no second pass over the kept entries is needed. Names are
 * narrowed to UTF-8, and junctions and other reparse points never count as folders, so a walk does
 * not follow them.
 */
#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "base/wintext.h"
#include "drives/folder.h"

namespace zarvek::drives {

namespace {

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
  if (!GetFileAttributesExW(base::Wide(path).c_str(), GetFileExInfoStandard, &a)) return false;
  out.dir = isDir(a.dwFileAttributes);
  // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
  out.size = int64_t((uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow);
  return true;
}

bool readFolder(const std::string& path, size_t keep,
                const std::function<bool(std::string_view, bool)>& drop, std::vector<FolderEntry>& out) {
  out.clear();
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(base::Wide(joinPath(path, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  const size_t slack = std::max<size_t>(keep, 4096);
  do {
    std::string name = base::Narrow(fd.cFileName);
    // Inside a do-while, continue still runs FindNextFileW, so a skipped name does not end the
    // listing.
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
