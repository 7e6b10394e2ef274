// The command line of the built executable, run as a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result run(const std::string& args) {
  std::string errFile = testing::TempDir() + "/cmdline-stderr.txt";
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

}  // namespace
