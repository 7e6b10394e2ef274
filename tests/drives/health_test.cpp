// Drive health from smartctl: the verdict rules, recorded answers of SATA, NVMe and USB
// drives, damaged answers, and the tool itself (fake and real).
#include "drives/health.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "fake_tools.h"

namespace zarvek::drives {
namespace {

using testing::fixture;
using Values = std::map<std::string, std::string>;

// The drive has only Path and Bus set, and Bus defaults to empty.
Drive drive(std::string path, std::string bus = "") {
  Drive d;
  d.Path = std::move(path);
  d.Bus = std::move(bus);
  return d;
}

// The JSON form lists values in sorted key order, as the expected strings show.
std::string text(const Health& h) { return base::json::Marshal(h); }

// interpret takes the overall SMART status, temperature, power-on hours, ATA attributes and the
// NVMe log, any of which may be absent. The result is "ok", "warnung" or "kritisch", and the worst
// finding wins. Notes are joined with "; " in the order overall status, temperature, attributes.
// 70 °C warns while 69 does not. A positive raw count on IDs 5, 197 or 198 warns, and 5 at 51 or
// 197 at 80 is critical while 5 at 50 only warns. Negative raws and attributes such as 177 or 9
// are shown but never judged.
TEST(Health, VerdictRules) {
  using A = std::vector<smartAttr>;
  std::optional<smartStatus> passed = smartStatus{true}, failed = smartStatus{false};
  auto temp = [](int64_t c) { return std::optional<smartTemperature>(smartTemperature{c}); };
  auto nv = [](int64_t crit, int64_t used, int64_t media) {
    // The fourth field is fixed at 100 and shows as "Reserve" "100 %".
    return std::optional<nvmeLog>(nvmeLog{crit, used, media, 100});
  };
  struct Case {
    const char* name;
    Health got;
    std::string status, note;
  } cases[] = {
      {"nothing", interpret({}, {}, {}, {}, {}), "ok", ""},
      {"healthy", interpret(passed, temp(35), smartPowerOn{1200}, A{{5, "Reallocated_Sector_Ct", 0}, {197, "Current_Pending_Sector", 0}, {198, "Offline_Uncorrectable", 0}}, {}), "ok", ""},
      {"69 °C", interpret({}, temp(69), {}, {}, {}), "ok", ""},
      {"70 °C", interpret({}, temp(70), {}, {}, {}), "warnung", "hohe Temperatur"},
      {"raw 50", interpret({}, {}, {}, A{{5, "Reallocated_Sector_Ct", 50}}, {}), "warnung", "Reallocated_Sector_Ct = 50"},
      {"raw 51", interpret({}, {}, {}, A{{5, "Reallocated_Sector_Ct", 51}}, {}), "kritisch", "Reallocated_Sector_Ct = 51"},
      {"raw 1 on 198", interpret({}, {}, {}, A{{198, "Offline_Uncorrectable", 1}}, {}), "warnung", "Offline_Uncorrectable = 1"},
      {"negative raw", interpret({}, {}, {}, A{{197, "Current_Pending_Sector", -3}}, {}), "ok", ""},
      {"wear attributes only read", interpret({}, {}, {}, A{{177, "Wear_Leveling_Count", 900}, {9, "Power_On_Hours", 99}}, {}), "ok", ""},
      {"failed and a warning stays critical, notes in order",
       interpret(failed, temp(75), {}, A{{5, "Reallocated_Sector_Ct", 3}}, {}), "kritisch",
       "SMART-Selbsttest meldet Ausfall; hohe Temperatur; Reallocated_Sector_Ct = 3"},
      {"warning then critical", interpret({}, {}, {}, A{{5, "R", 2}, {197, "P", 80}}, {}), "kritisch", "R = 2; P = 80"},
      {"nvme 89 %", interpret({}, {}, {}, {}, nv(0, 89, 0)), "ok", ""},
      {"nvme 90 %", interpret({}, {}, {}, {}, nv(0, 90, 0)), "warnung", "Verschleiß oder Medienfehler"},
      {"nvme media errors", interpret({}, {}, {}, {}, nv(0, 10, 1)), "warnung", "Verschleiß oder Medienfehler"},
      {"nvme 100 %", interpret({}, {}, {}, {}, nv(0, 100, 0)), "kritisch", "NVMe meldet kritischen Zustand"},
      {"nvme warning bit", interpret({}, {}, {}, {}, nv(0x10, 0, 0)), "kritisch", "NVMe meldet kritischen Zustand"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.Status, c.status) << c.name;
    EXPECT_EQ(c.got.Note, c.note) << c.name;
  }
  EXPECT_EQ(text(cases[1].got),
            R"j({"status":"ok","values":{"Betriebsstunden":"1200","Current_Pending_Sector":"0","Offline_Uncorrectable":"0",)j"
            R"j("Reallocated_Sector_Ct":"0","SMART-Gesamtstatus":"bestanden","Temperatur":"35 °C"},"note":""})j");
  Health h = interpret(passed, temp(35), smartPowerOn{1200}, A{{5, "Reallocated_Sector_Ct", 0}}, {});
  EXPECT_EQ(h.Values, (Values{{"SMART-Gesamtstatus", "bestanden"},
                              {"Temperatur", "35 °C"},
                              {"Betriebsstunden", "1200"},
                              {"Reallocated_Sector_Ct", "0"}}));
  // A temperature of 0 adds no Temperatur entry, and a failed status reads "FEHLGESCHLAGEN".
  EXPECT_EQ(interpret(failed, temp(0), {}, {}, nv(1, 7, 2)).Values,
            (Values{{"SMART-Gesamtstatus", "FEHLGESCHLAGEN"}, {"Verschleiß", "7 %"}, {"Reserve", "100 %"}, {"Medienfehler", "2"}}));
}

TEST(Health, RecordedAnswers) {
  Drive sata = drive("/dev/sda");
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {"smart-sata-ssd.json",
       R"j({"status":"ok","values":{"Betriebsstunden":"1200","Reallocated_Sector_Ct":"0","SMART-Gesamtstatus":"bestanden",)j"
       R"j("Temperatur":"35 °C","Wear_Leveling_Count":"12"},"note":""})j"},
      {"smart-hdd-pending.json",
       R"j({"status":"kritisch","values":{"Betriebsstunden":"45512","Current_Pending_Sector":"51","Offline_Uncorrectable":"0",)j"
       R"j("Reallocated_Sector_Ct":"8","SMART-Gesamtstatus":"bestanden","Temperatur":"41 °C"},)j"
       R"j("note":"Reallocated_Sector_Ct = 8; Current_Pending_Sector = 51"})j"},
      {"smart-hdd-failed.json",
       R"j({"status":"kritisch","values":{"Betriebsstunden":"70233","Current_Pending_Sector":"0","Reallocated_Sector_Ct":"10",)j"
       R"j("SMART-Gesamtstatus":"FEHLGESCHLAGEN","Temperatur":"72 °C"},)j"
       R"j("note":"SMART-Selbsttest meldet Ausfall; hohe Temperatur; Reallocated_Sector_Ct = 10"})j"},
      {"smart-attrs-only.json",
       R"j({"status":"warnung","values":{"Media_Wearout_Indicator":"4711","Offline_Uncorrectable":"1","Reallocated_Sector_Ct":"0"},)j"
       R"j("note":"Offline_Uncorrectable = 1"})j"},
      {"smart-nvme.json",
       R"j({"status":"ok","values":{"Betriebsstunden":"5321","Medienfehler":"0","Reserve":"100 %","SMART-Gesamtstatus":"bestanden",)j"
       R"j("Temperatur":"38 °C","Verschleiß":"3 %"},"note":""})j"},
      {"smart-nvme-worn.json",
       R"j({"status":"warnung","values":{"Betriebsstunden":"5321","Medienfehler":"0","Reserve":"64 %","SMART-Gesamtstatus":"bestanden",)j"
       R"j("Temperatur":"38 °C","Verschleiß":"91 %"},"note":"Verschleiß oder Medienfehler"})j"},
      {"smart-nvme-media-errors.json",
       R"j({"status":"warnung","values":{"Betriebsstunden":"5321","Medienfehler":"3","Reserve":"100 %","SMART-Gesamtstatus":"bestanden",)j"
       R"j("Temperatur":"38 °C","Verschleiß":"12 %"},"note":"Verschleiß oder Medienfehler"})j"},
      {"smart-nvme-critical.json",
       R"j({"status":"kritisch","values":{"Betriebsstunden":"5321","Medienfehler":"0","Reserve":"5 %","SMART-Gesamtstatus":"FEHLGESCHLAGEN",)j"
       R"j("Temperatur":"38 °C","Verschleiß":"100 %"},"note":"SMART-Selbsttest meldet Ausfall; NVMe meldet kritischen Zustand"})j"},
  };
  // "/nonexistent" as the NVMe class folder keeps firmware out of these values. The
  // attributes-only answer is still judged without an overall status.
  for (const Case& c : cases) EXPECT_EQ(text(healthFromSmartctl(fixture(c.file), sata, "/nonexistent")), c.want) << c.file;

