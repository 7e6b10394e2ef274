// The Windows form's text work, tested on every platform: the PowerShell listing and health
// answers, the quoting of a serial inside a script and the arguments of PowerShell.
#include "drives/powershell.h"

#include <gtest/gtest.h>

#include "fake_tools.h"

namespace zarvek::drives {
namespace {

using testing::fixture;

// parseWinDisks takes the listing JSON together with the system drive's root, and the expected
// list covers NVMe, SATA, USB and an empty card reader.
TEST(PowerShell, Listing) {
  std::vector<Drive> out;
  // With an empty argument, systemDriveRoot gives "C:\\", and the disk holding the volume "c:\\"
  // is marked as the system drive, so the letter is matched regardless of case.
  ASSERT_EQ(parseWinDisks(fixture("ps-list.json"), systemDriveRoot(""), out), "");
  EXPECT_EQ(base::json::Marshal(out),
            // NVMe behind the SCSI interface, the system drive by a lower-case letter.
            R"j([{"key":"0025_38B1_1234_5678.","path":"\\\\.\\PHYSICALDRIVE0","vendor":"","model":"Samsung SSD 980 PRO 1TB",)j"
            R"j("serial":"0025_38B1_1234_5678.","size":1000202273280,"bus":"nvme","removable":false,"mounts":["c:\\"],)j"
            R"j("labels":["Windows"],"fs":["NTFS"],"system":true,"firmware":"5B2QGXA7"},)j"
            // SATA: the interface type in lower case; empty labels are kept.
            R"j({"key":"WD-WCC6Y4KJ1234","path":"\\\\.\\PHYSICALDRIVE1","vendor":"","model":"WDC WD10EZEX-08WN4A0",)j"
            R"j("serial":"WD-WCC6Y4KJ1234","size":1000202273280,"bus":"ide","removable":false,"mounts":["D:\\","E:\\"],)j"
            R"j("labels":["Daten",""],"fs":["NTFS","exFAT"],"system":false,"firmware":"01.01A01"},)j"
            // USBSTOR: bus usb and removable although the media type says fixed.
            R"j({"key":"4C530001230913117442","path":"\\\\.\\PHYSICALDRIVE2","vendor":"","model":"SanDisk Ultra USB Device",)j"
            R"j("serial":"4C530001230913117442","size":15724217856,"bus":"usb","removable":true,"mounts":["F:\\"],)j"
            R"j("labels":["STICK"],"fs":["FAT32"],"system":false,"firmware":"1.00"},)j"
            // A card reader without a card: no serial, no size, no volumes.
            R"j({"key":"\\\\.\\PHYSICALDRIVE3","path":"\\\\.\\PHYSICALDRIVE3","vendor":"","model":"Generic- SD/MMC",)j"
            R"j("serial":"","size":0,"bus":"scsi","removable":true,"mounts":[],"labels":[],"fs":[],"system":false,"firmware":""}])j");

  // With "D:" as the root, the flag moves to the second disk, so System follows the given root and
  // not anything in the listing.
  ASSERT_EQ(parseWinDisks(fixture("ps-list.json"), systemDriveRoot("D:"), out), "");
  EXPECT_FALSE(out[0].System);
  EXPECT_TRUE(out[1].System);
  // An empty array is a valid answer with no drives, and it replaces the list left in out by the
  // call before.
  ASSERT_EQ(parseWinDisks("[]", "C:\\", out), "");
  EXPECT_TRUE(out.empty());
  // Empty text, a PowerShell error line, a single object instead of an array and a size given as
  // text are all refused. The error must start with the prefix, carry some detail after it, and
  // leave out empty.
  for (std::string bad : {"", "Get-CimInstance : Zugriff verweigert", "{\"path\":\"x\"}", "[{\"size\":\"12\"}]"}) {
    std::string err = parseWinDisks(bad, "C:\\", out);
    EXPECT_EQ(err.rfind("Antwort nicht lesbar: ", 0), 0u) << bad;
    EXPECT_GT(err.size(), std::string("Antwort nicht lesbar: ").size());
    EXPECT_TRUE(out.empty());
  }
}

TEST(PowerShell, Health) {
  // Script not run or a blank answer gives unknown with kWinNoHealth; a cut-off answer gives the
  // unreadable note. Wear of 95 gives a warning despite Healthy, while 89 stays ok. A temperature
  // of 0 is left out, null counters add a hint, and a leading byte order mark is accepted.
  struct Case {
    bool ran;
    std::string answer, want;
  } cases[] = {
      {false, "", R"j({"status":"unbekannt","values":{},"note":")j" + std::string(kWinNoHealth) + "\"}"},
      {true, " \r\n", R"j({"status":"unbekannt","values":{},"note":")j" + std::string(kWinNoHealth) + "\"}"},
      {true, "{\"health\":", R"j({"status":"unbekannt","values":{},"note":"Gesundheitswerte nicht lesbar."})j"},
      {true, R"j({"health":"Healthy","op":"OK","media":"SSD","temp":36,"wear":95,"rerr":0,"werr":0,"hours":8123})j",
       R"j({"status":"warnung","values":{"Betriebsstunden":"8123","Betriebszustand":"OK","Lesefehler":"0","Schreibfehler":"0",)j"
       R"j("Temperatur":"36 °C","Verschleiß":"95 %","Zustand (Windows)":"Healthy"},"note":"hoher Verschleiß"})j"},
      {true, R"j({"health":"HEALTHY","op":"OK","temp":0,"wear":89})j",
       R"j({"status":"ok","values":{"Betriebszustand":"OK","Verschleiß":"89 %","Zustand (Windows)":"HEALTHY"},"note":""})j"},
      // Without administrator rights the counters stay empty.
      {true, "\xEF\xBB\xBF" R"j({"health":"Healthy","op":"OK","media":"HDD","temp":null,"wear":null,"rerr":null,"werr":null,"hours":null})j",
       R"j({"status":"ok","values":{"Betriebszustand":"OK","Hinweis":"Detailzähler nur mit Administratorrechten","Zustand (Windows)":"Healthy"},"note":""})j"},
      {true, R"j({"health":"Warning","op":"Degraded,Predictive Failure","wear":99})j",
       R"j({"status":"warnung","values":{"Betriebszustand":"Degraded,Predictive Failure","Verschleiß":"99 %","Zustand (Windows)":"Warning"},)j"
       R"j("note":"Windows meldet eine Warnung"})j"},
      {true, R"j({"health":"Unhealthy","op":"Lost Communication","temp":51})j",
       R"j({"status":"kritisch","values":{"Betriebszustand":"Lost Communication","Temperatur":"51 °C","Zustand (Windows)":"Unhealthy"},)j"
       R"j("note":"Windows meldet den Datenträger als fehlerhaft"})j"},
      {true, R"j({"health":"Unknown","op":"","temp":30})j",
       R"j({"status":"unbekannt","values":{"Betriebszustand":"","Temperatur":"30 °C","Zustand (Windows)":"Unknown"},"note":""})j"},
  };
  // The cases compare the full marshalled result, including the order in which the values appear.
  for (const Case& c : cases) EXPECT_EQ(base::json::Marshal(winHealth(c.ran, c.answer)), c.want) << c.answer;
}

