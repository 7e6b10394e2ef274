// Streaming reader of multipart/form-data request bodies, as Go's mime/multipart reader: parts
// are read one after the other straight from the request body, each with a byte limit chosen
// by the caller, so that nothing has to be held whole that the caller does not want.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace zarvek::net {

struct MultipartReader {
  Request* req = nullptr;
  std::string boundary;
  std::string nl = "\r\n";        // switched to "\n" when the first boundary line ends so
  std::string nlDashBoundary;     // nl + "--" + boundary
  std::string buf;                // bytes read from the body and not yet consumed
  size_t pos = 0;
  bool eof = false;               // the body is exhausted
  int partsRead = 0;
  bool inPart = false;
  bool partDone = false;
};

struct Part {
  Headers header;
  std::string formName;  // the "name" of a form-data Content-Disposition, else ""
  std::string fileName;  // the last element of the "filename" parameter, "" when none
};

// Prepares a reader for r's body. Returns "" or an error when the request is not
// multipart/form-data or has no boundary.
std::string NewMultipartReader(Request& r, MultipartReader& mr);

// Moves to the next part (the rest of the current one is skipped). Returns true with the part;
// false at the end of the form with err empty, or on a malformed body with err set.
bool NextPart(MultipartReader& mr, Part& p, std::string& err);

// Reads up to n bytes of the current part; 0 at its end. On a failure returns 0 and sets err.
size_t ReadPart(MultipartReader& mr, char* buf, size_t n, std::string& err);

// The next bytes of the current part as they stand in the reader's buffer (no copy), empty at
// its end; on a failure empty with err set. The view is valid until the next call on mr.
std::string_view ReadPartView(MultipartReader& mr, std::string& err);

// Appends the rest of the current part to out. Fails with "multipart: part too large" (and
// stops reading) when it holds more than max bytes.
std::string ReadPartAll(MultipartReader& mr, std::string& out, int64_t max);

}  // namespace zarvek::net
