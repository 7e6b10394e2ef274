// The command line of the built executable, run as a child process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result run(const std::string& args) {
  // One file per test process: other builds on the machine run this test at the same time.
  std::string errFile = testing::TempDir() + "/cmdline-stderr-" + std::to_string(getpid()) + ".txt";
  std::string cmd = std::string(ZARVEK_BIN) + " " + args + " 2>" + errFile;
  Result r{};
  FILE* p = popen(cmd.c_str(), "r");  // standard output is a pipe here, as for a calling program
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  FILE* e = fopen(errFile.c_str(), "r");
  while (e && (n = fread(buf.data(), 1, buf.size(), e)) > 0) r.err.append(buf.data(), n);
  if (e) fclose(e);
  std::remove(errFile.c_str());
  return r;
}

TEST(CommandLine, VersionGoesToStandardOutput) {
  for (const char* f : {"-version", "--version", "-version=true"}) {
    Result r = run(f);
    EXPECT_EQ(r.code, 0) << f;
    EXPECT_EQ(r.out, "Zarvek 1.2.0\n") << f;
    EXPECT_EQ(r.err, "") << f;
  }
}

TEST(CommandLine, BadFlagsEndWithTwoHelpWithZero) {
  Result bad = run("-nope");
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -nope\nUsage of ", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("  -daten string\n    \tDatenordner (Standard: Zarvek-Daten neben dem Programm)\n"),
            std::string::npos);
  for (const char* h : {"-h", "--help"}) {
    Result r = run(h);
    EXPECT_EQ(r.code, 0) << h;
    EXPECT_EQ(r.err.rfind("Usage of ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("  -kein-fenster\n    \tkein Fenster öffnen, nur die Adresse ausgeben\n"),
              std::string::npos);
  }
  EXPECT_EQ(run("-daten").code, 2);
}

// A folder that is removed again after the test.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/zarvek-cmd-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
};

TEST(CommandLine, VersionEndsBeforeTheDataFolderIsTouched) {
  TempDir t;
  Result r = run("-kein-fenster -version -daten " + t.path + "/neu");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Zarvek 1.2.0\n");
  struct stat st;
  EXPECT_NE(stat((t.path + "/neu").c_str(), &st), 0);
}

TEST(CommandLine, StartUpFailuresEndWithOne) {
  TempDir t;
  std::ofstream(t.path + "/datei") << "x";
  Result r = run("-kein-fenster -daten " + t.path + "/datei/sub");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Zarvek: Der Datenordner kann nicht angelegt werden (" + t.path +
                       "/datei/sub). Liegt Zarvek auf einem schreibgeschützten Datenträger?\n");

  mkdir((t.path + "/kaputt").c_str(), 0755);
  std::ofstream(t.path + "/kaputt/zarvek.json") << "{ kein json";
  r = run("-kein-fenster -daten " + t.path + "/kaputt");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Zarvek: Zarvek kann nicht starten: Bestand beschädigt"), std::string::npos) << r.err;
  // The log was opened before the failure.
  std::ifstream log(t.path + "/kaputt/zarvek.log");
  EXPECT_TRUE(log.good());
}

TEST(CommandLine, ServerSubCommandIsDispatchedBeforeTheFlags) {
  // The program's own flags are not parsed: the backup server's flag parser sees them.
  for (const char* sub : {"server -daten x", "backup-server -kein-fenster"}) {
    Result r = run(sub);
    EXPECT_EQ(r.code, 2) << sub;
    EXPECT_EQ(r.err.find("flag provided but not defined: -"), 0u) << r.err;
    EXPECT_NE(r.err.find("\nZarvek-Backup-Server\n"), std::string::npos) << r.err;
  }
  Result r = run("server -version");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.code, 2);
}

}  // namespace
