#include "desktop/logfile.h"

#include <cstdio>

#include "base/filesys.h"
#include "base/log.h"

namespace zarvek::desktop {

void SetupLog(const std::string& dataDir) {
  std::string path = dataDir + "/" + std::string(kLogFile);
  {
    base::File old;
    int64_t size = 0;
    bool rotate = base::OpenRead(path, old) == 0 && base::FileSize(old, size) == 0 && size > kLogRotateSize;
    old = base::File();  // Windows renames no file that is open
    if (rotate) base::RenameFile(path, path + ".1");
  }
  base::File f;
  // Unopened when it cannot be opened: standard error alone. The file is never closed; lines
  // are written to it until the process ends.
  base::OpenAppend(path, 0644, f);
  base::SetLogFile(std::move(f));
}

}  // namespace zarvek::desktop
