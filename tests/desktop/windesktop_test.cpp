// The Windows window, opener and error box, as far as they are text work: tested here on
// every platform.
#include "desktop/windesktop.h"

#include <gtest/gtest.h>

#include "desktop/window.h"
#include "base/winprocess.h"
#include "base/digest.h"

namespace zarvek::desktop {
namespace {

const std::string kDesktopURL = "http://127.0.0.1:4711/start?t=" + std::string(48, 'a');

TEST(WinDesktop, BrowserCandidatesInTheirOrder) {
  const std::vector<std::string> under = {
      "\\Microsoft\\Edge\\Application\\msedge.exe",
      "\\Google\\Chrome\\Application\\chrome.exe",
      "\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      "\\Chromium\\Application\\chrome.exe",
  };
  auto expect = [&](std::vector<std::string> roots) {
    std::vector<std::string> want;
    for (const std::string& r : roots)
      for (const std::string& u : under) want.push_back(r + u);
    return want;
  };
  const std::string x86 = "C:\\Program Files (x86)", pf = "C:\\Program Files",
                    local = "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local";
  std::vector<std::string> all = windowsBrowserCandidates(x86, pf, local);
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all, expect({x86, pf, local}));
  // Edge under ProgramFiles(x86) comes before Chrome under LOCALAPPDATA.
  EXPECT_EQ(all[0], x86 + under[0]);
  EXPECT_EQ(all[9], local + under[1]);

  EXPECT_EQ(windowsBrowserCandidates("", "", local), expect({local}));
  EXPECT_EQ(windowsBrowserCandidates("", pf, ""), expect({pf}));
  EXPECT_TRUE(windowsBrowserCandidates("", "", "").empty());
  // A folder given with a trailing separator is not joined with a second one.
  EXPECT_EQ(windowsBrowserCandidates("", "C:\\Program Files\\", "D:\\"), expect({pf, "D:"}));
}

TEST(WinDesktop, BrowserStartsWithTheSevenArgumentsOnOneCommandLine) {
  // The profile folder lies in the user's temporary folder, joined with a backslash.
  const std::string tmp = "C:\\Users\\J\xC3\xBCrgen M\xC3\xBCller\\AppData\\Local\\Temp";
  const std::string dataDir = "D:\\Zarvek\\Zarvek-Daten";
  const std::string profile = tmp + "\\Zarvek-Fenster-" + base::sha256Hex(dataDir).substr(0, 12);
  EXPECT_EQ(profileDirIn(tmp + "\\", dataDir, '\\'), profile);
  EXPECT_EQ(profileDirIn(tmp, dataDir, '\\'), profile);
  // The Linux form is unchanged: only '/' separates there.
  EXPECT_EQ(profileDirIn("/tmp/", "/d", '/'), "/tmp/Zarvek-Fenster-" + base::sha256Hex("/d").substr(0, 12));
  EXPECT_EQ(profileDirIn("/tmp/x\\", "/d", '/'), "/tmp/x\\/Zarvek-Fenster-" + base::sha256Hex("/d").substr(0, 12));

  const std::string edge = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  base::Command cmd = windowsBrowserCommand(edge, BrowserArgs(kDesktopURL, profile, kWindowSize));
  base::WindowsLaunch l;
  ASSERT_EQ(PrepareWindowsStart(cmd, "", "", [&](const std::string& p) { return p == edge; }, l), "");
  EXPECT_EQ(l.program, edge);
  EXPECT_EQ(l.commandLine, "\"" + edge + "\" --app=" + kDesktopURL + " \"--user-data-dir=" + profile +
                               "\" --no-first-run --no-default-browser-check --window-size=1440,920"
                               " --disable-features=Translate --lang=de");
  // Shown: the hide-window flag would apply to the browser's first window, the app window.
  EXPECT_FALSE(l.hidden);
}

TEST(WinDesktop, UrlHandlerGetsOnlyWebAddresses) {
  std::vector<std::string> argv;
  ASSERT_EQ(windowsOpener(kDesktopURL, argv), "");
  EXPECT_EQ(argv, (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler", kDesktopURL}));
  // rundll32 hands the rest of its line to the handler as it stands: the address must arrive
  // unquoted and whole.
  EXPECT_EQ(base::WindowsCommandLine(argv), "rundll32 url.dll,FileProtocolHandler " + kDesktopURL);
  ASSERT_EQ(windowsOpener("HTTPS://example.org/a%20b?x=1&y=(2)#top", argv), "");

  // Anything the handler could take for a program or a file, or that could end the address
  // early on the command line, is refused and nothing is started.
  for (std::string bad : {"C:\\Windows\\System32\\calc.exe", "calc", "file:///C:/Windows/System32/calc.exe",
                          "\\\\server\\share\\x.exe", "javascript:alert(1)", "ms-settings:", "",
                          "http://127.0.0.1:4711/start?t=a b", "http://x/\" & calc.exe & \"",
                          "http://x/\tcalc", "http://x/\ncalc", "http://x/|calc", "http://x/^", "http://x/\\..\\x.exe",
                          "http://x/\xC3\xA4", "http://x/<a>", "http://x/`calc`"}) {
    argv = {"unchanged"};
    EXPECT_NE(windowsOpener(bad, argv), "") << bad;
    EXPECT_EQ(argv, std::vector<std::string>{"unchanged"}) << bad;
  }
  EXPECT_NE(windowsOpener(std::string("http://x/\0calc", 14), argv), "");
}

TEST(WinDesktop, ErrorBox) {
  const std::string msg = "Der Datenordner kann nicht angelegt werden (E:\\Zarvek-Daten). Liegt Zarvek auf "
                          "einem schreibgesch\xC3\xBCtzten Datentr\xC3\xA4ger?";
  ErrorBox box = windowsErrorBox(msg);
  EXPECT_EQ(box.text, msg);
  EXPECT_EQ(box.caption, "Zarvek");
  EXPECT_EQ(box.type, 16u);  // error icon, one OK button
}

}  // namespace
}  // namespace zarvek::desktop
