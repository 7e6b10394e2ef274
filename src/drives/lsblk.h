// Reading the JSON answer of `lsblk -J -b -o ...` into drives. The tool is outside the
// program: its answer is parsed as untrusted text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "drives/drive.h"

namespace zarvek::drives {

// The columns asked for; the old form names MOUNTPOINT for versions that lack MOUNTPOINTS.
inline constexpr std::string_view kLsblkColumns =
    "NAME,PATH,TYPE,SIZE,MODEL,VENDOR,SERIAL,TRAN,RM,HOTPLUG,MOUNTPOINTS,FSTYPE,LABEL,REV";
inline constexpr std::string_view kLsblkColumnsOld =
    "NAME,PATH,TYPE,SIZE,MODEL,VENDOR,SERIAL,TRAN,RM,HOTPLUG,MOUNTPOINT,FSTYPE,LABEL,REV";

// The arguments after the program name.
std::vector<std::string> lsblkArgs(bool old);

// The text lsblk gives when it can be run neither way.
inline constexpr std::string_view kLsblkMissing = "lsblk nicht verfügbar – Datenträgererkennung nicht möglich";

// Fills out with the qualifying disks of an lsblk answer, in the tool's order. Returns "" or
// the decoder's error text (out is then empty).
std::string parseLsblk(std::string_view answer, std::vector<Drive>& out);

// An integer from any JSON value: a number truncated toward zero, a text read as a signed
// decimal integer, 0 for anything else (also for values that do not fit 64 bits).
int64_t toInt(const base::json::Raw& v);

// A flag from any JSON value: a number other than 0, true, or the text "1" or "true".
bool truthy(const base::json::Raw& v);

// A signed decimal integer ("+" or "-" allowed, digits only); nullopt otherwise.
std::optional<int64_t> parseDecimal(std::string_view s);

}  // namespace zarvek::drives
