/*
 * Runs ErrorDialog against fake zenity and kdialog programs on a private PATH and checks which one
 * is called, with which arguments, and whether the call waits for it. called looks for the record
 * file that a fake program writes when it runs.
 */
#include "desktop/dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "fake_desktop.h"

namespace zarvek::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Quotes, colons and spaces in the message check that it arrives as one argument, unchanged.
const std::string kMessage = "Lokaler Server nicht startbar: listen tcp 127.0.0.1:0: bind: \"kaputt\"";

bool called(const FakeDesktop& d, const std::string& name) {
  return access((d.dir + "/calls/" + name).c_str(), F_OK) == 0;
}

TEST(ErrorDialog, ZenityFirstAndWaitedFor) {
  FakeDesktop d;
  // The fake zenity sleeps 0.3 s after recording its call, so the elapsed time proves that
  // ErrorDialog waits for it.
  d.program("zenity", "/bin/sh", "/bin/sleep 0.3");
  d.program("kdialog");
  auto t0 = Clock::now();
  ErrorDialog(kMessage);
  EXPECT_GE(Clock::now() - t0, 300ms);  // the dialog is shown until it is closed
  // The record holds the program path, then one argument per line; zenity takes title and text as
  // key=value arguments.
  EXPECT_EQ(d.call("zenity"), d.bin + "/zenity\n--error\n--title=Zarvek\n--text=" + kMessage + "\n");
  EXPECT_FALSE(called(d, "kdialog"));
}

TEST(ErrorDialog, KdialogWithoutZenityAndNothingWithoutEither) {
  FakeDesktop d;
  d.program("kdialog");
  ErrorDialog(kMessage);
  EXPECT_EQ(d.call("kdialog"), d.bin + "/kdialog\n--error\n" + kMessage + "\n--title\nZarvek\n");

  // Removing both the program and its old record lets the next call show that nothing is started.
  unlink((d.bin + "/kdialog").c_str());
  unlink((d.dir + "/calls/kdialog").c_str());
  auto t0 = Clock::now();
  ErrorDialog(kMessage);  // no dialog program: returns at once, nothing fails
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_FALSE(called(d, "kdialog"));
}

}  // namespace
}  // namespace zarvek::desktop
