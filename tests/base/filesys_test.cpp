// The file-system steps and the atomic write on top of them. Written for both builds: the same
// file runs against the POSIX form on Linux and, under Wine, against the Win32 form.
#include "base/filesys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "base/atomic_file.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: the security headers need its types.
#include <aclapi.h>
#include <sddl.h>

#include <thread>

#include "base/wintext.h"
#endif

namespace zarvek::base {
namespace {

// A fresh folder below the system's temporary folder, removed afterwards. Its name holds
// "Zarvek-Prüfung", so that every step also meets a path beyond ASCII.
struct Folder {
  std::string path;
  Folder() {
    std::mt19937_64 rnd(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::u8string tmp = std::filesystem::temp_directory_path().u8string();
    path = std::string(tmp.begin(), tmp.end()) + "/Zarvek-Pr\xC3\xBC" "fung-" + std::to_string(rnd());
    EXPECT_EQ(MakeDir(path, 0700), 0);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
};

std::string read(const std::string& path) {
  std::string err;
  std::string s = ReadFileAll(path, err);
  EXPECT_EQ(err, "") << path;
  return s;
}

TEST(FileSys, CreateWriteReadAndReplace) {
  Folder d;
  File f;
  ASSERT_EQ(CreateExclusive(d.at("a.txt"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "erste Fassung"), 0);
  EXPECT_EQ(SyncFile(f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  // Nothing is created over what stands there.
  File again;
  EXPECT_EQ(CreateExclusive(d.at("a.txt"), 0600, again), EEXIST);
  EXPECT_FALSE(again.open());

  ASSERT_EQ(CreateExclusive(d.at("b.txt"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "zweite"), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(read(d.at("a.txt")), "erste Fassung");
  ASSERT_EQ(RenameFile(d.at("b.txt"), d.at("a.txt")), 0);
  EXPECT_EQ(read(d.at("a.txt")), "zweite");

  File reader;
  char buf[64];
  size_t n = 0;
  ASSERT_EQ(OpenRead(d.at("a.txt"), reader), 0);
  int64_t size = 0;
  EXPECT_EQ(FileSize(reader, size), 0);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(SeekFile(reader, 3), 0);
  ASSERT_EQ(ReadSome(reader, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "ite");
}

TEST(FileSys, MissingThingsAreENOENT) {
  Folder d;
  File f;
  PathInfo info;
  std::vector<DirEntry> entries;
  EXPECT_EQ(OpenRead(d.at("fehlt"), f), ENOENT);
  EXPECT_EQ(StatPath(d.at("fehlt"), info), ENOENT);
  EXPECT_EQ(RemoveFile(d.at("fehlt")), ENOENT);
  EXPECT_EQ(ReadDir(d.at("fehlt"), entries), ENOENT);
  std::string err;
  int e = 0;
  ReadFileAll(d.at("fehlt"), err, &e);
  EXPECT_EQ(e, ENOENT);
  EXPECT_EQ(err, PathError("open", d.at("fehlt"), ENOENT));
}

TEST(FileSys, FoldersLinksAndListings) {
  Folder d;
  ASSERT_EQ(MakeDir(d.at("sub"), 0700), 0);
  EXPECT_EQ(MakeDir(d.at("sub"), 0700), EEXIST);
  ASSERT_EQ(WriteFileAtomic(d.at("sub/x.bin"), std::string("\0\x01\xff", 3)), "");
  ASSERT_EQ(HardLink(d.at("sub/x.bin"), d.at("y.bin")), 0);
  EXPECT_EQ(read(d.at("y.bin")), std::string("\0\x01\xff", 3));
  PathInfo info;
  ASSERT_EQ(StatPath(d.at("sub"), info), 0);
  EXPECT_TRUE(info.isDir);
  ASSERT_EQ(StatPath(d.at("y.bin"), info), 0);
  EXPECT_TRUE(info.isRegular);
  std::vector<DirEntry> entries;
  ASSERT_EQ(ReadDir(d.path, entries), 0);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "sub");
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "y.bin");
  EXPECT_FALSE(entries[1].isDir);
  EXPECT_EQ(SyncFolder(d.path), 0);
  EXPECT_EQ(RemoveFile(d.at("y.bin")), 0);
}

TEST(FileSys, AtomicWriteKeepsThePreviousGeneration) {
  Folder d;
  AtomicWrite keep;
  keep.keepPrevious = true;
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":1}", keep), "");
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":2}", keep), "");
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":3}", keep), "");
  EXPECT_EQ(read(d.at("zarvek.json")), "{\"rev\":3}");
  EXPECT_EQ(read(d.at("zarvek.json.bak")), "{\"rev\":2}");
  PathInfo info;
  EXPECT_EQ(StatPath(d.at("zarvek.json.tmp"), info), ENOENT);
  // A stale ".tmp" left by a crash is replaced.
  File f;
  ASSERT_EQ(CreateExclusive(d.at("zarvek.json.tmp"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "halb"), 0);
  f = File();
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":4}", keep), "");
  EXPECT_EQ(read(d.at("zarvek.json")), "{\"rev\":4}");
}

// The folder's files and their contents, as a crash at this moment would leave them.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::vector<DirEntry> entries;
  EXPECT_EQ(ReadDir(dir, entries), 0);
  for (const DirEntry& e : entries)
    if (!e.isDir) out[e.name] = read(dir + "/" + e.name);
  return out;
}

