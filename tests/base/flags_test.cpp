/*
 * Tests the flag parser on a fixed command set. Cmd binds four flags to its own fields, and parse
 * runs ParseFlags and passes back its diagnostic text. Each test then checks the bound fields, the
 * leftover fs.args, the FlagResult and the exact text from FlagUsage. Parsing stops at the first
 * non-flag or at "--", and errors and help both produce the usage text.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

namespace zarvek::base {
namespace {

struct Cmd {
  FlagSet fs;
  std::string daten, listen;
  bool kein = false, version = false;
  Cmd() {
    fs.name = "zarvek";
    AddString(fs, "daten", &daten, "", "Datenordner");
    // The backquoted word in the help text becomes the argument name in usage ("-listen
    // host:port") and loses its backquotes in the description. Only a non-empty default is shown,
    // so daten's empty one is not.
    AddString(fs, "listen", &listen, ":8790", "Adresse `host:port`");
    AddBool(fs, "kein-fenster", &kein, false, "kein Fenster");
    AddBool(fs, "version", &version, false, "Version anzeigen");
  }
  FlagResult parse(std::vector<std::string> args, std::string* diag = nullptr) {
    std::string d;
    auto r = ParseFlags(fs, args, d);
    if (diag) *diag = d;
    return r;
  }
};

TEST(Flags, GoSyntax) {
  Cmd c;
  EXPECT_EQ(c.parse({"--daten=/x", "-kein-fenster", "-listen", "a:1", "--listen", "b:2", "rest", "-version"}),
            FlagResult::Ok);
  EXPECT_EQ(c.daten, "/x");
  EXPECT_TRUE(c.kein);
  EXPECT_EQ(c.listen, "b:2");  // the last repetition wins
  EXPECT_FALSE(c.version);     // parsing stopped at "rest"
  EXPECT_EQ(c.fs.args, (std::vector<std::string>{"rest", "-version"}));

  Cmd d;
  // A bool flag takes an explicit value after "=", and "T" counts as true. "--" ends the flags and
  // is dropped itself, so "-daten" stays positional and daten keeps its empty default.
  EXPECT_EQ(d.parse({"-version=false", "-kein-fenster=T", "--", "-daten"}), FlagResult::Ok);
  EXPECT_FALSE(d.version);
  EXPECT_TRUE(d.kein);
  EXPECT_EQ(d.daten, "");
  EXPECT_EQ(d.fs.args, (std::vector<std::string>{"-daten"}));

  Cmd e;  // a bool flag never takes the next argument; "-" alone is not a flag
  EXPECT_EQ(e.parse({"-version", "false", "-"}), FlagResult::Ok);
  EXPECT_TRUE(e.version);
  EXPECT_EQ(e.fs.args, (std::vector<std::string>{"false", "-"}));
}

TEST(Flags, ErrorsPrintTheMessageThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* first;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--daten"}, "flag needs an argument: -daten"},
      {{"-version=ja"}, "invalid boolean value \"ja\" for -version: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Cmd cmd;
    std::string diag;
    EXPECT_EQ(cmd.parse(c.args, &diag), FlagResult::Error) << c.first;
    // An error gives its message line followed by the whole usage, which is why the expected text
    // is built from FlagUsage and not written out.
    EXPECT_EQ(diag, std::string(c.first) + "\n" + FlagUsage(cmd.fs));
  }
  for (const char* h : {"-h", "--help", "-help"}) {
    Cmd cmd;
    std::string diag;
    EXPECT_EQ(cmd.parse({h}, &diag), FlagResult::Help);
    EXPECT_EQ(diag, FlagUsage(cmd.fs));
  }
}

TEST(Flags, UsageListsSortedAsGoPrintDefaults) {
  Cmd c;
  EXPECT_EQ(FlagUsage(c.fs),
            "Usage of zarvek:\n"
            "  -daten string\n"
            "    \tDatenordner\n"
            "  -kein-fenster\n"
            "    \tkein Fenster\n"
            "  -listen host:port\n"
            "    \tAdresse host:port (default \":8790\")\n"
            "  -version\n"
            "    \tVersion anzeigen\n");
  // With no name the header is just "Usage:". A one-letter flag's help goes on the same line after
  // a tab, and a true default is shown where the false ones above were not.
  FlagSet s;
  bool v = false;
  AddBool(s, "v", &v, true, "kurz");
  EXPECT_EQ(FlagUsage(s), "Usage:\n  -v\tkurz (default true)\n");
}

}  // namespace
}  // namespace zarvek::base
