// The store's error value: a German text for the user, and an identity for the few errors
// that callers tell apart.
#pragma once
#include <exception>
#include <string>

namespace zarvek::store {

// Identities of errors that callers test; everything else is Other.
enum class ErrCode { None, Other, Encrypted, WrongPassword, NotFound, Busy, Overflow };

// Empty text and code None: no error. A change function may also throw an Error; the store
// then treats it as returned.
struct Error : std::exception {
  std::string text;
  ErrCode code = ErrCode::None;

  Error() = default;
  explicit Error(std::string t, ErrCode c = ErrCode::Other) : text(std::move(t)), code(c) {}

  explicit operator bool() const { return code != ErrCode::None; }
  // Same identity as target (ErrEncrypted, ErrWrongPassword, ...); plain errors match nothing.
  bool Is(const Error& target) const { return code != ErrCode::Other && code == target.code; }
  const char* what() const noexcept override { return text.c_str(); }
};

// The database is encrypted and no password was given.
extern const Error ErrEncrypted;
// The password does not open the container (or the container is damaged).
extern const Error ErrWrongPassword;
// Go's os.ErrNotExist, for a file that is not listed.
extern const Error ErrNotExist;

// An error of a failed system call with Go's text ("open /d/x: no such file or directory");
// code NotFound for ENOENT.
Error SysError(const std::string& text, int errnum);

}  // namespace zarvek::store