// A folder whose target has had three generations: "drei" in place, "zwei" as ".bak".
void threeGenerations(const Folder& d, const AtomicWrite& keep) {
  for (const char* gen : {"eins", "zwei", "drei"}) ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), gen, keep), "");
}

// A write that fails at any step leaves the target and its previous generation as they were,
// and no ".tmp" beside them (a complete one would hold the refused content); a failure to keep
// the previous generation does not fail the write, and leaves a ".bak".
TEST(FileSys, AtomicWriteFailingAtEachStepKeepsBothGenerations) {
  struct Case {
    const char* step;
    int err;
    const char* wantErr;  // how the returned error begins; "" for success
    const char* target;
    const char* bak;
  };
  const Case cases[] = {
      {"open", EIO, "open ", "drei", "zwei"},
      {"write", EIO, "write ", "drei", "zwei"},
      {"sync", EIO, "sync ", "drei", "zwei"},
      {"close", EIO, "close ", "drei", "zwei"},
      {"link", EPERM, "", "vier", "drei"},  // no links on this file system: a copy
      {"keep", EIO, "", "vier", "zwei"},
      {"rename", EIO, "rename ", "drei", "drei"},  // the previous generation was taken over
      {"syncdir", EIO, "", "vier", "drei"},
  };
  static const Case* failing;
  static std::string target;
  atomicStepHook = [](const std::string& path, std::string_view step) {
    return path == target && step == failing->step ? failing->err : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Folder d;
    AtomicWrite keep;
    keep.keepPrevious = true;
    failing = &c;
    target.clear();
    threeGenerations(d, keep);
    target = d.at("zarvek.json");
    std::string err = WriteFileAtomic(target, "vier", keep);
    EXPECT_EQ(err.rfind(c.wantErr, 0), 0u) << err;
    EXPECT_EQ(err.empty(), std::string_view(c.wantErr).empty()) << err;
    std::map<std::string, std::string> files = filesIn(d.path);
    EXPECT_EQ(files["zarvek.json"], c.target);
    EXPECT_EQ(files["zarvek.json.bak"], c.bak);
    EXPECT_EQ(files.count("zarvek.json.bak.tmp"), 0u);
    EXPECT_EQ(files.count("zarvek.json.tmp"), 0u);
  }
  atomicStepHook = nullptr;
}

