// The health of one drive: one verdict with readings by German label and the reasons for it.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drives/drive.h"

namespace zarvek::drives {

struct Health {
  std::string Status = "unbekannt";          // "ok", "warnung", "kritisch" or "unbekannt"
  std::map<std::string, std::string> Values;  // readings by German label
  std::string Note;                           // the reasons, joined by "; "
};
template <class V> void fields(V& v, Health& h) {
  v("status", h.Status);
  v("values", h.Values);
  v("note", h.Note);
}

// Reads the health of d through the operating system's tool. Never fails: every problem is
// the status "unbekannt" with a note.
Health ReadHealth(const Drive& d);

// Notes of the two unreadable cases.
inline constexpr std::string_view kNoteNoSmartctl = "smartctl (Paket smartmontools) ist nicht installiert.";
inline constexpr std::string_view kNoteUnreadable =
    "Gesundheitswerte nicht lesbar (smartctl braucht oft Administratorrechte oder der USB-Adapter reicht SMART nicht durch).";

// The parts of smartctl's JSON answer that are read.
struct smartStatus {
  bool Passed = false;
};
struct smartTemperature {
  int64_t Current = 0;
};
struct smartPowerOn {
  int64_t Hours = 0;
};
struct smartAttr {
  int64_t ID = 0;
  std::string Name;
  int64_t Raw = 0;  // raw.value
};
struct nvmeLog {
  int64_t CriticalWarning = 0, PercentageUsed = 0, MediaErrors = 0, AvailableSpare = 0;
};

// The verdict from the five parts of smartctl's answer, each possibly absent.
Health interpret(const std::optional<smartStatus>& status, const std::optional<smartTemperature>& temp,
                 const std::optional<smartPowerOn>& power, const std::vector<smartAttr>& attrs,
                 const std::optional<nvmeLog>& nvme);

// The verdict from smartctl's standard output: interpret when it decodes and holds an overall
// verdict, an NVMe log or ATA attributes; else "unbekannt" (kNoteUnreadable).
Health healthFromSmartctl(std::string_view answer, const Drive& d, std::string_view nvmeClass = "/sys/class/nvme");

// The arguments after the program name for d: "-d sat" for drives behind a USB bridge.
std::vector<std::string> smartctlArgs(const Drive& d);

// A verdict made of status, readings and note, with the NVMe controller's firmware revision
// (read below nvmeClass) added as "Firmware" when d is an NVMe namespace and it can be read.
Health nopHealthNVMe(std::string status, std::map<std::string, std::string> values, std::string note,
                     const Drive& d, std::string_view nvmeClass = "/sys/class/nvme");

// Where the Linux form looks for the tool, and how long it waits for it.
struct SmartctlSetup {
  std::vector<std::string> fallbacks = {"/usr/sbin/smartctl", "/sbin/smartctl"};
  std::string nvmeClass = "/sys/class/nvme";
  std::chrono::milliseconds timeout{60000};
};
#ifndef _WIN32
Health readHealthWith(const Drive& d, const SmartctlSetup& setup);
#endif

}  // namespace zarvek::drives