  const std::string unreadable = R"j({"status":"unbekannt","values":{},"note":")j" + std::string(kNoteUnreadable) + "\"}";
  // Any of these answers is unreadable: a bridge that passes nothing, missing rights, an empty
  // table, wrong types, a cut at 3000 bytes, empty text, a banner alone, null or an array. Each
  // gives "unbekannt" with empty values.
  for (std::string answer : {fixture("smart-usb-bridge.json"), fixture("smart-no-rights.json"), fixture("smart-empty-table.json"),
                             fixture("smart-wrong-types.json"), fixture("smart-sata-ssd.json").substr(0, 3000), std::string(""),
                             std::string("smartctl 7.3 2022-02-28 r5338 [x86_64-linux] (local build)\n"), std::string("null"),
                             std::string("[]")})
    EXPECT_EQ(text(healthFromSmartctl(answer, sata, "/nonexistent")), unreadable) << answer.substr(0, 60);
}

TEST(Health, NVMeFirmwareFromTheKernel) {
  char tmpl[] = "/tmp/zarvek-nvme-XXXXXX";
  std::string cls = mkdtemp(tmpl);
  // nvme0 and nvme10 exist so that nvme10n1 must not match the nvme0 folder by prefix.
  std::filesystem::create_directories(cls + "/nvme0");
  std::filesystem::create_directories(cls + "/nvme10");
  testing::writeText(cls + "/nvme0/firmware_rev", "2B2QEXM7\n");
  testing::writeText(cls + "/nvme10/firmware_rev", " 1.0 ");
  struct Case {
    const char* path;
    const char* firmware;  // nullptr: no reading
  } cases[] = {
      {"/dev/nvme0n1", "2B2QEXM7"}, {"/dev/nvme10n1", "1.0"}, {"/dev/nvme1n1", nullptr},
      {"/dev/sda", nullptr},        {"/dev/nvme0", "2B2QEXM7"}, {"/dev/xnvme0n1", nullptr},
      {"nvme0n1", "2B2QEXM7"},
  };
  for (const Case& c : cases) {
    // nopHealthNVMe keeps the given status, values and note and only adds Firmware where it finds
    // one.
    Health h = nopHealthNVMe("unbekannt", {{"a", "b"}}, "n", drive(c.path), cls);
    EXPECT_EQ(h.Status, "unbekannt");
    EXPECT_EQ(h.Note, "n");
    EXPECT_EQ(h.Values.at("a"), "b");
    if (c.firmware) EXPECT_EQ(h.Values["Firmware"], c.firmware) << c.path;
    else EXPECT_FALSE(h.Values.count("Firmware")) << c.path;
  }
  // An unreadable NVMe drive still shows the firmware revision.
  Health h = healthFromSmartctl(fixture("smart-no-rights.json"), drive("/dev/nvme0n1"), cls);
  EXPECT_EQ(text(h), R"j({"status":"unbekannt","values":{"Firmware":"2B2QEXM7"},"note":")j" + std::string(kNoteUnreadable) + "\"}");
  std::filesystem::remove_all(cls);
}