// Stopped at any step, a write leaves the old or the new content in place and a previous
// generation beside it: what a crash at that moment would leave.
TEST(FileSys, AtomicWriteStoppedAtEachStepLeavesTargetAndPreviousGeneration) {
  static std::string folder, target;
  static std::vector<std::pair<std::string, std::map<std::string, std::string>>> seen;
  atomicStepHook = [](const std::string& path, std::string_view step) {
    if (path == target) seen.emplace_back(std::string(step), filesIn(folder));
    return 0;
  };
  Folder d;
  folder = d.path;
  AtomicWrite keep;
  keep.keepPrevious = true;
  target = "";
  threeGenerations(d, keep);
  target = d.at("zarvek.json");
  seen.clear();
  ASSERT_EQ(WriteFileAtomic(target, "vier", keep), "");
  atomicStepHook = nullptr;
  std::vector<std::string> steps;
  bool replaced = false;
  for (auto& [step, files] : seen) {
    SCOPED_TRACE(step);
    steps.push_back(step);
    if (step == "syncdir") replaced = true;
    EXPECT_EQ(files["zarvek.json"], replaced ? "vier" : "drei");
    EXPECT_TRUE(files["zarvek.json.bak"] == "zwei" || files["zarvek.json.bak"] == "drei") << files["zarvek.json.bak"];
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"open", "write", "sync", "close", "link", "keep", "rename", "syncdir"}));
  EXPECT_EQ(filesIn(d.path), (std::map<std::string, std::string>{{"zarvek.json", "vier"}, {"zarvek.json.bak", "drei"}}));
}

TEST(FileSys, AppendAndTruncate) {
  Folder d;
  File f;
  ASSERT_EQ(OpenAppend(d.at("zarvek.log"), 0644, f), 0);
  ASSERT_EQ(WriteAll(f, "eins\n"), 0);
  f = File();
  ASSERT_EQ(OpenAppend(d.at("zarvek.log"), 0644, f), 0);
  ASSERT_EQ(WriteAll(f, "zwei\n"), 0);
  f = File();
  EXPECT_EQ(read(d.at("zarvek.log")), "eins\nzwei\n");
  ASSERT_EQ(CreateOrTruncate(d.at("zarvek.log"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "neu"), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(read(d.at("zarvek.log")), "neu");
}

// The cause a failed write is told with, and the advice to try again only where the cause
// passes by itself (another program lets go of the file), never for a full disk, a size limit
// or a folder the user may not write.
TEST(FileSys, SaveErrorNamesTheCauseAndAdvisesARetryOnlyWhereItPasses) {
  struct Case {
    const char* what;
    int err;
    const char* cause;
    bool again;
  };
  const Case cases[] = {
      {"full disk", ENOSPC, "kein Platz auf dem Datenträger", false},
      {"file-size limit", EFBIG, "die Datei würde die erlaubte Größe überschreiten", false},
      {"other", EIO, "die Datei lässt sich nicht schreiben", false},
#ifdef _WIN32
      {"disk full", ErrnoOf(ERROR_DISK_FULL), "kein Platz auf dem Datenträger", false},
      {"handle disk full", ErrnoOf(ERROR_HANDLE_DISK_FULL), "kein Platz auf dem Datenträger", false},
      {"access denied", ErrnoOf(ERROR_ACCESS_DENIED), "keine Schreibrechte", false},
      {"write-protected medium", ErrnoOf(ERROR_WRITE_PROTECT), "Datei oder Datenträger ist schreibgeschützt", false},
      {"sharing violation", ErrnoOf(ERROR_SHARING_VIOLATION),
       "von einem anderen Programm geöffnet, etwa einem Virenscanner oder einer Sicherung", true},
      {"lock violation", ErrnoOf(ERROR_LOCK_VIOLATION),
       "von einem anderen Programm geöffnet, etwa einem Virenscanner oder einer Sicherung", true},
#else
      {"read-only file system", EROFS, "Ordner ist schreibgeschützt", false},
      {"permission denied", EACCES, "keine Schreibrechte", false},
      {"operation not permitted", EPERM, "keine Schreibrechte", false},
#endif
  };
  const std::string path = "/daten/zarvek.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SaveError(path, c.err, "write x: y"), std::string("Speichern fehlgeschlagen: ") + c.cause + " (" +
                                                         NativePath(path) + ") – write x: y" +
                                                         (c.again ? ". Bitte gleich noch einmal versuchen." : ""));
  }
  EXPECT_EQ(WriteError("Sicherung konnte nicht zwischengespeichert werden", path, ENOSPC, "write x: y"),
            "Sicherung konnte nicht zwischengespeichert werden: kein Platz auf dem Datenträger (" + NativePath(path) +
                ") – write x: y");
}

TEST(FileSys, PathsShownWithTheSystemsSeparators) {
#ifdef _WIN32
  EXPECT_EQ(NativePath("Z:\\work\\Programme/Zarvek-Daten/zarvek.json"), "Z:\\work\\Programme\\Zarvek-Daten\\zarvek.json");
  EXPECT_EQ(PathError("open", "C:/Daten\\x.json", ENOENT), "open C:\\Daten\\x.json: no such file or directory");
#else
  EXPECT_EQ(NativePath("/home/j\xC3\xBCrgen/Zarvek-Daten"), "/home/j\xC3\xBCrgen/Zarvek-Daten");
  EXPECT_EQ(PathError("open", "/d/x.json", ENOENT), "open /d/x.json: no such file or directory");
#endif
}

#ifdef _WIN32
// One entry of an access list as the system reads it back.
struct Ace {
  std::string sid;
  DWORD mask = 0;
  int flags = 0;
  bool operator==(const Ace&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Ace& a) {
  return o << "(" << a.sid << " " << std::hex << a.mask << " " << a.flags << std::dec << ")";
}

struct Acl {
  bool readable = false;
  bool isProtected = false;
  std::vector<Ace> aces;
};

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

Acl aclOf(const std::string& path) {
  Acl out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return out;
  out.readable = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(sd, &control, &revision)) out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
    void* p = nullptr;
    if (!GetAce(dacl, i, &p)) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(p);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      out.aces.push_back(Ace{"denied or other", 0, ace->Header.AceType});
      continue;
    }
    out.aces.push_back(Ace{sidText(&ace->SidStart), ace->Mask, ace->Header.AceFlags});
  }
  LocalFree(sd);
  return out;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), size, &size));
  CloseHandle(token);
  return sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

