/*
 * Talks to a document-management system over HTTP and turns its answers into document info or a
 * downloaded file. Addresses come either from the Paperless-ngx layout under the base address or
 * from the generic kind's templates. They are sent through dmsRequest with the token and the
 * shared client limits. Ids are always placed as one escaped path segment, dot-only ids included.
 * Metadata is read leniently, so missing, null or unparsable fields give empty text, and errors
 * come back as German DMSError texts.
 */
#include "dms/client.h"

#include <map>

#include "base/numfmt.h"
#include "base/utf8.h"
#include "net/mediatype.h"

namespace zarvek::dms {

namespace {

const char* const kUnreachable = "DMS nicht erreichbar";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The faults for which an address does not parse at all (rather than parsing and then
// failing to connect), worded as the URL parser of the platform words them.
// The query is kept as it was given and not checked.
std::string parseError(std::string_view url) {
  // Any control byte or DEL anywhere sets the control-character fault; it wins over the later
  // checks, which run only while why is empty.
  std::string why;
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) why = "net/url: invalid control character in URL";
  size_t hash = url.find('#');
  // query is the first '?' before any '#'. When there is none it is npos, so i > query never holds
  // and no '%' is skipped.
  size_t query = url.substr(0, hash).find('?');
  for (size_t i = 0; i < url.size() && why.empty(); i++) {
    // A '%' inside the query is skipped; one in the path or fragment needs two hex digits after
    // it. So "a%zz" fails on "%zz", and a trailing "%4" fails on "%4".
    if (url[i] != '%' || (i > query && i < hash)) continue;
    if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2]))
      why = "invalid URL escape " + base::Quote(url.substr(i, 3));
  }
  if (why.empty() && !url.empty() && url[0] == ':') why = "missing protocol scheme";
  if (why.empty()) return "";
  return "parse " + base::Quote(url) + ": " + why;
}

// The text of a JSON value found in a DMS answer: strings as they are, numbers in their
// shortest form, true and false, anything else as compact JSON.
std::string valueText(base::json::Node n) {
  using base::json::Kind;
  switch (base::json::kindOf(n)) {
    case Kind::String: return std::string(base::json::stringOf(n));
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float: return base::FormatGoFloat(base::json::floatOf(n));
    case Kind::Bool: return base::json::boolOf(n) ? "true" : "false";
    default: return base::json::encodeNode(n);
  }
}

// The value of the first key of keys that is present and not null, as text.
std::string firstValue(const std::map<std::string_view, base::json::Node>& obj,
                       std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    auto it = obj.find(k);
    if (it != obj.end() && base::json::kindOf(it->second) != base::json::Kind::Null) return valueText(it->second);
  }
  return "";
}