// FakeTools makes its script folder the whole PATH. The fallbacks point at files that do not
// exist, so only the fake smartctl is found unless a test changes them.
struct ToolFixture : ::testing::Test {
  testing::FakeTools t;
  SmartctlSetup setup;
  void SetUp() override {
    setup.fallbacks = {t.dir + "/none1", t.dir + "/none2"};
    setup.nvmeClass = t.dir + "/nvme";
  }
};

TEST_F(ToolFixture, RunsSmartctlWithTheDrivesPath) {
  t.set("smartctl.json", fixture("smart-hdd-pending.json"));
  t.set("smartctl.exit", "4");  // smartctl's status bits do not matter
  Health h = readHealthWith(drive("/dev/sdb", "sata"), setup);
  EXPECT_EQ(h.Status, "kritisch");
  // The arguments are JSON output, health, attributes and info, each on its own line, and then the
  // device path last.
  EXPECT_EQ(t.get("smartctl.args"), "-j\n-H\n-A\n-i\n/dev/sdb\n");

  // Behind a USB bridge the SAT pass-through is asked for; a bridge that passes nothing gives
  // "unbekannt".
  t.set("smartctl.json", fixture("smart-usb-bridge.json"));
  h = readHealthWith(drive("/dev/sdd", "usb"), setup);
  // For the usb bus, "-d sat" is inserted before the path.
  EXPECT_EQ(t.get("smartctl.args"), "-j\n-H\n-A\n-i\n-d\nsat\n/dev/sdd\n");
  EXPECT_EQ(h.Status, "unbekannt");
  EXPECT_EQ(h.Note, kNoteUnreadable);
  EXPECT_TRUE(h.Values.empty());
}

