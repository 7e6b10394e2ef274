// Zarvek: the asset and tag program. This file dispatches the command line and runs the local
// web application for one data folder from start to shutdown.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/server.h"
#include "backup/command.h"
#include "base/filesys.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/process.h"
#include "brand/feed.h"
#include "brand/theme.h"
#include "desktop/dialog.h"
#include "desktop/instance.h"
#include "desktop/logfile.h"
#include "desktop/watch.h"
#include "desktop/window.h"
#include "net/server.h"
#include "store/fileutil.h"

namespace {

using namespace zarvek;

constexpr const char* kName = "Zarvek";
constexpr const char* kVersion = ZARVEK_VERSION;
// How long a start keeps trying to hand over to a program that holds its data folder.
constexpr auto kHandOverWait = std::chrono::seconds(2);

// Ends the process at once, as Go's os.Exit does: nothing is joined or destroyed.
[[noreturn]] void exitNow(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// A line that another program may read from standard output, flushed at once.
void printLine(const std::string& s) {
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A start-up failure: reported in the platform's way (a desktop dialog), exit code 1.
[[noreturn]] void fatal(const std::string& msg) { desktop::Fatal(msg); }

// The folder of the running executable with links resolved; "." when only the resolution fails.
bool programFolder(std::string& dir, std::string& err) {
  std::string path = base::ExecutablePath(err);
  if (!err.empty()) return false;
  dir = path.empty() ? "." : store::dirOf(path);
  return true;
}

// The backup server runs from the same executable and takes the rest of the command line.
[[noreturn]] void runServer(const std::vector<std::string>& args) { exitNow(backup::ServerMain(args)); }

// Hands over to the instance recorded in the data folder when it runs on this computer and
// answers; returns only when there is none to hand over to.
void handOver(const std::string& dataDir, bool noWindow) {
  auto rec = desktop::ReadInstance(dataDir);
  if (!rec || !desktop::Alive(rec->URL) || rec->Host != base::HostName()) return;
  if (noWindow) {
    printLine(rec->URL);
  } else if (auto child = desktop::OpenWindow(dataDir, rec->URL)) {
    base::ReapLater(*child);  // not watched: this process ends now
  }
  exitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  base::SetUpAllocator();  // before any thread starts; the backup server needs it as much
#ifdef SIGXFSZ
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is refused as a failed
  // save is, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  base::RawStdio();
  std::vector<std::string> cmdline = base::CommandLine(argc, argv);
  std::vector<std::string> args(cmdline.begin() + (cmdline.empty() ? 0 : 1), cmdline.end());
  if (!args.empty() && (args[0] == "server" || args[0] == "backup-server"))
    runServer(std::vector<std::string>(args.begin() + 1, args.end()));

  base::FlagSet fs;
  fs.name = cmdline.empty() ? "zarvek" : cmdline[0];
  std::string daten;
  bool noWindow = false, version = false;
  base::AddString(fs, "daten", &daten, "", "Datenordner (Standard: Zarvek-Daten neben dem Programm)");
  base::AddBool(fs, "kein-fenster", &noWindow, false, "kein Fenster öffnen, nur die Adresse ausgeben");
  base::AddBool(fs, "version", &version, false, "Version anzeigen");
  std::string diag;
  switch (base::ParseFlags(fs, args, diag)) {
    case base::FlagResult::Help:
      std::fputs(diag.c_str(), stderr);
      exitNow(0);
    case base::FlagResult::Error:
      std::fputs(diag.c_str(), stderr);
      exitNow(2);
    case base::FlagResult::Ok:
      break;
  }
  if (version) {
    printLine(std::string(kName) + " " + kVersion);
    exitNow(0);
  }

  // The store and the local server share the files the program may open: as many as the
  // system lets it open. Too few end the start here, before a step finds none left (on its way
  // to a clean failure, too, the program needs a few).
  net::RaiseFileLimit();
  if (std::string why = app::FileLimitError(); !why.empty()) fatal("Zarvek kann nicht starten: " + why);

  std::string exeDir, err;
  if (!programFolder(exeDir, err)) fatal("Programmpfad nicht ermittelbar: " + err);
  // Shown in the state, the log and error texts: with the system's own separators.
  std::string dataDir = base::NativePath(daten.empty() ? exeDir + "/Zarvek-Daten" : daten);
  if (app::MakeDataDir(dataDir))
    fatal("Der Datenordner kann nicht angelegt werden (" + dataDir +
          "). Liegt Zarvek auf einem schreibgeschützten Datenträger?");
  desktop::SetupLog(dataDir);
  handOver(dataDir, noWindow);

  // The App lives until the process ends (main never returns; nothing frees it).
  std::shared_ptr<app::App> owner;
  store::Error e = app::New(kVersion, exeDir, dataDir, owner);
  // Another program holds the folder but has not recorded its address yet (two starts at the
  // same moment, say by a double click): the hand-over is tried again for a short while.
  auto until = std::chrono::steady_clock::now() + kHandOverWait;
  while (e.code == store::ErrCode::Busy && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    handOver(dataDir, noWindow);
    e = app::New(kVersion, exeDir, dataDir, owner);
  }
  if (e) fatal("Zarvek kann nicht starten: " + e.text);
  app::App* a = owner.get();
  app::Listening l = app::Listen(*a);
  if (!l.err.empty()) fatal("Lokaler Server nicht startbar: " + l.err);
  desktop::WriteInstance(dataDir, desktop::Instance{l.startURL, base::ProcessID(), base::HostName()});
  base::Log(std::string("Zarvek ") + kVersion + " gestartet, Daten: " + dataDir);

  // A company-edition build asks the portal's feed for a newer theme pack, which takes effect
  // at the next start; the normal build has no company and asks nothing.
  if (brand::IsCompany(brand::Built())) {
    int64_t current = a->Theme ? a->Theme->Version : 0;
    std::thread([dataDir, current] {
      brand::FeedResult r = brand::CheckFeed(std::chrono::steady_clock::now() + brand::kFeedLimit, dataDir, current);
      if (!r.err.empty())
        base::Log("Firmen-Design: " + r.err);
      else if (r.version > 0)
        base::Log("Firmen-Design Version " + std::to_string(r.version) + " geladen (ab dem nächsten Start)");
    }).detach();
  }
  auto* listener = new net::Listener(std::move(l.listener));  // serves until the process ends
  std::promise<void> served;
  std::future<void> serverEnded = served.get_future();
  std::thread([a, listener, p = std::move(served)]() mutable {
    if (std::string e = app::Serve(*a, *listener); !e.empty()) base::Log("Server: " + e);
    p.set_value();
  }).detach();
  // What the watchers may do to the run: see it end, end it, ask how long it has been idle.
  desktop::RunControl run{app::Done(*a), [a] { app::Quit(*a); }, [a] { return app::IdleSince(*a); }};
  if (noWindow)
    printLine(l.startURL);
  else
    std::thread([run, dataDir, url = l.startURL] { desktop::watchWindow(run, dataDir, url); }).detach();
  std::thread([run, noWindow] { desktop::watchIdle(run, noWindow); }).detach();

  app::WaitDone(*a);
  base::Log("Beenden – letzte Sicherung …");
  app::Shutdown(*a);
  base::Log("Zarvek beendet");
  desktop::RemoveInstance(dataDir);
  // The server closes 300 ms after the quit signal; waiting for that (briefly) lets the answer
  // of the quit request reach the browser before the process ends.
  serverEnded.wait_for(std::chrono::seconds(1));
  exitNow(0);
}
