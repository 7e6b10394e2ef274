// The Windows form of the drive list and the drive health: PowerShell scripts and the reading
// of their JSON answers. The reading is plain text work and is built and tested on every
// platform; only running PowerShell is Windows-bound (ps_windows.cpp).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "drives/drive.h"
#include "drives/health.h"

namespace zarvek::drives {

// The script that lists every physical disk as one JSON list.
extern const std::string_view kListScript;

// The script that answers the health of the physical disk with this serial number as one
// JSON object, or nothing when there is none.
std::string healthScript(std::string_view serial);

// text as the content of a PowerShell single-quoted string: every quote character that
// PowerShell takes for a single quote (', ‘, ’, ‚, ‛) doubled.
std::string psQuoted(std::string_view text);

// The six arguments after "powershell.exe" for a script.
std::vector<std::string> psArgs(std::string_view script);

// The system drive root: the value of SystemDrive ("C:" when empty) and a backslash.
std::string systemDriveRoot(std::string_view systemDriveVar);

// The drives of a listing answer. Returns "" or "Antwort nicht lesbar: " and the decoder's text.
std::string parseWinDisks(std::string_view answer, std::string_view systemRoot, std::vector<Drive>& out);

// The verdict of a health answer; ran is false when the script could not run or failed.
Health winHealth(bool ran, std::string_view answer);

inline constexpr std::string_view kListFailed = "Datenträger nicht abfragbar (PowerShell)";
inline constexpr std::string_view kWinNoHealth =
    "Windows liefert für diesen Datenträger keine Gesundheitswerte (bei USB-Sticks üblich).";
inline constexpr std::string_view kWinUnreadable = "Gesundheitswerte nicht lesbar.";

#ifdef _WIN32
// Runs a script through powershell.exe without a window; its standard output, or an error.
std::string ps(std::string_view script, std::string& out);
#endif

}  // namespace zarvek::drives