// Wine keeps no access lists of its own: it turns them into the Unix mode of the file and
// makes one up from that mode when asked. Who is granted what survives that; the order of the
// entries and the mark that the list is protected do not.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// An owner-only file or folder carries its own protected list: the user and SYSTEM, full
// access, nothing inherited from the folder it lies in (no entry for everyone, as the
// folders of the tests have).
void expectOwnerOnly(const std::string& path, int inherit) {
  Acl acl = aclOf(path);
  ASSERT_TRUE(acl.readable) << path;
  if (!underWine()) {
    EXPECT_TRUE(acl.isProtected) << path;
  }
  std::vector<Ace> want = {{"S-1-5-18", FILE_ALL_ACCESS, inherit}, {currentUserSid(), FILE_ALL_ACCESS, inherit}};
  auto bySid = [](const Ace& a, const Ace& b) { return a.sid < b.sid; };
  std::sort(want.begin(), want.end(), bySid);
  std::sort(acl.aces.begin(), acl.aces.end(), bySid);
  EXPECT_EQ(acl.aces, want) << path;
}

// A file of another mode keeps what its folder gives it: on Windows an inherited list, under
// Wine one made up from the umask's mode, with an entry for everyone (S-1-1-0).
void expectInherited(const std::string& path) {
  Acl acl = aclOf(path);
  ASSERT_TRUE(acl.readable) << path;
  if (!underWine()) {
    EXPECT_FALSE(acl.isProtected) << path;
    return;
  }
  bool everyone = false;
  for (const Ace& a : acl.aces) everyone = everyone || a.sid == "S-1-1-0";
  EXPECT_TRUE(everyone) << path;
}

