/*
 * Tests of media-type parsing, type lookup by extension and by sniffing, the streaming multipart
 * reader, and the range handling of ServeContent. The multipart tests build one form body with
 * form(), wrap it through multipartRequest in a request whose boundary is XyZ, and walk it with
 * NewMultipartReader, then NextPart, then ReadPartAll. NextPart is only used after
 * NewMultipartReader returned "", and a part may be read or left unread before the next NextPart.
 */
#include "net/multipart.h"

#include <gtest/gtest.h>

#include "net/content.h"
#include "net/mediatype.h"
#include "testutil.h"

namespace zarvek::net {
namespace {

// The type and the parameter names are lowercased, and quoted values are unquoted. An extended
// filename* is percent-decoded, and filename*0 and filename*1 are joined in order. A trailing ';'
// is accepted, while a repeated name, an empty input, a missing subtype or a parameter without a
// name each give their own error.
TEST(MediaType, GoParseMediaType) {
  std::string t;
  std::map<std::string, std::string> p;
  EXPECT_EQ(ParseMediaType("Multipart/Form-Data; Boundary=\"a b\"", t, p), "");
  EXPECT_EQ(t, "multipart/form-data");
  EXPECT_EQ(p["boundary"], "a b");
  EXPECT_EQ(ParseMediaType("form-data; name=\"file\"; filename=\"C:\\dir\\x.png\"", t, p), "");
  EXPECT_EQ(p["filename"], "C:\\dir\\x.png");  // backslashes before ordinary characters stay
  EXPECT_EQ(ParseMediaType("attachment; filename*=UTF-8''Pr%C3%BCf%20Bericht.pdf", t, p), "");
  EXPECT_EQ(p["filename"], "Prüf Bericht.pdf");
  EXPECT_EQ(ParseMediaType("attachment; filename*0=\"a\"; filename*1=\"b\"", t, p), "");
  EXPECT_EQ(p["filename"], "ab");
  EXPECT_EQ(ParseMediaType("text/plain;", t, p), "");
  EXPECT_EQ(ParseMediaType("text/plain; a=1; a=2", t, p), "mime: duplicate parameter name");
  EXPECT_EQ(ParseMediaType("", t, p), "mime: no media type");
  EXPECT_EQ(ParseMediaType("text/", t, p), "mime: expected token after slash");
  EXPECT_EQ(ParseMediaType("text/plain; =x", t, p), "mime: invalid media parameter");
}

// The extension match ignores case, text types carry a charset, and an unknown extension gives "".
// Sniffing matches the PNG signature, skips leading spaces before an HTML tag, and treats text
// with a control byte (\x01) as binary.
TEST(MediaType, ByExtensionAndSniffing) {
  EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(TypeByExtension(".woff2"), "font/woff2");
  EXPECT_EQ(TypeByExtension(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".unknownext"), "");
  EXPECT_EQ(DetectContentType("\x89PNG\r\n\x1a\n...."), "image/png");
  EXPECT_EQ(DetectContentType("  <!DOCTYPE html><p>"), "text/html; charset=utf-8");
  EXPECT_EQ(DetectContentType("plain words"), "text/plain; charset=utf-8");
  EXPECT_EQ(DetectContentType(std::string("a\x01b", 3)), "application/octet-stream");
}

// The body holds a preamble, a plain field, and a file part whose data contains a line starting
// with the boundary ("--XyZnot-a-boundary") that must stay data. It ends with the close delimiter
// and an epilogue. nl lets the same body be built with bare LF line ends.
std::string form(const std::string& nl = "\r\n") {
  return "preamble" + nl + "--XyZ" + nl + "Content-Disposition: form-data; name=\"note\"" + nl + nl + "hello" + nl +
         "--XyZ" + nl + "Content-Disposition: form-data; name=\"file\"; filename=\"../dir/Foto.PNG\"" + nl +
         "Content-Type: application/octet-stream" + nl + nl + "line1" + nl + "--XyZnot-a-boundary" + nl + "end" + nl +
         "--XyZ--" + nl + "epilogue";
}

// The boundary in this header must match the "--XyZ" lines that form() writes.
Request multipartRequest(const std::string& body, size_t chunk) {
  Request r = testing::RequestWithBody(body, chunk);
  r.header.set("Content-Type", "multipart/form-data; boundary=XyZ");
  return r;
}

// Every chunk size, from 1 byte to more than the whole body, splits the delimiters at different
// points, and both line endings are tried. The "../dir/" prefix of the filename is stripped, and
// the line end before each boundary is not part of the data. After the close delimiter NextPart
// returns false with an empty err.
TEST(Multipart, StreamsPartsAcrossAnyChunking) {
  for (std::string nl : {"\r\n", "\n"}) {
    for (size_t chunk : {1, 2, 5, 64, 100000}) {
      Request r = multipartRequest(form(nl), chunk);
      MultipartReader mr;
      ASSERT_EQ(NewMultipartReader(r, mr), "");
      Part p;
      std::string err;
      ASSERT_TRUE(NextPart(mr, p, err)) << err;
      EXPECT_EQ(p.formName, "note");
      EXPECT_EQ(p.fileName, "");
      std::string v;
      EXPECT_EQ(ReadPartAll(mr, v, 100), "");
      EXPECT_EQ(v, "hello");
      ASSERT_TRUE(NextPart(mr, p, err)) << err;
      EXPECT_EQ(p.formName, "file");
      EXPECT_EQ(p.fileName, "Foto.PNG");  // without any folder part
      EXPECT_EQ(p.header.get("Content-Type"), "application/octet-stream");
      std::string f;
      EXPECT_EQ(ReadPartAll(mr, f, 100), "");
      EXPECT_EQ(f, "line1" + nl + "--XyZnot-a-boundary" + nl + "end") << chunk;
      EXPECT_FALSE(NextPart(mr, p, err));
      EXPECT_EQ(err, "");
    }
  }
}

// The second NextPart skips the unread rest of "note". A max of 4 on the 5+ bytes of the file part
// is an error here, unlike the silent cut of ReadAll.
TEST(Multipart, SkipsUnreadPartsAndEnforcesPartLimit) {
  Request r = multipartRequest(form(), 3);
  MultipartReader mr;
  ASSERT_EQ(NewMultipartReader(r, mr), "");
  Part p;
  std::string err;
  ASSERT_TRUE(NextPart(mr, p, err));
  ASSERT_TRUE(NextPart(mr, p, err));  // the first part is skipped unread
  EXPECT_EQ(p.formName, "file");
  std::string f;
  EXPECT_EQ(ReadPartAll(mr, f, 4), "multipart: part too large");
}

// A missing close delimiter, a header line without a colon, and an empty body each fail with the
// error shown.
TEST(Multipart, MalformedBodiesFail) {
  struct {
    std::string body;
    const char* want;
  } cases[] = {
      {"--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nno end", "multipart: unexpected EOF"},
      {"--XyZ\r\nBad Header Line\r\n\r\nx\r\n--XyZ--", "malformed MIME header line: Bad Header Line"},
      {"", "multipart: NextPart: EOF"},
  };
  for (auto& c : cases) {
    Request r = multipartRequest(c.body, 4);
    MultipartReader mr;
    ASSERT_EQ(NewMultipartReader(r, mr), "");
    Part p;
    std::string err;
    std::string data;
    // err keeps the NextPart error when no part was found, and otherwise takes whatever
    // ReadPartAll returns.
    if (NextPart(mr, p, err)) err = ReadPartAll(mr, data, 1000);
    EXPECT_EQ(err, c.want) << c.body;
  }
  Request plain = testing::RequestWithBody("x");
  plain.header.set("Content-Type", "application/json");
  MultipartReader mr;
  EXPECT_EQ(NewMultipartReader(plain, mr), "request Content-Type isn't multipart/form-data");
  plain.header.set("Content-Type", "multipart/form-data");
  EXPECT_EQ(NewMultipartReader(plain, mr), "no multipart boundary param in Content-Type");
}

TEST(Content, RangesAsGoServeContent) {
  const std::string data = "0123456789";
  struct {
    const char* method;
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"GET", "", 200, "0123456789", ""},
      {"GET", "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"GET", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"GET", "bytes=8-", 206, "89", "bytes 8-9/10"},
      {"GET", "bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"GET", "bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"GET", "bytes=-0", 416, "invalid range: failed to overlap\n", "bytes */10"},  // the last no bytes
      {"GET", "bytes=-0,8-", 206, "89", "bytes 8-9/10"},
      {"GET", "bytes=4-2", 416, "invalid range\n", ""},
      {"GET", "chars=1-2", 416, "invalid range\n", ""},
      {"POST", "bytes=2-4", 200, "0123456789", ""},  // ranges only for GET and HEAD
      {"GET", "bytes=0-9,0-9", 200, "0123456789", ""},  // more than the whole: ignored
  };
  for (auto& c : cases) {
    Request r;
    r.method = c.method;
    // An empty range string sets no Range header, so that case is a plain GET.
    if (*c.range) r.header.set("Range", c.range);
    Answer a;
    ServeContent(a, r, "file.txt", data);
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.body, c.body) << c.range;
    EXPECT_EQ(a.header.get("Content-Range"), c.contentRange) << c.range;
  }
  // Two ranges give a multipart/byteranges body, with each part carrying its Content-Range and the
  // type derived from the file name.
  Request multi;
  multi.method = "GET";
  multi.header.set("Range", "bytes=0-1,5-6");
  Answer m;
  ServeContent(m, multi, "f.txt", data);
  EXPECT_EQ(m.status, 206);
  EXPECT_EQ(m.header.get("Content-Type").substr(0, 31), "multipart/byteranges; boundary=");
  EXPECT_NE(m.body.find("Content-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"), std::string::npos);
  EXPECT_NE(m.body.find("Content-Range: bytes 5-6/10"), std::string::npos);
  // An empty file has no bytes to send: every range of it is unsatisfiable, the last few
  // bytes too, and never "bytes 0--1/0".
  for (const char* range : {"bytes=-5", "bytes=0-", "bytes=-0"}) {
    Request r;
    r.method = "GET";
    r.header.set("Range", range);
    Answer a;
    ServeContent(a, r, "leer.txt", "");
    EXPECT_EQ(a.status, 416) << range;
    EXPECT_EQ(a.header.get("Content-Range"), "bytes */0") << range;
  }
  // With If-Range set to an entity tag, this request gets the whole content with 200 instead of
  // the range.
  Request ifRange;
  ifRange.method = "GET";
  ifRange.header.set("Range", "bytes=1-2");
  ifRange.header.set("If-Range", "\"x\"");
  Answer ir;
  ServeContent(ir, ifRange, "f.bin", data);
  EXPECT_EQ(ir.status, 200);
}

}  // namespace
}  // namespace zarvek::net