TEST_F(ToolFixture, MissingToolAndFallbacks) {
  t.disable("smartctl");
  Health h = readHealthWith(drive("/dev/sda"), setup);
  EXPECT_EQ(h.Status, "unbekannt");
  // A tool found neither on PATH nor in any fallback gives the install hint instead of the
  // unreadable note.
  EXPECT_EQ(h.Note, "smartctl (Paket smartmontools) ist nicht installiert.");

  // Outside the search path, the last of the fixed places that exists is taken.
  t.set("smartctl.json", fixture("smart-nvme.json"));
  std::filesystem::create_directories(t.dir + "/sbin");
  std::filesystem::copy_file(t.dir + "/smartctl", t.dir + "/sbin/smartctl");
  chmod((t.dir + "/sbin/smartctl").c_str(), 0755);
  setup.fallbacks = {t.dir + "/sbin/smartctl", t.dir + "/none"};
  EXPECT_EQ(readHealthWith(drive("/dev/nvme0n1"), setup).Status, "ok");
  // This file exists but was made non-executable by disable, so the run fails and yields the
  // unreadable note, not the install hint.
  setup.fallbacks = {t.dir + "/smartctl", t.dir + "/none"};  // exists, though not executable here
  h = readHealthWith(drive("/dev/nvme0n1"), setup);
  EXPECT_EQ(h.Note, kNoteUnreadable);
}

TEST_F(ToolFixture, ToolThatHangsIsEnded) {
  t.set("smartctl.json", fixture("smart-nvme.json"));
  t.set("smartctl.sleep", "30");
  // The fake sleeps 30 s against a 300 ms timeout, and the ended run counts as unreadable.
  setup.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  Health h = readHealthWith(drive("/dev/sda"), setup);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(h.Status, "unbekannt");
  EXPECT_EQ(h.Note, kNoteUnreadable);
}

// A device path from the drive list that smartctl could take for an option never reaches it.
TEST_F(ToolFixture, PathThatLooksLikeAnOptionIsNotPassed) {
  t.set("smartctl.json", fixture("smart-nvme.json"));
  // A leading dash, an empty path and a relative path are all refused before smartctl runs.
  // Clearing smartctl.args first means an empty read proves that this call never started.
  for (std::string path : {"-s on", "--smart=off", "", "dev/sda"}) {
    t.unset("smartctl.args");
    Health h = readHealthWith(drive(path), setup);
    EXPECT_EQ(h.Status, "unbekannt") << path;
    EXPECT_EQ(t.get("smartctl.args"), "") << path;
  }
}

// The real smartctl accepts the command line; a file that is no drive gives "unbekannt".
TEST_F(ToolFixture, RealSmartctl) {
  const std::string real = "/usr/sbin/smartctl";
  if (access(real.c_str(), X_OK) != 0) GTEST_SKIP() << "smartmontools is not installed (scripts/setup installs it)";
  // Disabling the fake leaves the real binary in fallbacks as the only smartctl.
  t.disable("smartctl");
  setup.fallbacks = {real};
  // A 4096-byte file of zeros stands in for the device, once for each bus.
  testing::writeText(t.dir + "/disk", std::string(4096, '\0'));
  for (std::string bus : {"sata", "usb"}) {
    Health h = readHealthWith(drive(t.dir + "/disk", bus), setup);
    EXPECT_EQ(h.Status, "unbekannt");
    EXPECT_EQ(h.Note, kNoteUnreadable);
  }
}

}  // namespace
}  // namespace zarvek::drives