// psQuoted doubles every single quote, including the four typographic forms that PowerShell also
// treats as quotes, drops NUL bytes and passes everything else through, even a cut-off multibyte
// sequence.
TEST(PowerShell, QuotingInsideTheScript) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"WD-WCC6Y4KJ1234", "WD-WCC6Y4KJ1234"},
      {"O'Brien", "O''Brien"},
      {"''", "''''"},
      {"a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B", "a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A" "d\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x9C\"$(calc)`", "\xE2\x80\x9C\"$(calc)`"},  // nothing else is special inside single quotes
      {std::string("a\0b", 3), "ab"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(psQuoted(c.in), c.want) << c.in;
  // The serial is placed quoted at the very start of the script, so a serial that tries to close
  // the quote and add a command stays a text.
  std::string s = healthScript("x'; Remove-Item C:\\ -Recurse; '");
  EXPECT_EQ(s.rfind("$s = 'x''; Remove-Item C:\\ -Recurse; '''; ", 0), 0u) << s;
}

// psArgs gives six arguments ending in -Command and the script, with UTF-8 output set first so
// that non-ASCII names come back unchanged.
TEST(PowerShell, CommandLine) {
  std::vector<std::string> args = psArgs("Get-Date");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[4], "-Command");
  EXPECT_EQ(args[5], "[Console]::OutputEncoding=[Text.Encoding]::UTF8; Get-Date");
  // systemDriveRoot adds a backslash to the drive it is given and falls back to C: when that is
  // empty.
  EXPECT_EQ(systemDriveRoot(""), "C:\\");
  EXPECT_EQ(systemDriveRoot("E:"), "E:\\");
}

}  // namespace
}  // namespace zarvek::drives