TEST(FileSys, OwnerOnlyFilesAndFoldersGetTheirOwnAccessList) {
  Folder d;
  File f;
  ASSERT_EQ(CreateExclusive(d.at("neu.json"), 0600, f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  expectOwnerOnly(d.at("neu.json"), 0);
  // The atomic write of a secret: its ".tmp" is made owner-only, and the rename keeps that.
  AtomicWrite secret;
  secret.mode = 0600;
  ASSERT_EQ(WriteFileAtomic(d.at("backup.json"), "{}", secret), "");
  expectOwnerOnly(d.at("backup.json"), 0);
  // A file that stood there with inherited rights is narrowed when it is written again.
  ASSERT_EQ(CreateExclusive(d.at(".instanz.json"), 0644, f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  expectInherited(d.at(".instanz.json"));
  ASSERT_EQ(CreateOrTruncate(d.at(".instanz.json"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "{}"), 0);
  ASSERT_EQ(CloseFile(f), 0);
  expectOwnerOnly(d.at(".instanz.json"), 0);
  EXPECT_EQ(read(d.at(".instanz.json")), "{}");
  // An owner-only folder hands its list down to what is made inside it.
  ASSERT_EQ(MakeDir(d.at("ablage"), 0700), 0);
  expectOwnerOnly(d.at("ablage"), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  // Files of other modes keep what the folder gives them.
  ASSERT_EQ(CreateExclusive(d.at("zarvek.json"), 0644, f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  expectInherited(d.at("zarvek.json"));
}

// A database file "alt" that another program holds open as a virus scanner does: reading,
// without letting others delete or rename it.
struct HeldTarget {
  Folder d;
  std::string path = d.at("zarvek.json");
  HANDLE h = INVALID_HANDLE_VALUE;
  HeldTarget() {
    EXPECT_EQ(WriteFileAtomic(path, "alt"), "");
    h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
  }
};

TEST(FileSys, ReplaceWaitsForAProgramThatHoldsTheTarget) {
  HeldTarget t;
  // The scanner lets go a moment after the save has begun.
  std::thread scanner([h = t.h] {
    Sleep(300);
    CloseHandle(h);
  });
  AtomicWrite keep;
  keep.keepPrevious = true;
  std::string err = WriteFileAtomic(t.path, "neu", keep);
  scanner.join();
  EXPECT_EQ(err, "");
  EXPECT_EQ(read(t.path), "neu");
}

// After the wait the replace gives up; the user learns in German that another program holds
// the file, which file, and to try again in a moment.
TEST(FileSys, ATargetHeldForGoodFailsInGermanNamingTheFile) {
  HeldTarget t;
  int e = 0;
  std::string err = WriteFileAtomic(t.path, "neu", {}, &e);
  CloseHandle(t.h);
  EXPECT_EQ(e, EBUSY);
  EXPECT_EQ(err, PathError("rename", t.path + ".tmp " + t.path, e));
  EXPECT_EQ(err.find('/'), std::string::npos) << err;
  const std::string text = SaveError(t.path, e, err);
  EXPECT_EQ(text, "Speichern fehlgeschlagen: von einem anderen Programm geöffnet, etwa einem Virenscanner oder "
                  "einer Sicherung (" +
                      NativePath(t.path) + ") – " + err + ". Bitte gleich noch einmal versuchen.");
  EXPECT_EQ(read(t.path), "alt");
  PathInfo info;
  EXPECT_EQ(StatPath(t.path + ".tmp", info), ENOENT);
}

// A stale ".tmp" that may not be removed (marked read-only) is a denial that no waiting lifts:
// the user is not told to try again.
TEST(FileSys, ADeniedWriteIsNoCauseToTryAgain) {
  Folder d;
  const std::string target = d.at("zarvek.json");
  ASSERT_EQ(WriteFileAtomic(target, "alt"), "");
  File f;
  ASSERT_EQ(CreateExclusive(target + ".tmp", 0644, f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  ASSERT_TRUE(SetFileAttributesW(Wide(target + ".tmp").c_str(), FILE_ATTRIBUTE_READONLY));
  int e = 0;
  std::string err = WriteFileAtomic(target, "neu", {}, &e);
  SetFileAttributesW(Wide(target + ".tmp").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(e, EACCES);
  EXPECT_EQ(err, PathError("remove", target + ".tmp", e));
  EXPECT_EQ(SaveError(target, e, err),
            "Speichern fehlgeschlagen: keine Schreibrechte (" + NativePath(target) + ") – " + err);
  EXPECT_EQ(read(target), "alt");
}

// Windows refuses to replace a read-only file until the mark is off (Wine replaces it anyway,
// so only Windows itself shows the refusal).
TEST(FileSys, AReadOnlyTargetIsReplacedAsOnLinux) {
  Folder d;
  const std::string target = d.at("zarvek.json");
  ASSERT_EQ(WriteFileAtomic(target, "alt"), "");
  ASSERT_TRUE(SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(WriteFileAtomic(target, "neu"), "");
  EXPECT_EQ(read(target), "neu");
}
#endif

}  // namespace
}  // namespace zarvek::base
