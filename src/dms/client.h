// The link to the user's document-management system (DMS): Paperless-ngx, whose REST API and
// web addresses are known, or a generic system described by three address templates. One
// request at a time per caller, with the DMS settings read from the database just before.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "net/client.h"
#include "store/db.h"

namespace zarvek::dms {

// What the DMS says about one document.
struct dmsInfo {
  std::string Title;
  std::string Date;  // at most 10 bytes, normally YYYY-MM-DD
  std::string Type;
  std::string Link;  // browser address of the document, may be empty
};
template <class V> void fields(V& v, dmsInfo& d) {
  v("title", d.Title);
  v("date", d.Date);
  v("type", d.Type);
  v("link", d.Link);
}

// An error of the document link: a German text for the user (empty: no error), and whether it
// is errDocMissing, the one error that callers tell apart.
struct DMSError {
  std::string text;
  bool docMissing = false;
  explicit operator bool() const { return !text.empty(); }
};

// The DMS answered that it does not have the document (any more).
inline const DMSError errDocMissing{"Das Dokument existiert im DMS nicht (mehr).", true};

// The shared client's limits: one time-out for the whole exchange (redirects included) and
// the largest answers read. Tests lower them; nothing else changes them.
struct DMSClient {
  std::chrono::milliseconds timeout{20000};
  int64_t maxInfo = 4194304;       // metadata and search answers
  int64_t maxFile = 209715200;     // a downloaded document
  int maxRedirects = 10;
};
inline DMSClient dmsClient;

// The base address: base_url without its trailing slashes.
std::string dmsBase(const store::DMS& s);

// Sends one request (body nullopt: none) with the DMS's Authorization ("Token …" for
// Paperless-ngx, "Bearer …" otherwise, none without a token) and Accept headers, reading at
// most maxBody bytes of the answer. Any answer comes back whatever its status. No answer at
// all (connection, TLS, time-out) is "DMS nicht erreichbar"; an address that does not parse
// gives the parse error.
DMSError dmsRequest(std::string_view method, std::string_view url, const std::optional<std::string>& body,
                    const store::DMS& s, int64_t maxBody, net::ClientAnswer& ans);

// tmpl with every "{id}" replaced by id encoded as one path segment.
std::string fill(std::string_view tmpl, std::string_view id);

// The browser address of document id, "" when the settings give none.
std::string DocLink(std::string_view id, const store::DMS& s);

// Title, date, type and link of document id; errDocMissing when the DMS answers 404.
DMSError dmsLookup(std::string_view id, const store::DMS& s, dmsInfo& out);

// The file of document id: bytes, content type (as sent) and file name (from
// Content-Disposition, else "beleg-<id>.pdf"). A document larger than the client's limit is
// refused rather than stored cut.
struct dmsFile {
  std::string data;
  std::string contentType;
  std::string name;
};
DMSError dmsDownload(std::string_view id, const store::DMS& s, dmsFile& out);

// Title, date and type read from a metadata answer (anything but one whole JSON object
// leaves them empty); the link is not filled.
dmsInfo readInfo(std::string_view body);

// The file name of a download: the filename parameter of a Content-Disposition value that
// parses, else "beleg-<id>.pdf".
std::string downloadName(std::string_view contentDisposition, std::string_view id);

// id encoded as one path segment; a segment made only of dots is encoded too, so that it
// cannot climb out of its place in the address.
std::string dmsPathSegment(std::string_view id);

}  // namespace zarvek::dms
