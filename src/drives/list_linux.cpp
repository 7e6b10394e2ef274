// The drive list on Linux: lsblk's JSON answer.
#ifndef _WIN32
#include "base/process.h"
#include "drives/drive.h"
#include "drives/lsblk.h"

namespace zarvek::drives {

namespace {

// lsblk reads sysfs and udev's database; a stuck device must not stall the watcher for ever.
constexpr std::chrono::seconds kLsblkTimeout{20};
// A real answer is a few kilobytes per drive.
constexpr size_t kLsblkMaxOutput = 8u << 20;

// The answer of one run, or nullopt when the tool could not run or failed.
std::optional<std::string> runLsblk(bool old) {
  base::Command c;
  c.argv = {"lsblk"};
  for (std::string& a : lsblkArgs(old)) c.argv.push_back(std::move(a));
  c.readStdout = true;
  c.ownGroup = true;
  c.timeout = kLsblkTimeout;
  c.maxOutput = kLsblkMaxOutput;
  base::Exit ex;
  std::string out;
  if (!base::Run(c, ex, &out).empty() || !ex.ok()) return std::nullopt;
  return out;
}

}  // namespace

std::string List(std::vector<Drive>& out) {
  out.clear();
  std::optional<std::string> answer = runLsblk(false);
  if (!answer) answer = runLsblk(true);  // versions that know only MOUNTPOINT
  if (!answer) return std::string(kLsblkMissing);
  return parseLsblk(*answer, out);
}

}  // namespace zarvek::drives
#endif
