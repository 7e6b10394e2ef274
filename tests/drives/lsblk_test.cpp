// The drive list from lsblk's answer: recorded answers of several versions of the tool,
// damaged answers, and the tool itself (fake and real).
#include "drives/lsblk.h"

#include <gtest/gtest.h>

#include "base/process.h"
#include "fake_tools.h"

namespace zarvek::drives {
namespace {

using testing::fixture;

// Parses one lsblk answer and returns the drives as JSON text, so a whole expected list can be
// compared as one string; a parse error is reported as a test failure here rather than handed
// back.
std::string listed(const std::string& answer) {
  std::vector<Drive> out;
  std::string err = parseLsblk(answer, out);
  EXPECT_EQ(err, "");
  return base::json::Marshal(out);
}

// Each recorded answer must give exactly the listed drives, field for field and in the same order,
// including which drives are left out and which one counts as the system drive.
TEST(Lsblk, RecordedAnswers) {
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      // util-linux 2.38 on a laptop: loop, zram, an optical drive and an empty card reader slot
      // are left out; swap gives no mount point; "/" makes the NVMe drive the system drive.
      {"lsblk-laptop.json",
       R"j([{"key":"4C530001230913117442","path":"/dev/sda","vendor":"SanDisk","model":"Ultra Fit","serial":"4C530001230913117442",)j"
       R"j("size":15728640000,"bus":"usb","removable":true,"mounts":["/media/anna/STICK"],"labels":["STICK"],"fs":["vfat"],)j"
       R"j("system":false,"firmware":"1.00"},)j"
       R"j({"key":"S4EVNX0N123456A","path":"/dev/nvme0n1","vendor":"","model":"Samsung SSD 970 EVO Plus 500GB",)j"
       R"j("serial":"S4EVNX0N123456A","size":512110190592,"bus":"nvme","removable":false,"mounts":["/boot/efi","/"],)j"
       R"j("labels":["root"],"fs":["vfat","ext4","swap"],"system":true,"firmware":"2B2QEXM7"}])j"},
      // util-linux 2.34: every value a text, MOUNTPOINT only, blanks around the texts; a RAM
      // disk and a disk whose size is no number are left out; hotplug "1" is removable.
      {"lsblk-old.json",
       R"j([{"key":"WD-WCC6Y4KJ1234","path":"/dev/sda","vendor":"ATA","model":"WDC WD10EZEX-08WN4A0","serial":"WD-WCC6Y4KJ1234",)j"
       R"j("size":1000204886016,"bus":"sata","removable":false,"mounts":["/home"],"labels":["daten"],"fs":["ext4"],)j"
       R"j("system":false,"firmware":"1A01"},)j"
       R"j({"key":"575834314142393435363738","path":"/dev/sdb","vendor":"WD","model":"Elements 25A2","serial":"575834314142393435363738",)j"
       R"j("size":2000398934016,"bus":"usb","removable":true,"mounts":["/media/backup"],"labels":["WD Elements"],"fs":["ntfs"],)j"
       R"j("system":false,"firmware":"1021"}])j"},
      // Disks without serial numbers are keyed by their paths (one without "path" gets
      // "/dev/" + name); "/" deep inside RAID and LVM makes both system drives; a size
      // with a fraction is truncated; rm 1 is removable; nothing is de-duplicated.
      {"lsblk-server.json",
       R"j([{"key":"/dev/sda","path":"/dev/sda","vendor":"QEMU","model":"QEMU HARDDISK","serial":"","size":53687091200,)j"
       R"j("bus":"sata","removable":false,"mounts":["/"],"labels":null,"fs":["linux_raid_member","LVM2_member","xfs","swap"],)j"
       R"j("system":true,"firmware":"2.5+"},)j"
       R"j({"key":"/dev/sdb","path":"/dev/sdb","vendor":"QEMU","model":"QEMU HARDDISK","serial":"","size":53687091200,)j"
       R"j("bus":"sata","removable":true,"mounts":["/"],"labels":null,"fs":["linux_raid_member","LVM2_member","xfs","swap"],)j"
       R"j("system":true,"firmware":"2.5+"}])j"},
  };
  // The fixture's name is streamed after a failure, so the message shows which recorded answer
  // went wrong.
  for (const Case& c : cases) EXPECT_EQ(listed(fixture(c.file)), c.want) << c.file;
}

TEST(Lsblk, ShapesOfSingleDevices) {
  // The cases that leave a device out show the rules: the type must be exactly "disk", so "Disk"
  // fails too; loop, zram and ram names are dropped; the size must be present, above zero and
  // within 64 bits. The text "+512" with a leading plus is still read as 512.
  struct Case {
    const char* dev;
    std::string want;  // "" when the device is left out
  } cases[] = {
      {R"j({"name":"loop3","type":"disk","size":100})j", ""},
      {R"j({"name":"zram1","type":"disk","size":100})j", ""},
      {R"j({"name":"ram15","type":"disk","size":100})j", ""},
      {R"j({"name":"sda1","type":"part","size":100})j", ""},
      {R"j({"name":"sr0","type":"rom","size":100})j", ""},
      {R"j({"name":"sda","type":"Disk","size":100})j", ""},
      {R"j({"name":"sdx","type":"disk","size":0,"tran":"usb","rm":true})j", ""},
      {R"j({"name":"sdx","type":"disk","size":-4096})j", ""},
      {R"j({"name":"sdx","type":"disk","size":"18446744073709551616"})j", ""},
      {R"j({"name":"sdx","type":"disk","size":1e30})j", ""},
      {R"j({"name":"sdx","type":"disk"})j", ""},
      // Minimal: nothing but name, type and size.
      {R"j({"name":"sdx","type":"disk","size":"+512"})j",
       R"j({"key":"/dev/sdx","path":"/dev/sdx","vendor":"","model":"","serial":"","size":512,"bus":"","removable":false,)j"
       R"j("mounts":null,"labels":null,"fs":null,"system":false,"firmware":""})j"},
      // Both mount point forms, blanks, "[SWAP]", "/boot" and "/usr", labels and types trimmed.
      {R"j({"name":"sdx","type":"disk","size":1,"serial":" \u00a0 ","rm":"true","mountpoints":[null," /boot ","[SWAP]",""],"mountpoint":"/usr",)j"
       R"j("children":[{"name":"sdx1","type":"part","label":"  ","fstype":" vfat ","mountpoints":["/media/a b"],"children":[{"name":"x","label":"L"}]}]})j",
       R"j({"key":"/dev/sdx","path":"/dev/sdx","vendor":"","model":"","serial":"","size":1,"bus":"","removable":true,)j"
       R"j("mounts":["/boot","/usr","/media/a b"],"labels":["L"],"fs":["vfat"],"system":true,"firmware":""})j"},
      // Flags in every form the tool has used.
      {R"j({"name":"sdx","type":"disk","size":1,"rm":0,"hotplug":"1"})j", "removable"},
      {R"j({"name":"sdx","type":"disk","size":1,"rm":0.5})j", "removable"},
      {R"j({"name":"sdx","type":"disk","size":1,"rm":"0","hotplug":"yes"})j", "fixed"},
      {R"j({"name":"sdx","type":"disk","size":1,"rm":false,"hotplug":[1]})j", "fixed"},
  };
  // Each case is wrapped as the only element of blockdevices, and parsing must succeed even when
  // the device itself is dropped.
  for (const Case& c : cases) {
    std::vector<Drive> out;
    ASSERT_EQ(parseLsblk(std::string(R"j({"blockdevices":[)j") + c.dev + "]}", out), "") << c.dev;
    // An empty want means the device is left out, so the list must come back empty.
    if (c.want.empty()) {
      EXPECT_TRUE(out.empty()) << c.dev;
    } else if (c.want == "removable" || c.want == "fixed") {
      // For the flag cases only Removable is checked: rm 0.5 or hotplug "1" makes the drive
      // removable, while hotplug "yes" or [1] does not, which agrees with the truthy cases in
      // Numbers.
      ASSERT_EQ(out.size(), 1u) << c.dev;
      EXPECT_EQ(out[0].Removable, c.want == "removable") << c.dev;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.dev;
      // Any other case compares the single drive in full, where empty mount, label and type lists
      // come out as null.
      EXPECT_EQ(base::json::Marshal(out[0]), c.want) << c.dev;
    }
  }
}

TEST(Lsblk, DamagedAnswers) {
  // Builds an answer with one disk whose chain of partitions is levels deep and ends in an object
  // holding only a mount point, so reading that mount point needs the full depth.
  auto nested = [](int levels) {
    std::string deep;
    for (int i = 0; i < levels; i++) deep += R"j({"name":"x","type":"part","children":[)j";
    deep += R"j({"mountpoints":["/tief"]})j";
    for (int i = 0; i < levels; i++) deep += "]}";
    return R"j({"blockdevices":[{"name":"sda","type":"disk","size":1,"children":[)j" + deep + "]}]}";
  };
  // The cases show that a missing or null blockdevices reads as no drives. An object instead of an
  // array, a number as a name, a text as mountpoints, a cut-off answer, the tool's error text and
  // a top-level array all fail.
  struct Case {
    std::string answer;
    bool fails;
  } cases[] = {
      {"", true},
      {"lsblk: unknown column: MOUNTPOINTS", true},
      {fixture("lsblk-laptop.json").substr(0, 900), true},
      {R"j({"blockdevices":{}})j", true},
      {R"j({"blockdevices":[{"name":5,"type":"disk","size":1}]})j", true},
      {R"j({"blockdevices":[{"name":"sda","type":"disk","size":1,"mountpoints":"/"}]})j", true},
      {R"j([1,2,3])j", true},
      {R"j({"blockdevices":null})j", false},
      {R"j({})j", false},
      // Invalid UTF-8 in a label is read as U+FFFD, not refused.
      {"{\"blockdevices\":[{\"name\":\"sda\",\"type\":\"disk\",\"size\":1,\"label\":\"Fotos \xff\"}]}", false},
      // Nesting far deeper than any real answer is refused rather than read.
      {nested(4000), true},
      {nested(60), false},
  };
  // Only whether an error came back is checked for each case, and a failed parse must leave the
  // output empty.
  for (const Case& c : cases) {
    std::vector<Drive> out;
    std::string err = parseLsblk(c.answer, out);
    // The answer is cut to 80 bytes in the message because the nested answers run to many
    // kilobytes.
    EXPECT_EQ(!err.empty(), c.fails) << c.answer.substr(0, 80);
    if (c.fails) {
      EXPECT_TRUE(out.empty());
    }
  }
  // The 60-level answer is read again to show that a mount point from the bottom of the chain is
  // credited to its disk.
  std::vector<Drive> out;
  ASSERT_EQ(parseLsblk(nested(60), out), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Mounts, std::vector<std::string>{"/tief"});
  // The same out is reused after a successful parse; the error text for nesting that is too deep
  // is checked word for word.
  EXPECT_EQ(parseLsblk(nested(4000), out), "lsblk-Antwort zu tief verschachtelt");
}

TEST(Lsblk, Numbers) {
  // For numbers, toInt truncates a fraction toward zero and gives 0 beyond the 64-bit range, while
  // truthy holds for any non-zero number. For texts, toInt reads an optional sign and digits only,
  // so "-9223372036854775808" gives INT64_MIN, and only "1" and "true" are truthy. true is truthy
  // with toInt 0; arrays and objects give 0 and false.
  struct Case {
    std::string raw;
    int64_t toInt;
    bool truthy;
  } cases[] = {
      {"", 0, false},
      {"null", 0, false},
      {"0", 0, false},
      {"-0", 0, false},
      {"1", 1, true},
      {"2", 2, true},
      {"-7", -7, true},
      {"512.9", 512, true},
      {"-512.9", -512, true},
      {"9223372036854775807", 9223372036854775807, true},
      {"9223372036854775808", 0, true},
      {"1e300", 0, true},
      {"\"1\"", 1, true},
      {"\"true\"", 0, true},
      {"\"True\"", 0, false},
      {"\"0\"", 0, false},
      {"\"-12\"", -12, false},
      {"\"+12\"", 12, false},
      {"\" 12\"", 0, false},
      {"\"12 \"", 0, false},
      {"\"1_000\"", 0, false},
      {"\"0x10\"", 0, false},
      {"\"\"", 0, false},
      {"\"-\"", 0, false},
      {"\"-9223372036854775808\"", INT64_MIN, false},
      {"\"9223372036854775808\"", 0, false},
      {"true", 0, true},
      {"false", 0, false},
      {"[1]", 0, false},
      {"{}", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toInt(base::json::Raw{c.raw}), c.toInt) << c.raw;
    EXPECT_EQ(truthy(base::json::Raw{c.raw}), c.truthy) << c.raw;
  }
}

TEST(Lsblk, MountOfTheDataFolder) {
  // Mount points from all three drives compete, so the answer depends on the longest match over
  // every drive, not just one.
  std::vector<Drive> ds(3);
  ds[0].Mounts = {{"/", "/boot/efi"}};
  ds[1].Mounts = {{"/media/anna/STICK", "/media/anna/STICK2"}};
  ds[2].Mounts = {{"/home"}};
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/media/anna/STICK/Zarvek-Daten", "/media/anna/STICK"},
      {"/media/anna/STICK", "/media/anna/STICK"},
      {"/media/anna/STICK2/x", "/media/anna/STICK2"},
      {"/media/anna/STICKER/x", "/"},
      {"/home/anna/Zarvek-Daten", "/home"},
      {"/homework", "/"},
      {"/boot/efi/x", "/boot/efi"},
      {"", ""},
      {"relative/path", ""},
  };
  // A mount matches only when the path continues with "/" or ends there: "/homework" falls back to
  // "/", while "/boot/efi/x" beats "/". Empty and relative paths give "".
  for (const Case& c : cases) EXPECT_EQ(MountOf(ds, c.path), c.want) << c.path;
  EXPECT_EQ(MountOf({}, "/x"), "");
}

