#include "desktop/logfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "../tempdir.h"
#include "base/log.h"

namespace zarvek::desktop {
namespace {

// The log file's folder; the log goes back to no file when the test is done.
struct LogDir : zarvek::testing::TempDir {
  LogDir() : TempDir("log") {}
  ~LogDir() { base::SetLogFile(base::File()); }
};

// Whether text ends with one log line holding msg: "YYYY/MM/DD HH:MM:SS msg\n".
bool endsWithLine(const std::string& text, const std::string& msg) {
  std::string tail = " " + msg + "\n";
  if (text.size() < 19 + tail.size()) return false;
  std::string stamp = text.substr(text.size() - tail.size() - 19, 19);
  return text.compare(text.size() - tail.size(), tail.size(), tail) == 0 && stamp[4] == '/' &&
         stamp[7] == '/' && stamp[10] == ' ' && stamp[13] == ':' && stamp[16] == ':';
}

TEST(LogFile, AppendsAndRotatesOnlyAboveTheLimit) {
  LogDir d;
  SetupLog(d.path.string());
  base::Log("erste Zeile");
  EXPECT_TRUE(endsWithLine(d.read("zarvek.log"), "erste Zeile"));
  struct stat st;
  ASSERT_EQ(stat((d / "zarvek.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  // Exactly at the limit: kept and appended to.
  d.write("zarvek.log", std::string(kLogRotateSize, 'x'));
  SetupLog(d.path.string());
  base::Log("zweite");
  std::string log = d.read("zarvek.log");
  EXPECT_EQ(log.compare(0, 3, "xxx"), 0);
  EXPECT_TRUE(endsWithLine(log, "zweite"));
  EXPECT_FALSE(access((d / "zarvek.log.1").c_str(), F_OK) == 0);

  // One byte more: moved aside, replacing an older part.
  d.write("zarvek.log.1", "alt");
  d.write("zarvek.log", std::string(kLogRotateSize + 1, 'y'));
  SetupLog(d.path.string());
  base::Log("dritte");
  EXPECT_EQ(d.read("zarvek.log.1"), std::string(kLogRotateSize + 1, 'y'));
  EXPECT_TRUE(endsWithLine(d.read("zarvek.log"), "dritte"));
  EXPECT_EQ(d.read("zarvek.log").size(), 20u + 7u);
}

TEST(LogFile, UnopenableFileLeavesStandardErrorAlone) {
  LogDir d;
  SetupLog(d.path.string());
  SetupLog(d / "missing");  // cannot be opened: later lines reach no file
  base::Log("nur stderr");
  EXPECT_EQ(d.read("zarvek.log"), "");
}

}  // namespace
}  // namespace zarvek::desktop
