#include "drives/index.h"

#include <set>
#include <string_view>

#include "drives/folder.h"

namespace zarvek::drives {

namespace {

using clock = std::chrono::steady_clock;

const std::set<std::string, std::less<>>& skipped() {
  static const std::set<std::string, std::less<>> names = {
      "System Volume Information", "$RECYCLE.BIN", "$Recycle.Bin", ".Trash-1000",
      "lost+found",                ".Spotlight-V100", ".fseventsd"};
  return names;
}

bool skipFolder(std::string_view name, bool dir) { return dir && skipped().count(name) > 0; }

// The last element of a root path, as a walk names its first entry.
std::string_view baseName(std::string_view p) {
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
  size_t slash = p.find_last_of("/\\");
  return slash == std::string_view::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

void appendName(std::string& out, std::string_view name) {
  for (char c : name) {
    if (c == '\n' || c == '\r') out += "\xEF\xBF\xBD";
    else out += c;
  }
}

struct Frame {
  std::string path;  // on disk
  std::string rel;   // relative to the root, "" for the root
  std::vector<FolderEntry> entries;
  size_t next = 0;
};

struct Walk {
  int64_t max;
  clock::time_point deadline;
  IndexResult res;
  bool stopped = false;
  std::vector<Frame> stack;

  bool bounded() const { return res.count >= max || clock::now() > deadline; }

  // One entry: its line, and for a folder its content pushed for walking.
  void visit(const std::string& path, const std::string& rel, const FolderEntry& e, bool root) {
    if (bounded()) {
      stopped = true;
      return;
    }
    if (skipFolder(e.name, e.dir)) return;
    if (!root) {
      if (e.dir) {
        res.text += "-\t";
        res.text += rel;
        res.text += "/\n";
      } else {
        res.text += std::to_string(e.size);
        res.text += '\t';
        res.text += rel;
        res.text += '\n';
        res.bytes += e.size;
      }
      res.count++;
    }
    if (!e.dir) return;
    Frame f{path, rel, {}, 0};
    // At most max-count more entries can be written, and skipped folders are never counted:
    // leave those out first and keep no more names than can still be used.
    size_t keep = size_t(max - res.count);
    if (!readFolder(path, keep, skipFolder, f.entries) && f.entries.empty()) return;  // content unreadable
    stack.push_back(std::move(f));
  }

  void root(const std::string& r) {
    FolderEntry e;
    if (!statEntry(r, e)) return;  // an unreadable root gives no lines
    e.name = std::string(baseName(r));
    visit(r, "", e, true);
    while (!stack.empty() && !stopped) {
      Frame& top = stack.back();
      if (top.next == top.entries.size()) {
        stack.pop_back();
        continue;
      }
      const FolderEntry& e = top.entries[top.next++];
      std::string rel = top.rel;
      if (!rel.empty()) rel += '/';
      appendName(rel, e.name);
      std::string path = joinPath(top.path, e.name);
      FolderEntry copy = e;  // visit may grow the stack
      visit(path, rel, copy, false);
    }
    stack.clear();
  }
};

}  // namespace

IndexResult Index(const std::vector<std::string>& roots, int64_t maxEntries, std::chrono::milliseconds limit) {
  Walk w{maxEntries, clock::now() + limit, {}, false, {}};
  if (w.max < 0) w.max = 0;
  for (const std::string& r : roots) {
    if (w.stopped) break;
    w.root(r);
  }
  if (w.bounded()) {
    w.res.text += "#\tunvollständig: Grenze erreicht (";
    w.res.text += std::to_string(w.res.count);
    w.res.text += " Einträge)\n";
  }
  return std::move(w.res);
}

}  // namespace zarvek::drives