// The fake tool answers with the text set under "lsblk.json" and writes one line to "lsblk.args"
// per call.
TEST(Lsblk, ListRunsTheToolAndFallsBackToTheOldColumns) {
  testing::FakeTools t;
  t.set("lsblk.json", fixture("lsblk-laptop.json"));
  std::vector<Drive> out;
  ASSERT_EQ(List(out), "");
  EXPECT_EQ(out.size(), 2u);
  // The first call asks for JSON (-J), sizes in bytes (-b) and the new column list.
  EXPECT_EQ(t.get("lsblk.args"), "-J -b -o " + std::string(kLsblkColumns) + "\n");

  t.unset("lsblk.args");
  // With "lsblk.oldonly" set, List must call a second time with kLsblkColumnsOld, after the new
  // columns, and still read the older answer.
  t.set("lsblk.oldonly", "");
  t.set("lsblk.json", fixture("lsblk-old.json"));
  ASSERT_EQ(List(out), "");
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(t.get("lsblk.args"),
            "-J -b -o " + std::string(kLsblkColumns) + "\n-J -b -o " + std::string(kLsblkColumnsOld) + "\n");

  // A tool that fails and a tool that is missing give the same message, and both leave out empty.
  t.set("lsblk.fail", "");
  EXPECT_EQ(List(out), "lsblk nicht verfügbar – Datenträgererkennung nicht möglich");
  EXPECT_TRUE(out.empty());
  t.unset("lsblk.fail");
  t.disable("lsblk");
  EXPECT_EQ(List(out), "lsblk nicht verfügbar – Datenträgererkennung nicht möglich");

  t.enable("lsblk");
  t.unset("lsblk.oldonly");
  // A cut-off answer from a tool that did run must give some error, though its text is not fixed
  // here.
  t.set("lsblk.json", "{\"blockdevices\":[");
  EXPECT_NE(List(out), "");
}

// The real tool's answer on this machine reads without an error, whatever drives it shows.
TEST(Lsblk, RealToolAnswerReads) {
  // Skips rather than fails on machines without lsblk on the search path.
  if (!base::LookPath("lsblk")) GTEST_SKIP() << "lsblk is not installed";
  std::vector<Drive> out;
  ASSERT_EQ(List(out), "");
  for (const Drive& d : out) {
    // Whatever hardware is present, every listed drive must have a positive size, a non-empty key
    // and an absolute path.
    EXPECT_GT(d.Size, 0);
    EXPECT_FALSE(d.Key.empty());
    EXPECT_EQ(d.Path.substr(0, 1), "/");
  }
}

}  // namespace
}  // namespace zarvek::drives
