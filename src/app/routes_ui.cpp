// The UI routes: the page and its files from the built-in ui folder, the icon and the theme
// stylesheet.
#include <string>
#include <string_view>
#include <vector>

#include "app/server.h"
#include "base/embed.h"
#include "brand/theme.h"
#include "net/content.h"

namespace zarvek::embedded {
extern const base::EmbedTable ui;
}

namespace zarvek::app {
namespace {

constexpr std::string_view kExpiredPage =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Zarvek</title></head>"
    "<body style=\"font-family:sans-serif;background:#1B1E21;color:#E9E7E2;padding:40px\">"
    "<h1>Zarvek</h1><p>Diese Sitzung ist nicht mehr gültig. Bitte Zarvek neu starten.</p></body></html>\n";

// Go's localRedirect: 301 to a relative target, keeping the query.
void localRedirect(net::Answer& w, const net::Request& r, std::string target) {
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  w.header.set("Location", target);
  net::WriteHeader(w, 301);
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The names directly inside folder dir ("" for the root, else "js/"), folders with a trailing
// "/", in byte order.
std::vector<std::string> listFolder(const base::EmbedTable& t, std::string_view dir) {
  std::vector<std::string> names;
  for (size_t i = 0; i < t.count; i++) {
    std::string_view p = t.files[i].path;
    if (p.substr(0, dir.size()) != dir) continue;
    std::string_view rest = p.substr(dir.size());
    size_t slash = rest.find('/');
    std::string name(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

bool isFolder(const base::EmbedTable& t, std::string_view dir) {
  if (dir.empty()) return true;
  std::string prefix = std::string(dir) + "/";
  for (size_t i = 0; i < t.count; i++)
    if (t.files[i].path.substr(0, prefix.size()) == prefix) return true;
  return false;
}

// Serves the embedded tree as Go's http.FileServer serves a file system: ".../index.html" is
// redirected to "./", a folder without its trailing slash to the name with it, a file with
// one to the name without it; a folder shows its index.html or a listing; files get their
// type by extension and honour byte ranges; anything else is 404.
void serveTree(const base::EmbedTable& t, net::Answer& w, const net::Request& r) {
  const std::string& upath = r.path;
  if (upath.size() >= 11 && upath.compare(upath.size() - 11, 11, "/index.html") == 0) {
    localRedirect(w, r, "./");
    return;
  }
  std::string clean = net::CleanPath(upath.empty() ? "/" : upath);
  std::string name = clean.substr(1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  bool trailing = !upath.empty() && upath.back() == '/';
  auto base = [&](std::string_view p) {
    size_t s = p.rfind('/');
    return std::string(s == std::string_view::npos ? p : p.substr(s + 1));
  };

  if (auto data = base::FindEmbedded(t, name); data && !name.empty()) {
    if (trailing) {
      localRedirect(w, r, "../" + base(name));
      return;
    }
    net::ServeContent(w, r, name, *data);
    return;
  }
  if (!isFolder(t, name)) {
    net::NotFound(w);
    return;
  }
  if (!trailing) {
    localRedirect(w, r, base(upath) + "/");
    return;
  }
  std::string dir = name.empty() ? "" : name + "/";
  if (auto index = base::FindEmbedded(t, dir + "index.html")) {
    net::ServeContent(w, r, "index.html", *index);
    return;
  }
  std::string page = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& n : listFolder(t, dir)) {
    std::string href;
    for (char c : n) {
      // The link is a relative path: escape what would change its meaning.
      if (c == '%' || c == '#' || c == '?' || c == '"' || c == '<' || c == '>' || c == ' ' || c == ':') {
        static const char* hex = "0123456789ABCDEF";
        href += '%';
        href += hex[(unsigned char)c >> 4];
        href += hex[(unsigned char)c & 15];
      } else {
        href += c;
      }
    }
    page += "<a href=\"" + escapeHTML(href) + "\">" + escapeHTML(n) + "</a>\n";
  }
  page += "</pre>\n";
  w.header.set("Content-Type", "text/html; charset=utf-8");
  net::WriteHeader(w, 200);
  if (r.method != "HEAD") net::Write(w, page);
}

}  // namespace

void uiRoutes(App& a, net::Router& m) {
  // The company theme's colours over the UI's palette; empty without a theme.
  net::Handle(m, "/theme.css", [&a](net::Answer& w, net::Request&) {
    w.header.set("Content-Type", "text/css; charset=utf-8");
    w.header.set("Cache-Control", "no-store");
    net::WriteHeader(w, 200);
    net::Write(w, brand::CSS(a.Theme.get()));
  });
  // The theme's icon (a PNG under the icon's name) where it has one, else the built-in icon.
  net::Handle(m, "/icon.svg", [&a](net::Answer& w, net::Request& r) {
    w.header.set("Cache-Control", "no-store");
    if (a.Theme && !a.Theme->Icon.empty()) {
      w.header.set("Content-Type", "image/png");
      net::WriteHeader(w, 200);
      net::Write(w, a.Theme->Icon);
      return;
    }
    serveTree(embedded::ui, w, r);
  });
  net::Handle(m, "/", [&a](net::Answer& w, net::Request& r) {
    if ((r.path == "/" || r.path == "/index.html") && !authed(a, r)) {
      w.header.set("Content-Type", "text/html; charset=utf-8");
      net::WriteHeader(w, 403);
      net::Write(w, kExpiredPage);
      return;
    }
    w.header.set("Cache-Control", "no-store");
    serveTree(embedded::ui, w, r);
  });
}

}  // namespace zarvek::app
