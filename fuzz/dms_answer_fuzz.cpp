// Answers of a document-management system reach the program from outside: the metadata
// answer and the Content-Disposition header of a download. Neither may crash the reader; the
// date keeps at most 10 bytes and everything read writes back as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dms/client.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  zarvek::dms::dmsInfo info = zarvek::dms::readInfo(s);
  if (info.Date.size() > 10) __builtin_trap();
  (void)zarvek::base::json::Marshal(info);
  std::string name = zarvek::dms::downloadName(s, "7");
  if (name.empty()) __builtin_trap();
  return 0;
}
