#include "desktop/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/log.h"

namespace zarvek::desktop {

void SetupLog(const std::string& dataDir) {
  std::string path = dataDir + "/" + std::string(kLogFile);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogRotateSize)
    std::rename(path.c_str(), (path + ".1").c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // -1 when it cannot be opened: standard error alone. The file is never closed; lines are
  // written to it until the process ends.
  base::SetLogFile(fd);
}

}  // namespace zarvek::desktop
