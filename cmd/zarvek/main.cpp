// Zarvek: the asset and tag program. This file dispatches the command line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/flags.h"

namespace {

constexpr const char* kName = "Zarvek";
constexpr const char* kVersion = ZARVEK_VERSION;

// Ends the process at once, as Go's os.Exit does: nothing is joined or destroyed.
[[noreturn]] void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// A line that another program may read from standard output, flushed at once.
void printLine(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);

  zarvek::base::FlagSet fs;
  fs.name = argv[0];
  std::string daten;
  bool keinFenster = false, version = false;
  zarvek::base::AddString(fs, "daten", &daten, "", "Datenordner (Standard: Zarvek-Daten neben dem Programm)");
  zarvek::base::AddBool(fs, "kein-fenster", &keinFenster, false, "kein Fenster öffnen, nur die Adresse ausgeben");
  zarvek::base::AddBool(fs, "version", &version, false, "Version anzeigen");

  std::string diag;
  switch (zarvek::base::ParseFlags(fs, args, diag)) {
    case zarvek::base::FlagResult::Help:
      std::fputs(diag.c_str(), stderr);
      exitNow(0);
    case zarvek::base::FlagResult::Error:
      std::fputs(diag.c_str(), stderr);
      exitNow(2);
    case zarvek::base::FlagResult::Ok:
      break;
  }
  if (version) {
    printLine(std::string(kName) + " " + kVersion);
    exitNow(0);
  }
  std::fputs("Zarvek: der lokale Server ist in diesem Stand noch nicht enthalten.\n", stderr);
  exitNow(1);
}
