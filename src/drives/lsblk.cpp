/*
 * Turns lsblk's JSON answer into Drive records. parseLsblk first bounds the nesting of the raw
 * text, then decodes it through the fields tables into lsblkDev trees. It keeps top-level disks
 * that are not loop, zram or ram devices and have a positive size, and collect gathers mount
 * points, labels and file systems from each disk's whole subtree. toInt and truthy read the size
 * and flag columns whatever JSON type the tool gives them, with parseDecimal doing the text case.
 */
#include "drives/lsblk.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/gomath.h"
#include "base/utf8.h"

namespace zarvek::drives {

namespace {

namespace json = base::json;

// One block device as lsblk describes it. Values whose type differs between versions of the
// tool (numbers, flags) are kept raw.
struct lsblkDev {
  std::string Name, Path, Type;
  json::Raw Size;
  std::string Model, Vendor, Serial, Tran;
  json::Raw Rm, Hotplug;
  std::vector<std::string> Mountpoints;
  // collect reads both this and Mountpoints, so an answer of either column set yields the same
  // mounts.
  std::optional<std::string> Mountpoint;
  std::string FSType, Label, Rev;
  std::vector<lsblkDev> Children;
};
// Pairs each lsblk JSON key with its member; children has the same type, so decoding goes one
// level deeper per nesting level.
template <class V> void fields(V& v, lsblkDev& d) {
  v("name", d.Name);
  v("path", d.Path);
  v("type", d.Type);
  v("size", d.Size);
  v("model", d.Model);
  v("vendor", d.Vendor);
  v("serial", d.Serial);
  v("tran", d.Tran);
  v("rm", d.Rm);
  v("hotplug", d.Hotplug);
  v("mountpoints", d.Mountpoints);
  v("mountpoint", d.Mountpoint);
  v("fstype", d.FSType);
  v("label", d.Label);
  v("rev", d.Rev);
  v("children", d.Children);
}

struct lsblkAnswer {
  std::vector<lsblkDev> BlockDevices;
};
template <class V> void fields(V& v, lsblkAnswer& a) { v("blockdevices", a.BlockDevices); }

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Mount points, labels and file-system types of dev and everything below it, depth first.
// Walked with a stack of its own, so that a deeply nested answer cannot exhaust the call stack.
void collect(const lsblkDev& top, Drive& d) {
  std::vector<const lsblkDev*> stack{&top};
  while (!stack.empty()) {
    const lsblkDev* dev = stack.back();
    stack.pop_back();
    std::vector<std::string_view> points(dev->Mountpoints.begin(), dev->Mountpoints.end());
    if (dev->Mountpoint) points.push_back(*dev->Mountpoint);
    for (std::string_view p : points) {
      std::string m = trimmed(p);
      if (m.empty() || m == "[SWAP]") continue;
      // The whole disk is marked System when anything below it is mounted at /, /boot or /usr.
      if (m == "/" || m == "/boot" || m == "/usr") d.System = true;
      appendText(d.Mounts, std::move(m));
    }
    if (std::string l = trimmed(dev->Label); !l.empty()) appendText(d.Labels, std::move(l));
    if (std::string f = trimmed(dev->FSType); !f.empty()) appendText(d.FS, std::move(f));
    // Children are pushed last-first so the first child is popped next: for a disk with partitions
    // p1 and p2, the disk's own mounts come first, then p1 and its subtree, then p2.
    for (size_t i = dev->Children.size(); i-- > 0;) stack.push_back(&dev->Children[i]);
  }
}

// Each level of devices is an object inside a list.
constexpr int kMaxNesting = 128;

// Counts the deepest open bracket level outside JSON strings, skipping the character after a
// backslash inside a string so an escaped quote does not end it;
// {"blockdevices":[{"children":[{}]}]} gives 5. Balance is not checked here.
int nestingDepth(std::string_view s) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return deepest;
}

}  // namespace

// -J asks for JSON and -b for sizes in bytes rather than rounded units.
std::vector<std::string> lsblkArgs(bool old) {
  return {"-J", "-b", "-o", std::string(old ? kLsblkColumnsOld : kLsblkColumns)};
}

