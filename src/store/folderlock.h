// One process per data folder: the lock on the folder's lock file.
#pragma once
#include <string>

#include "store/error.h"

namespace zarvek::store {

// Takes the lock of the data folder dir (its file kLockName, created when missing), held
// until the process ends; every later call for the same lock file in this process succeeds
// at once. Returns the Busy error when another process holds it.
Error lockFolder(const std::string& dir);

// The Busy error of lockFolder for dir.
inline Error folderBusy(const std::string& dir) {
  return Error("Der Datenordner „" + dir + "“ wird bereits von einem anderen Zarvek-Programm benutzt.",
               ErrCode::Busy);
}

}  // namespace zarvek::store