std::string firstBytes(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

std::string dmsBase(const store::DMS& s) {
  std::string_view b = s.BaseURL;
  while (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return std::string(b);
}

std::string dmsPathSegment(std::string_view id) {
  // ".." gives "%2E%2E"; an empty id goes to PathEscape like any other.
  if (!id.empty() && id.find_first_not_of('.') == std::string_view::npos) {
    std::string out;
    for (size_t i = 0; i < id.size(); i++) out += "%2E";
    return out;
  }
  return net::PathEscape(id);
}

DMSError dmsRequest(std::string_view method, std::string_view url, const std::optional<std::string>& body,
                    const store::DMS& s, int64_t maxBody, net::ClientAnswer& ans) {
  // ans is reset first so that a refused address leaves no earlier answer behind, and again after
  // a failed fetch so that no partial answer reaches the caller.
  ans = net::ClientAnswer{};
  if (std::string perr = parseError(url); !perr.empty()) return {perr};
  net::ClientRequest req;
  req.method = std::string(method);
  req.url = std::string(url);
  if (!s.Token.empty())
    req.header.set("Authorization", (s.Kind == "paperless" ? "Token " : "Bearer ") + s.Token);
  req.header.set("Accept", "application/json");
  if (body) {
    req.header.set("Content-Type", "application/json");
    req.body = *body;
  }
  req.timeout = dmsClient.timeout;
  req.maxBody = maxBody;
  req.maxRedirects = dmsClient.maxRedirects;
  if (!net::Fetch(req, ans).empty()) {
    ans = net::ClientAnswer{};
    return {kUnreachable};
  }
  return {};
}

std::string fill(std::string_view tmpl, std::string_view id) {
  const std::string_view ph = "{id}";
  std::string enc = dmsPathSegment(id), out;
  size_t i = 0;
  // Each search resumes just after the placeholder it copied. The template "/doc/{id}/{id}" with
  // id ".." gives "/doc/%2E%2E/%2E%2E".
  for (size_t at; (at = tmpl.find(ph, i)) != std::string_view::npos; i = at + ph.size()) {
    out.append(tmpl.substr(i, at - i));
    out += enc;
  }
  out.append(tmpl.substr(i));
  return out;
}

std::string DocLink(std::string_view id, const store::DMS& s) {
  if (s.Kind == "generic" && !s.LinkTemplate.empty()) return fill(s.LinkTemplate, id);
  if (s.Kind == "paperless") return dmsBase(s) + "/documents/" + dmsPathSegment(id) + "/details";
  return "";
}

dmsInfo readInfo(std::string_view body) {
  std::map<std::string_view, base::json::Node> obj;
  base::json::Document doc;
  std::string perr;
  // When parsing fails or the root is not an object, obj stays empty and every field below comes
  // out as "".
  if (base::json::Parse(body, doc, perr)) {
    base::json::Node root = base::json::Root(doc);
    if (base::json::kindOf(root) == base::json::Kind::Object) {
      for (size_t i = 0, n = base::json::sizeOf(root); i < n; i++)
        obj[base::json::keyAt(root, i)] = base::json::valueAt(root, i);  // a repeated key: the last counts
    }
  }
  dmsInfo out;
  out.Title = firstValue(obj, {"title", "name", "titel"});
  // A longer value, such as a date with a time part, is cut to its first 10 bytes.
  out.Date = firstBytes(firstValue(obj, {"created_date", "created", "date", "datum"}), 10);
  out.Type = firstValue(obj, {"document_type_name", "document_type", "type", "art"});
  return out;
}

std::string downloadName(std::string_view contentDisposition, std::string_view id) {
  std::string disp;
  std::map<std::string, std::string> params;
  // ParseMediaType returns "" on success. A value that does not parse, or a filename that is
  // missing or empty, falls back to the name built from the id as given, unescaped.
  if (!contentDisposition.empty() && net::ParseMediaType(contentDisposition, disp, params).empty()) {
    if (auto it = params.find("filename"); it != params.end() && !it->second.empty()) return it->second;
  }
  return "beleg-" + std::string(id) + ".pdf";
}

DMSError dmsLookup(std::string_view id, const store::DMS& s, dmsInfo& out) {
  out = dmsInfo{};
  std::string url;
  if (s.Kind == "generic") {
    if (s.InfoTemplate.empty()) return {"Für dieses DMS ist keine Abfrage-Adresse eingetragen."};
    url = fill(s.InfoTemplate, id);
  } else if (s.Kind == "paperless") {
    url = dmsBase(s) + "/api/documents/" + dmsPathSegment(id) + "/";
  } else {
    return {"Kein DMS eingerichtet (Einstellungen › Belege)."};
  }
  net::ClientAnswer ans;
  if (DMSError e = dmsRequest("GET", url, std::nullopt, s, dmsClient.maxInfo, ans)) return e;
  // 404 is checked before the general 400-and-above case so that callers can tell a missing
  // document apart by docMissing.
  if (ans.status == 404) return errDocMissing;
  if (ans.status >= 400) return {"DMS antwortet mit " + ans.statusText};

  // The link is set even for a cut answer, since it comes from the settings alone.
  out = ans.truncated ? dmsInfo{} : readInfo(ans.body);  // a cut answer reads as empty
  out.Link = DocLink(id, s);
  return {};
}

DMSError dmsDownload(std::string_view id, const store::DMS& s, dmsFile& out) {
  out = dmsFile{};
  std::string url;
  if (s.Kind == "generic") {
    if (s.FileTemplate.empty()) return {"Für dieses DMS ist keine Download-Adresse eingetragen."};
    url = fill(s.FileTemplate, id);
  } else if (s.Kind == "paperless") {
    url = dmsBase(s) + "/api/documents/" + dmsPathSegment(id) + "/download/";
  } else {
    return {"Kein DMS eingerichtet."};
  }
  net::ClientAnswer ans;
  if (DMSError e = dmsRequest("GET", url, std::nullopt, s, dmsClient.maxFile, ans)) return e;
  if (ans.status >= 400) return {"Download fehlgeschlagen (" + ans.statusText + ")"};
  // A cut document would be kept as if it were whole, with a checksum of the wrong content.
  if (ans.truncated)
    return {"Download fehlgeschlagen (Dokument größer als " + std::to_string(dmsClient.maxFile / 1048576) + " MB)"};
  out.name = downloadName(ans.header.get("Content-Disposition"), id);
  out.contentType = std::string(ans.header.get("Content-Type"));
  out.data = std::move(ans.body);
  return {};
}

}  // namespace zarvek::dms
