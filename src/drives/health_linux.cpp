// Drive health on Linux: smartctl's JSON answer.
#ifndef _WIN32
#include <sys/stat.h>

#include "base/process.h"
#include "drives/health.h"

namespace zarvek::drives {

namespace {

// smartctl's answer for one drive is some kilobytes.
constexpr size_t kSmartctlMaxOutput = 4u << 20;

std::optional<std::string> findSmartctl(const SmartctlSetup& setup) {
  if (auto p = base::LookPath("smartctl")) return p;
  std::optional<std::string> found;
  for (const std::string& f : setup.fallbacks) {
    struct stat st;
    if (::stat(f.c_str(), &st) == 0) found = f;  // the last one that exists
  }
  return found;
}

}  // namespace

Health readHealthWith(const Drive& d, const SmartctlSetup& setup) {
  std::optional<std::string> bin = findSmartctl(setup);
  if (!bin) return nopHealthNVMe("unbekannt", {}, std::string(kNoteNoSmartctl), d, setup.nvmeClass);
  // The device path comes from lsblk's answer; only an absolute path goes on smartctl's
  // command line, so that nothing in it can be taken for an option.
  if (d.Path.empty() || d.Path[0] != '/')
    return nopHealthNVMe("unbekannt", {}, std::string(kNoteUnreadable), d, setup.nvmeClass);
  base::Command c;
  c.argv = {*bin};
  for (std::string& a : smartctlArgs(d)) c.argv.push_back(std::move(a));
  c.readStdout = true;
  c.ownGroup = true;
  // A USB bridge that swallows the query can leave smartctl waiting for ever.
  c.timeout = setup.timeout;
  c.maxOutput = kSmartctlMaxOutput;
  base::Exit ex;
  std::string out;
  // The exit status is ignored: smartctl reports its findings through it.
  if (!base::Run(c, ex, &out).empty() || ex.timedOut)
    return nopHealthNVMe("unbekannt", {}, std::string(kNoteUnreadable), d, setup.nvmeClass);
  return healthFromSmartctl(out, d, setup.nvmeClass);
}

Health ReadHealth(const Drive& d) { return readHealthWith(d, SmartctlSetup{}); }

}  // namespace zarvek::drives
#endif
