/*
 * Holds the fixed errors callers match with Is, and turns a failed system call into an Error whose
 * ENOENT case matches ErrNotExist.
 */
#include "store/error.h"

#include <cerrno>

namespace zarvek::store {

const Error ErrEncrypted("Der Bestand ist verschlüsselt – bitte Passwort eingeben.", ErrCode::Encrypted);
const Error ErrWrongPassword("Das Passwort stimmt nicht.", ErrCode::WrongPassword);
const Error ErrNotExist("file does not exist", ErrCode::NotFound);

Error SysError(const std::string& text, int errnum) {
  return Error(text, errnum == ENOENT ? ErrCode::NotFound : ErrCode::Other);
}

}  // namespace zarvek::store
