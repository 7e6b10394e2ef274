// One physical storage drive as the program shows it, and the listing of the connected ones.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zarvek::drives {

// A list that is written as null while nothing was put in it.
using TextList = std::optional<std::vector<std::string>>;

struct Drive {
  std::string Key;     // the serial number, or the device path when the serial is empty
  std::string Path;    // device path, for example /dev/sdb
  std::string Vendor;
  std::string Model;
  std::string Serial;
  int64_t Size = 0;    // bytes
  std::string Bus;     // transport, for example "usb"
  bool Removable = false;
  TextList Mounts;     // mount points of the drive and its partitions
  TextList Labels;     // file-system labels
  TextList FS;         // file-system types
  bool System = false; // the drive carries the running system
  std::string Firmware;
};

template <class V> void fields(V& v, Drive& d) {
  v("key", d.Key);
  v("path", d.Path);
  v("vendor", d.Vendor);
  v("model", d.Model);
  v("serial", d.Serial);
  v("size", d.Size);
  v("bus", d.Bus);
  v("removable", d.Removable);
  v("mounts", d.Mounts);
  v("labels", d.Labels);
  v("fs", d.FS);
  v("system", d.System);
  v("firmware", d.Firmware);
}

// Appends s to l, making the list present.
inline void appendText(TextList& l, std::string s) {
  if (!l) l.emplace();
  l->push_back(std::move(s));
}

// The mount points of d (empty when it has none).
inline const std::vector<std::string>& mountsOf(const Drive& d) {
  static const std::vector<std::string> none;
  return d.Mounts ? *d.Mounts : none;
}

// The connected physical drives in the operating system's order, or an error text (German,
// for the user). Linux asks lsblk, Windows PowerShell.
std::string List(std::vector<Drive>& out);

// The mount point among the drives' mount points under which the folder path lies (the
// longest one), in the form the drive list gives it; "" when none does. path must be
// absolute and free of symbolic links.
std::string MountOf(const std::vector<Drive>& drives, std::string_view path);

}  // namespace zarvek::drives
