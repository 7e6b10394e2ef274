// The UI routes behind the real guard on a loopback port: the page's session check, the file
// server's redirects, types and ranges, the icon and the theme stylesheet.
#include <gtest/gtest.h>

#include <thread>

#include "app/server.h"
#include "base/embed.h"
#include "brand/theme.h"
#include "net/client.h"
#include "route_testing.h"

namespace zarvek::embedded {
// The tree the UI file server serves from; the tests compare each answer byte for byte with the
// entry found here.
extern const base::EmbedTable ui;
}

namespace zarvek::app {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh App with its own token and a server on a loopback port; TearDown stops
// it, so no state carries from one test to the next.
struct UIRoutes : ::testing::Test {
  App app;
  testing::AppServer server;
  std::string addr;

  void SetUp() override {
    // The token is set before the server starts, because the page check compares the session
    // cookie against it and cookie() builds that cookie from the same field.
    app.token = NewToken();
    // start returns "" on success; the assertion stops the test at once if the server could not
    // start.
    ASSERT_EQ(server.start(app, [&](const std::string& at) { return routes(app, at); }), "");
    addr = server.addr;
  }
  void TearDown() override { server.stop(); }
  // Sends one request to the running server with the given headers and method. A failed fetch is
  // recorded as a test failure and an empty answer is returned. The 5 s timeout turns a hung route
  // into a failure instead of a stuck test.
  net::ClientAnswer get(const std::string& path, std::vector<std::pair<std::string, std::string>> hdrs = {},
                        const std::string& method = "GET") {
    net::ClientRequest r;
    r.method = method;
    r.url = "http://" + addr + path;
    r.timeout = 5s;
    for (auto& [k, v] : hdrs) r.header.add(k, v);
    net::ClientAnswer a;
    EXPECT_EQ(net::Fetch(r, a), "");
    return a;
  }
  std::pair<std::string, std::string> cookie() { return {"Cookie", "zarvek=" + app.token}; }
};

// Gives "" for a path not in the tree, so the tests treat an empty result as "missing".
std::string embeddedFile(std::string_view path) {
  auto d = base::FindEmbedded(embedded::ui, path);
  return d ? std::string(*d) : std::string();
}

TEST(UIFiles, TreeHoldsThePageItsScriptsFontsAndNotices) {
  for (const char* p : {"index.html", "app.css", "icon.svg", "barcode.min.js", "barcode.LICENSE.txt", "js/core.js",
                        "js/scan.js", "js/layout.js", "js/v-assets.js", "js/v-tags.js", "js/v-foto.js", "js/v-places.js",
                        "js/v-more.js", "fonts/OFL.txt", "fonts/IBMPlexSans-Regular-Latin1.woff2",
                        "fonts/IBMPlexSans-Medium-Latin1.woff2", "fonts/IBMPlexSans-SemiBold-Latin1.woff2",
                        "fonts/IBMPlexSans-Bold-Latin1.woff2", "fonts/IBMPlexMono-Regular-Latin1.woff2",
                        "fonts/IBMPlexMono-SemiBold-Latin1.woff2", "fonts/IBMPlexMono-Bold-Latin1.woff2"}) {
    EXPECT_FALSE(embeddedFile(p).empty()) << p;
  }
  // A WOFF2 file starts with the signature "wOF2", so this checks that the font bytes are real and
  // not a placeholder.
  EXPECT_EQ(embeddedFile("fonts/IBMPlexSans-Regular-Latin1.woff2").substr(0, 4), "wOF2");
  EXPECT_NE(embeddedFile("barcode.LICENSE.txt").find("Apache License"), std::string::npos);
  EXPECT_NE(embeddedFile("fonts/OFL.txt").find("SIL Open Font License"), std::string::npos);
  // Every script the page loads is in the tree, and the page has no inline script.
  std::string page = embeddedFile("index.html");
  // Walks every "<script" tag in the page: `at` moves past each src value, so the next search
  // starts after it, and `scripts` counts the tags.
  size_t at = 0, scripts = 0;
  while ((at = page.find("<script", at)) != std::string::npos) {
    size_t src = page.find("src=\"", at), end = page.find('"', src + 5);
    ASSERT_NE(src, std::string::npos);
    // If the first src=" lies after this tag's '>', the tag has no src of its own, which means it
    // holds inline code.
    EXPECT_LT(src, page.find('>', at)) << "inline script";
    // For <script src="js/core.js">, src + 5 is the first letter of the path and end is its
    // closing quote, which gives "js/core.js".
    EXPECT_FALSE(embeddedFile(page.substr(src + 5, end - src - 5)).empty()) << page.substr(src + 5, end - src - 5);
    at = end;
    scripts++;
  }
  // Nine tags: barcode.min.js plus the eight scripts under js/ in the list above.
  EXPECT_EQ(scripts, 9u);
}

TEST_F(UIRoutes, PageNeedsTheSessionCookie) {
  for (const char* p : {"/", "/index.html"}) {
    auto a = get(p);
    EXPECT_EQ(a.status, 403) << p;
    EXPECT_EQ(a.header.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("Diese Sitzung ist nicht mehr gültig. Bitte Zarvek neu starten."), std::string::npos);
    EXPECT_NE(a.body.find("font-family:sans-serif;background:#1B1E21;color:#E9E7E2;padding:40px"), std::string::npos);
    EXPECT_EQ(a.header.get("X-Frame-Options"), "DENY");
  }
  std::string wrong = app.token;
  // Flipping the first character to 'b' if it is 'a', and to 'a' otherwise, always yields a token
  // that differs from the real one.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(get("/", {{"Cookie", "zarvek=" + wrong}}).status, 403);

  auto page = get("/", {cookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, embeddedFile("index.html"));
  EXPECT_EQ(page.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header.get("Cache-Control"), "no-store");

  // As Go's file server: the index file's own name redirects to its folder.
  auto idx = get("/index.html", {cookie()});
  // The redirect is relative and keeps the query string, as the next line shows for "?x=1".
  EXPECT_EQ(idx.status, 301);
  EXPECT_EQ(idx.header.get("Location"), "./");
  EXPECT_EQ(get("/index.html?x=1", {cookie()}).header.get("Location"), "./?x=1");
}

TEST_F(UIRoutes, FilesNeedNoCookieAndCarryTheirTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (auto c : std::vector<Case>{{"/js/core.js", "text/javascript; charset=utf-8"},
                                  {"/app.css", "text/css; charset=utf-8"},
                                  {"/fonts/IBMPlexMono-Bold-Latin1.woff2", "font/woff2"},
                                  {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
                                  {"/barcode.min.js", "text/javascript; charset=utf-8"},
                                  {"/barcode.LICENSE.txt", "text/plain; charset=utf-8"}}) {
    auto a = get(c.path);
    EXPECT_EQ(a.status, 200) << c.path;
    EXPECT_EQ(a.header.get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(a.header.get("Cache-Control"), "no-store") << c.path;
    // Drops the leading slash to map the URL to its tree path, e.g. "/app.css" to "app.css".
    EXPECT_EQ(a.body, embeddedFile(std::string(c.path).substr(1))) << c.path;
    EXPECT_EQ(a.header.get("Content-Security-Policy").substr(0, 19), "default-src 'self';");
  }
  EXPECT_EQ(get("/nichts.js").status, 404);
  EXPECT_EQ(get("/js/nichts.js").status, 404);
  // Folders and files with the wrong trailing slash are redirected as Go's file server does.
  auto dir = get("/js");
  // A folder without a slash gets "js/". A file asked for with a slash gets "../app.css", because
  // "/app.css/" is resolved as if it were a folder.
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.header.get("Location"), "js/");
  auto file = get("/app.css/");
  EXPECT_EQ(file.status, 301);
  EXPECT_EQ(file.header.get("Location"), "../app.css");
  auto list = get("/js/");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("<a href=\"core.js\">core.js</a>"), std::string::npos) << list.body;
}

TEST_F(UIRoutes, RangesAreHonoured) {
  std::string css = embeddedFile("app.css");
  // Range ends are inclusive: bytes=0-9 gives 10 bytes and the Content-Range "bytes 0-9/<size>".
  auto a = get("/app.css", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, css.substr(0, 10));
  EXPECT_EQ(a.header.get("Content-Range"), "bytes 0-9/" + std::to_string(css.size()));
  // A suffix range: bytes=-5 means the last five bytes.
  auto tail = get("/app.css", {{"Range", "bytes=-5"}});
  EXPECT_EQ(tail.body, css.substr(css.size() - 5));
  // A start past the end of the file cannot be satisfied, so the answer is 416.
  EXPECT_EQ(get("/app.css", {{"Range", "bytes=999999999-"}}).status, 416);
  EXPECT_EQ(get("/app.css").header.get("Accept-Ranges"), "bytes");
}

TEST_F(UIRoutes, IconAndThemeStylesheetWithoutTheme) {
  auto icon = get("/icon.svg");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.header.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(icon.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(icon.body, embeddedFile("icon.svg"));
  auto css = get("/theme.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(css.body, "");
}

TEST_F(UIRoutes, CompanyThemeColoursTheStylesheetAndGivesTheIcon) {
  // The length is passed explicitly because the literal contains zero bytes; without it the string
  // would end at the first one.
  static const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);
  auto t = std::make_shared<brand::Theme>();
  t->Base = {{"accent", "#0A5CFF"}};
  // The theme is set after the server has started, and the icon is changed further down; the
  // answers follow both changes, so the routes read the theme anew for each request through the
  // shared pointer.
  app.Theme = t;  // no icon: the built-in one stays
  auto css = get("/theme.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(css.body, brand::CSS(t.get()));
  EXPECT_NE(css.body.find(" --accent: #0A5CFF; --accent-text: #F0A845; --on-accent: #FFFFFF;"), std::string::npos);
  EXPECT_EQ(get("/icon.svg").body, embeddedFile("icon.svg"));

  t->Icon = png;
  // HEAD gets the same status and headers as GET but an empty body. The path keeps its .svg name
  // while the content type follows the theme's PNG.
  for (const char* method : {"GET", "HEAD"}) {
    auto icon = get("/icon.svg", {}, method);
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header.get("Content-Type"), "image/png");
    EXPECT_EQ(icon.header.get("Cache-Control"), "no-store");
    EXPECT_EQ(icon.body, std::string(method) == "GET" ? png : "");
  }
  // The page itself is untouched by the theme.
  EXPECT_EQ(get("/", {cookie()}).body, embeddedFile("index.html"));
}

TEST_F(UIRoutes, WrongHostIsRefusedOnEveryUIPath) {
  for (const char* p : {"/", "/index.html", "/app.css", "/icon.svg", "/theme.css", "/js/core.js"}) {
    // Even with a valid cookie, a Host other than the server's address is refused with a plain
    // "forbidden\n", on paths that need no cookie as well.
    auto a = get(p, {cookie(), {"Host", "localhost"}});
    EXPECT_EQ(a.status, 403) << p;
    EXPECT_EQ(a.body, "forbidden\n") << p;
  }
}

}  // namespace
}  // namespace zarvek::app
