/*
 * Turns smartctl's JSON output into a Health verdict. healthFromSmartctl decodes the parts that
 * matter into smartJSON, flattens the ATA attribute table into smartAttr values and hands
 * everything to interpret. interpret records readings under German labels and raises a Verdict
 * whose status only climbs from ok to warnung to kritisch. nopHealthNVMe builds the verdicts for
 * cases without a usable answer, adding an NVMe controller's firmware revision when it can be
 * read.
 */
#include "drives/health.h"

#include <fstream>

#include "base/utf8.h"

namespace zarvek::drives {

// JSON forms of the records of health.h (found by argument-dependent lookup, so outside the
// unnamed namespace).
template <class V> void fields(V& v, smartStatus& s) { v("passed", s.Passed); }
template <class V> void fields(V& v, smartTemperature& s) { v("current", s.Current); }
template <class V> void fields(V& v, smartPowerOn& s) { v("hours", s.Hours); }
template <class V> void fields(V& v, nvmeLog& n) {
  v("critical_warning", n.CriticalWarning);
  v("percentage_used", n.PercentageUsed);
  v("media_errors", n.MediaErrors);
  v("available_spare", n.AvailableSpare);
}

namespace {

struct rawValue {
  int64_t Value = 0;
};
template <class V> void fields(V& v, rawValue& r) { v("value", r.Value); }

struct attrJSON {
  int64_t ID = 0;
  std::string Name;
  rawValue Raw;
};
template <class V> void fields(V& v, attrJSON& a) {
  v("id", a.ID);
  v("name", a.Name);
  v("raw", a.Raw);
}

struct attrTable {
  std::vector<attrJSON> Table;
};
template <class V> void fields(V& v, attrTable& t) { v("table", t.Table); }

struct smartJSON {
  std::optional<smartStatus> SmartStatus;
  std::optional<smartTemperature> Temperature;
  std::optional<smartPowerOn> PowerOnTime;
  std::optional<attrTable> Attributes;
  std::optional<nvmeLog> NVMe;
};
template <class V> void fields(V& v, smartJSON& s) {
  v("smart_status", s.SmartStatus);
  v("temperature", s.Temperature);
  v("power_on_time", s.PowerOnTime);
  v("ata_smart_attributes", s.Attributes);
  v("nvme_smart_health_information_log", s.NVMe);
}

// Any status other than the two named ones ranks 0, the same as "ok", so raise never lowers a
// status.
int rank(std::string_view status) {
  if (status == "warnung") return 1;
  if (status == "kritisch") return 2;
  return 0;
}

struct Verdict {
  std::string status = "ok";
  std::vector<std::string> notes;
  // Every call keeps its note even when the status stays the same, so Note lists all reasons, not
  // only the worst.
  void raise(std::string_view to, std::string note) {
    notes.push_back(std::move(note));
    if (rank(to) > rank(status)) status = std::string(to);
  }
};

}  // namespace

Health interpret(const std::optional<smartStatus>& status, const std::optional<smartTemperature>& temp,
                 const std::optional<smartPowerOn>& power, const std::vector<smartAttr>& attrs,
                 const std::optional<nvmeLog>& nvme) {
  Health h;
  Verdict v;
  if (status) {
    h.Values["SMART-Gesamtstatus"] = status->Passed ? "bestanden" : "FEHLGESCHLAGEN";
    if (!status->Passed) v.raise("kritisch", "SMART-Selbsttest meldet Ausfall");
  }
  // A current temperature of 0 or below is taken as not reported and gives no reading; 70 °C and
  // above raises a warning.
  if (temp && temp->Current > 0) {
    h.Values["Temperatur"] = std::to_string(temp->Current) + " °C";
    if (temp->Current > 69) v.raise("warnung", "hohe Temperatur");
  }
  if (power) h.Values["Betriebsstunden"] = std::to_string(power->Hours);
  for (const smartAttr& a : attrs) {
    switch (a.ID) {
      case 5:
      case 197:
      // For these IDs a raw count of 1 to 50 warns and anything over 50 is critical: raw 3 gives
      // warnung with the note "<name> = 3".
      case 198: {
        std::string raw = std::to_string(a.Raw);
        h.Values[a.Name] = raw;
        if (a.Raw > 50) v.raise("kritisch", a.Name + " = " + raw);
        else if (a.Raw > 0) v.raise("warnung", a.Name + " = " + raw);
        break;
      }
      case 177:
      case 231:
      case 233:
        h.Values[a.Name] = std::to_string(a.Raw);
        break;
      default:
        break;
    }
  }
  if (nvme) {
    h.Values["Verschleiß"] = std::to_string(nvme->PercentageUsed) + " %";
    h.Values["Reserve"] = std::to_string(nvme->AvailableSpare) + " %";
    h.Values["Medienfehler"] = std::to_string(nvme->MediaErrors);
    // A set critical-warning value or wear of 100 % or more is critical; otherwise wear from 90 %
    // or any media error warns.
    if (nvme->CriticalWarning != 0 || nvme->PercentageUsed > 99)
      v.raise("kritisch", "NVMe meldet kritischen Zustand");
    else if (nvme->PercentageUsed > 89 || nvme->MediaErrors > 0)
      v.raise("warnung", "Verschleiß oder Medienfehler");
  }
  h.Status = v.status;
  h.Note = base::Join(v.notes, "; ");
  return h;
}

Health healthFromSmartctl(std::string_view answer, const Drive& d, std::string_view nvmeClass) {
  smartJSON s;
  if (base::json::Unmarshal(answer, s).empty()) {
    std::vector<smartAttr> attrs;
    if (s.Attributes)
      for (const attrJSON& a : s.Attributes->Table) attrs.push_back({a.ID, a.Name, a.Raw.Value});
    // Temperature or power-on hours alone give no verdict; such an answer counts as unreadable.
    if (s.SmartStatus || s.NVMe || !attrs.empty())
      return interpret(s.SmartStatus, s.Temperature, s.PowerOnTime, attrs, s.NVMe);
  }
  return nopHealthNVMe("unbekannt", {}, std::string(kNoteUnreadable), d, nvmeClass);
}

std::vector<std::string> smartctlArgs(const Drive& d) {
  std::vector<std::string> args = {"-j", "-H", "-A", "-i"};
  if (d.Bus == "usb") {
    args.push_back("-d");
    args.push_back("sat");
  }
  args.push_back(d.Path);
  return args;
}

Health nopHealthNVMe(std::string status, std::map<std::string, std::string> values, std::string note,
                     const Drive& d, std::string_view nvmeClass) {
  Health h{std::move(status), std::move(values), std::move(note)};
  std::string_view base = d.Path;
  if (size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  // Only device names starting with nvme get a firmware reading: /dev/nvme0n1 has base nvme0n1 and
  // controller nvme0, read from /sys/class/nvme/nvme0/firmware_rev with the default nvmeClass.
  if (base.substr(0, 4) != "nvme") return h;
  std::string_view ctrl = base;
  if (size_t n1 = base.find("n1"); n1 != std::string_view::npos) ctrl = base.substr(0, n1);
  std::ifstream f(std::string(nvmeClass) + "/" + std::string(ctrl) + "/firmware_rev", std::ios::binary);
  if (!f) return h;
  // The kernel's file holds a few characters; read no more than a page of it.
  std::string text(4096, '\0');
  f.read(text.data(), std::streamsize(text.size()));
  // A file shorter than the buffer sets eof and fail but not bad, so only a real read error drops
  // the firmware; gcount gives the characters actually read.
  if (f.bad()) return h;
  text.resize(size_t(f.gcount()));
  h.Values["Firmware"] = std::string(base::TrimSpace(text));
  return h;
}

}  // namespace zarvek::drives
