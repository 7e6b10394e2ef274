/*
 * Builds the PowerShell scripts that list disks and query one disk's health, quotes text for them,
 * and reads their JSON answers into Drive and Health values. kListScript walks each
 * Win32_DiskDrive, its partitions and their logical disks and prints one compact JSON list whose
 * keys match winDisk's fields table; parseWinDisks decodes it and derives bus, removability,
 * system flag and key. healthScript embeds a serial through psQuoted, and winHealth turns its
 * printed object, or an empty answer, into a status with displayed values. psArgs wraps any script
 * so its output is UTF-8.
 */
#include "drives/powershell.h"

#include <optional>

#include "base/utf8.h"

namespace zarvek::drives {

namespace {

namespace json = base::json;

struct winDisk {
  std::string Path, Model, Serial;
  int64_t Size = 0;
  std::string Iface, Media, Pnp, Fw;
  // Filled in one loop of the script, one entry per logical disk, so the three lists stay in the
  // same order.
  TextList Letters, Labels, FS;
};
template <class V> void fields(V& v, winDisk& d) {
  v("path", d.Path);
  v("model", d.Model);
  v("serial", d.Serial);
  v("size", d.Size);
  v("iface", d.Iface);
  v("media", d.Media);
  v("pnp", d.Pnp);
  v("fw", d.Fw);
  v("letters", d.Letters);
  v("labels", d.Labels);
  v("fs", d.FS);
}

struct winHealthJSON {
  std::string Health, Op, Media;
  // Optional so that counters the script could not obtain are left out of the displayed values
  // instead of showing 0.
  std::optional<int64_t> Temp, Wear, Rerr, Werr, Hours;
};
template <class V> void fields(V& v, winHealthJSON& h) {
  v("health", h.Health);
  v("op", h.Op);
  v("media", h.Media);
  v("temp", h.Temp);
  v("wear", h.Wear);
  v("rerr", h.Rerr);
  v("werr", h.Werr);
  v("hours", h.Hours);
}

// PowerShell may put a byte-order mark before UTF-8 output.
std::string_view withoutBOM(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  return s;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// @(...) around each query turns one result or none into a list, and ConvertTo-Json -InputObject
// @($out) prints a JSON list even for zero or one disk, which parseWinDisks decodes into a vector.
// Each logical disk adds its DeviceID and a backslash, e.g. C: becomes C:\, the form
// systemDriveRoot produces.
const std::string_view kListScript =
    "$out = @(); "
    "foreach ($d in @(Get-CimInstance Win32_DiskDrive)) { "
    "$letters = @(); $labels = @(); $fs = @(); "
    "foreach ($p in @(Get-CimAssociatedInstance -InputObject $d -ResultClassName Win32_DiskPartition)) { "
    "foreach ($l in @(Get-CimAssociatedInstance -InputObject $p -ResultClassName Win32_LogicalDisk)) { "
    "$letters += [string]$l.DeviceID + '\\'; $labels += [string]$l.VolumeName; $fs += [string]$l.FileSystem } }; "
    "$out += [pscustomobject]@{ path = [string]$d.DeviceID; model = [string]$d.Model; "
    "serial = ([string]$d.SerialNumber).Trim(); size = [int64]$d.Size; iface = [string]$d.InterfaceType; "
    "media = [string]$d.MediaType; pnp = [string]$d.PNPDeviceID; fw = [string]$d.FirmwareRevision; "
    "letters = $letters; labels = $labels; fs = $fs } }; "
    "ConvertTo-Json -InputObject @($out) -Depth 4 -Compress";

// Builds only the inside of a '...' literal, where doubling escapes a quote: O'Brien becomes
// O''Brien. The typographic forms are three-byte UTF-8 sequences and are copied twice whole.
std::string psQuoted(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\0') continue;  // cannot travel on a command line
    if (c == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B: PowerShell's other single quotes.
    if (i + 2 < text.size() && (unsigned char)c == 0xE2 && (unsigned char)text[i + 1] == 0x80 &&
        (unsigned char)text[i + 2] >= 0x98 && (unsigned char)text[i + 2] <= 0x9B) {
      std::string_view q = text.substr(i, 3);
      out += q;
      out += q;
      // Skips the two following bytes already copied with q.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// The serial is compared after trimming, as kListScript and parseWinDisks trim it, and the first
// matching disk is taken. With no match the script prints nothing, which winHealth reads as no
// health data; a failing counter query leaves $r null, so its fields come out empty.
std::string healthScript(std::string_view serial) {
  return "$s = '" + psQuoted(serial) +
         "'; "
         "$d = Get-PhysicalDisk | Where-Object { ([string]$_.SerialNumber).Trim() -eq $s } | Select-Object -First 1; "
         "if ($d) { $r = $null; try { $r = $d | Get-StorageReliabilityCounter -ErrorAction Stop } catch { }; "
         "[pscustomobject]@{ health = [string]$d.HealthStatus; op = (@($d.OperationalStatus) -join ','); "
         "media = [string]$d.MediaType; temp = $r.Temperature; wear = $r.Wear; rerr = $r.ReadErrorsTotal; "
         "werr = $r.WriteErrorsTotal; hours = $r.PowerOnHours } | ConvertTo-Json -Compress }";
}

// -NoProfile and Bypass keep profile scripts and the execution policy from altering or blocking
// the run; the prefix makes non-ASCII names arrive as UTF-8.
std::vector<std::string> psArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
          "[Console]::OutputEncoding=[Text.Encoding]::UTF8; " + std::string(script)};
}

std::string systemDriveRoot(std::string_view systemDriveVar) {
  return std::string(systemDriveVar.empty() ? std::string_view("C:") : systemDriveVar) + "\\";
}

std::string parseWinDisks(std::string_view answer, std::string_view systemRoot, std::vector<Drive>& out) {
  out.clear();
  std::vector<winDisk> disks;
  if (std::string err = json::Unmarshal(withoutBOM(answer), disks); !err.empty()) return "Antwort nicht lesbar: " + err;
  for (winDisk& w : disks) {
    Drive d;
    // The PnP device ID wins over InterfaceType: an ID containing USB gives usb whatever interface
    // is reported.
    std::string pnp = base::ToUpper(w.Pnp);
    if (contains(pnp, "USB")) d.Bus = "usb";
    else if (contains(pnp, "NVME")) d.Bus = "nvme";
    else d.Bus = base::ToLower(w.Iface);
    d.Model = std::string(base::TrimSpace(w.Model));
    d.Serial = std::string(base::TrimSpace(w.Serial));
    d.Firmware = std::string(base::TrimSpace(w.Fw));
    d.Removable = contains(base::ToLower(w.Media), "removable") || d.Bus == "usb";
    d.Path = std::move(w.Path);
    d.Size = w.Size;
    d.Mounts = std::move(w.Letters);
    d.Labels = std::move(w.Labels);
    d.FS = std::move(w.FS);
    for (const std::string& l : mountsOf(d))
      if (base::EqualFold(l, systemRoot)) d.System = true;
    d.Key = d.Serial.empty() ? d.Path : d.Serial;
    out.push_back(std::move(d));
  }
  return "";
}

Health winHealth(bool ran, std::string_view answer) {
  answer = base::TrimSpace(withoutBOM(answer));
  // A missing answer and an undecodable one both give unbekannt, with different notes.
  if (!ran || answer.empty()) return Health{"unbekannt", {}, std::string(kWinNoHealth)};
  winHealthJSON w;
  if (!json::Unmarshal(answer, w).empty()) return Health{"unbekannt", {}, std::string(kWinUnreadable)};
  Health h;
  h.Values["Zustand (Windows)"] = w.Health;
  h.Values["Betriebszustand"] = w.Op;
  std::string state = base::ToLower(w.Health);
  if (state == "healthy") {
    h.Status = "ok";
  } else if (state == "warning") {
    h.Status = "warnung";
    h.Note = "Windows meldet eine Warnung";
  } else if (state == "unhealthy") {
    h.Status = "kritisch";
    h.Note = "Windows meldet den Datenträger als fehlerhaft";
  } else {
    h.Status = "unbekannt";
  }
  if (w.Temp && *w.Temp > 0) h.Values["Temperatur"] = std::to_string(*w.Temp) + " °C";
  if (w.Wear) {
    h.Values["Verschleiß"] = std::to_string(*w.Wear) + " %";
    // High wear only turns ok into warnung: Healthy with wear 93 becomes warnung, while Unhealthy
    // with 93 stays kritisch.
    if (*w.Wear >= 90 && h.Status == "ok") {
      h.Status = "warnung";
      h.Note = "hoher Verschleiß";
    }
  }
  if (w.Rerr) h.Values["Lesefehler"] = std::to_string(*w.Rerr);
  if (w.Werr) h.Values["Schreibfehler"] = std::to_string(*w.Werr);
  if (w.Hours) h.Values["Betriebsstunden"] = std::to_string(*w.Hours);
  // When neither temperature nor wear came back, a hint about administrator rights is shown.
  if (!w.Temp && !w.Wear) h.Values["Hinweis"] = "Detailzähler nur mit Administratorrechten";
  return h;
}

}  // namespace zarvek::drives