// The magnitude is read unsigned so that -9223372036854775808 fits: it equals maxPos+1 and maps to
// the minimum, while +9223372036854775808 exceeds maxPos and gives nullopt. from_chars must
// consume every character, so "12a" or " 12" fail, and a second sign as in "--1" fails because
// unsigned from_chars takes none.
std::optional<int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t maxPos = uint64_t(std::numeric_limits<int64_t>::max());
  if (!neg) {
    if (mag > maxPos) return std::nullopt;
    return int64_t(mag);
  }
  if (mag > maxPos + 1) return std::nullopt;
  return mag == maxPos + 1 ? std::numeric_limits<int64_t>::min() : -int64_t(mag);
}

// Parses the raw text again as a JSON document of its own; an unsigned value above the int64
// maximum, text parseDecimal rejects, null, bools, lists and objects all give 0. A size of
// 500107862016 and the text "500107862016" both give 500107862016.
int64_t toInt(const json::Raw& v) {
  if (v.text.empty()) return 0;
  json::Document doc;
  std::string err;
  if (!json::Parse(v.text, doc, err)) return 0;
  json::Node n = json::Root(doc);
  switch (json::kindOf(n)) {
    case json::Kind::Int:
      return json::intOf(n);
    case json::Kind::Uint:
      return json::uintOf(n) <= uint64_t(std::numeric_limits<int64_t>::max()) ? int64_t(json::uintOf(n)) : 0;
    case json::Kind::Float:
      return base::toIntOr(json::floatOf(n), std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(), 0);
    case json::Kind::String:
      return parseDecimal(json::stringOf(n)).value_or(0);
    default:
      return 0;
  }
}

// Text other than exactly "1" or "true" is false, so "0", "True" and "yes" all count as false; an
// absent or unparsable value is false too.
bool truthy(const json::Raw& v) {
  if (v.text.empty()) return false;
  json::Document doc;
  std::string err;
  if (!json::Parse(v.text, doc, err)) return false;
  json::Node n = json::Root(doc);
  switch (json::kindOf(n)) {
    case json::Kind::Int:
    case json::Kind::Uint:
    case json::Kind::Float:
      return json::floatOf(n) != 0;
    case json::Kind::Bool:
      return json::boolOf(n);
    case json::Kind::String:
      return json::stringOf(n) == "1" || json::stringOf(n) == "true";
    default:
      return false;
  }
}

std::string parseLsblk(std::string_view answer, std::vector<Drive>& out) {
  out.clear();
  // Real answers nest a handful of levels (disk, partition, RAID, crypt, LVM); reading records
  // nested thousands of levels deep would exhaust the call stack.
  if (nestingDepth(answer) > kMaxNesting) return "lsblk-Antwort zu tief verschachtelt";
  lsblkAnswer a;
  if (std::string err = json::Unmarshal(answer, a); !err.empty()) return err;
  for (const lsblkDev& dev : a.BlockDevices) {
    // Only top-level disks become drives; partitions and stacked devices contribute through
    // collect.
    if (dev.Type != "disk") continue;
    // Plain prefix tests, so any name beginning with ram, such as ram0, is skipped.
    if (startsWith(dev.Name, "loop") || startsWith(dev.Name, "zram") || startsWith(dev.Name, "ram")) continue;
    Drive d;
    d.Size = toInt(dev.Size);
    // A negative size is as meaningless as none (an empty card reader slot reports 0).
    if (d.Size <= 0) continue;
    // When the answer gives no path, /dev/ and the kernel name stand in, e.g. sda becomes
    // /dev/sda.
    d.Path = dev.Path.empty() ? "/dev/" + dev.Name : dev.Path;
    d.Vendor = trimmed(dev.Vendor);
    d.Model = trimmed(dev.Model);
    d.Serial = trimmed(dev.Serial);
    d.Bus = trimmed(dev.Tran);
    d.Firmware = trimmed(dev.Rev);
    d.Removable = truthy(dev.Rm) || truthy(dev.Hotplug);
    collect(dev, d);
    // The key is the serial when there is one, otherwise the path; two disks reporting the same
    // serial share one key.
    d.Key = d.Serial.empty() ? d.Path : d.Serial;
    out.push_back(std::move(d));
  }
  return "";
}

}  // namespace zarvek::drives
