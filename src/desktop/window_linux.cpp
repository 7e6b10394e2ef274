// The Linux form of the window's platform parts.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "desktop/window.h"

namespace zarvek::desktop {

// Supplies the Linux platform parts of the browser window: browser names looked up on the search
// path in order, the temporary folder from TMPDIR, own process groups for started programs, and
// xdg-open as the default opener. The profile folder is accepted only when it is a real folder
// owned by this user with mode 0700.
std::vector<std::string> browserCandidates() {
  return {"chromium",       "chromium-browser",      "google-chrome", "google-chrome-stable",
          "microsoft-edge", "microsoft-edge-stable", "brave-browser", "vivaldi"};
}

const char kPathSep = '/';

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  // An unset or empty TMPDIR gives "/tmp".
  if (t == nullptr || *t == '\0') return "/tmp";
  return t;
}

void hideConsole(base::Command& cmd) { cmd.ownGroup = true; }

base::Command browserCommand(const std::string& path, const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.argv.push_back(path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.ownGroup = true;
  return cmd;
}

std::string prepareProfile(const std::string& dir) {
  // An existing entry (EEXIST) is no error here; the open and fstat checks below decide whether it
  // may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return dir + ": " + std::strerror(errno);
  // Opened without following a link, so the checks below hold for the folder itself.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP means the last path part is a symbolic link, and ENOTDIR means it is no folder.
    if (errno == ELOOP || errno == ENOTDIR) return dir + " ist kein Ordner (Verknüpfung?)";
    return dir + ": " + std::strerror(errno);
  }
  struct stat st;
  std::string why;
  if (::fstat(fd, &st) != 0)
    why = dir + ": " + std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = dir + " ist kein Ordner";
  else if (st.st_uid != ::geteuid())
    why = dir + " gehört einem anderen Benutzer";
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    why = dir + ": " + std::strerror(errno);
  ::close(fd);
  return why;
}

std::string openerCommand(std::string_view url, base::Command& cmd) {
  cmd.argv = {"xdg-open", std::string(url)};
  return "";
}

}  // namespace zarvek::desktop
#endif
