/*
 * Tests the instance record. ValidStartURL accepts only exact loopback start addresses with a
 * well-formed token. WriteInstance, ReadInstance and RemoveInstance are run on a temporary folder,
 * covering file rights, JSON escaping and damaged records. Alive is run against a real local
 * server, a closed port and a listener that never answers.
 */
#include "desktop/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "../tempdir.h"
#include "net/server.h"

namespace zarvek::desktop {
namespace {

// The instance record's folder.
struct InstanceDir : zarvek::testing::TempDir {
  InstanceDir() : TempDir("inst") {}
};

// 48 lowercase hex characters: the cases below refuse one fewer, one more, or an uppercase letter.
const std::string kTok = "0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Instance, OnlyLoopbackStartAddressesAreTrusted) {
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:43567/start?t=" + kTok, true},
      {"http://127.0.0.1:1/start?t=" + kTok, true},
      {"http://127.0.0.1:65535/start?t=" + kTok, true},
      {"http://127.0.0.1:65536/start?t=" + kTok, false},
      {"http://127.0.0.1:0/start?t=" + kTok, false},
      {"http://127.0.0.1:080/start?t=" + kTok, false},
      {"http://127.0.0.1:/start?t=" + kTok, false},
      {"http://127.0.0.1:99999999999/start?t=" + kTok, false},
      {"http://127.0.0.1:+80/start?t=" + kTok, false},
      {"http://localhost:8080/start?t=" + kTok, false},
      {"http://evil.example:80/start?t=" + kTok, false},
      {"http://127.0.0.1.evil.example:80/start?t=" + kTok, false},
      {"https://127.0.0.1:8080/start?t=" + kTok, false},
      {"http://user@127.0.0.1:8080/start?t=" + kTok, false},
      {"http://127.0.0.1:8080/x/start?t=" + kTok, false},
      {"http://127.0.0.1:8080/start?t=" + kTok.substr(1), false},
      {"http://127.0.0.1:8080/start?t=" + kTok + "0", false},
      {"http://127.0.0.1:8080/start?t=" + kTok + "&x=1", false},
      {"http://127.0.0.1:8080/start?t=" + std::string(47, 'a') + "A", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidStartURL(c.url), c.ok) << c.url;
}

TEST(Instance, RecordIsWrittenCompactAndOwnerOnly) {
  InstanceDir d;
  // An older record with wider rights keeps none of them.
  d.write(".instanz.json", "{\"url\":\"http://127.0.0.1:1/start?t=x\",\"pid\":1,\"host\":\"a-very-long-old-host-name\"}");
  // Wider rights on the existing file must not survive the write, which leaves 0600.
  chmod((d / ".instanz.json").c_str(), 0644);
  Instance rec{"http://127.0.0.1:43567/start?t=" + kTok, 4242, "rechner<1>"};
  EXPECT_EQ(WriteInstance(d.path.string(), rec), "");
  EXPECT_EQ(d.read(".instanz.json"),
            "{\"url\":\"http://127.0.0.1:43567/start?t=" + kTok + "\",\"pid\":4242,\"host\":\"rechner\\u003c1\\u003e\"}");
  struct stat st;
  ASSERT_EQ(stat((d / ".instanz.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = ReadInstance(d.path.string());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->URL, rec.URL);
  EXPECT_EQ(back->PID, 4242);
  EXPECT_EQ(back->Host, "rechner<1>");

  RemoveInstance(d.path.string());
  EXPECT_FALSE(ReadInstance(d.path.string()).has_value());
  // Removing a record that is already gone must not fail either.
  RemoveInstance(d.path.string());  // a missing record is no error

  // Writing into a folder that does not exist must return an error text.
  EXPECT_NE(WriteInstance(d / "missing", rec), "");
}

TEST(Instance, DamagedOrForeignRecordsAreIgnored) {
  InstanceDir d;
  // A non-numeric pid, a non-loopback URL, a missing url and an empty file each make ReadInstance
  // return nothing.
  for (std::string text : {
           std::string("not json"),
           std::string("{\"url\":\"http://127.0.0.1:43567/start?t=" + kTok + "\",\"pid\":\"x\",\"host\":\"h\"}"),
           std::string("{\"url\":\"http://evil.example:80/start?t=" + kTok + "\",\"pid\":1,\"host\":\"h\"}"),
           std::string("{\"pid\":1}"),
           std::string(""),
       }) {
    d.write(".instanz.json", text);
    EXPECT_FALSE(ReadInstance(d.path.string()).has_value()) << text;
  }
  // A record without a host is still accepted, with Host left empty.
  d.write(".instanz.json", "{\"url\":\"http://127.0.0.1:43567/start?t=" + kTok + "\",\"pid\":1}");
  auto rec = ReadInstance(d.path.string());
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->Host, "");
}

TEST(Instance, AliveAsksTheStateWithTheRecordedToken) {
  net::Listener l;
  ASSERT_EQ(net::Listen("127.0.0.1:0", l), "");
  std::string addr = l.addr;
  std::string seenHost, seenCookie, seenPath;
  // Captured by reference so that the same handler answers 200 first and 401 later.
  int status = 200;
  net::Server srv = net::NewServer(
      [&](net::Answer& a, net::Request& r) {
        seenHost = r.host;
        seenCookie = std::string(r.header.get("Cookie"));
        seenPath = r.path;
        net::WriteHeader(a, status);
        net::Write(a, "{}");
      },
      std::chrono::seconds(5));
  // Serve blocks until Close, so it runs on its own thread, which is joined after Close.
  std::thread t([&] { net::Serve(srv, l); });
  std::string url = "http://" + addr + "/start?t=" + kTok;
  EXPECT_TRUE(Alive(url));
  EXPECT_EQ(seenHost, addr);
  // Alive sends the token from the start address as the zarvek cookie and asks /api/state on the
  // same host and port.
  EXPECT_EQ(seenCookie, "zarvek=" + kTok);
  EXPECT_EQ(seenPath, "/api/state");
  status = 401;
  EXPECT_FALSE(Alive(url));
  // An address without a start token must not count as alive.
  EXPECT_FALSE(Alive("http://" + addr + "/nothing"));
  net::Close(srv);
  t.join();

  // A port that no longer answers fails at once (and never past the 2 s limit).
  auto t0 = std::chrono::steady_clock::now();
  // Once the server is closed, nothing listens on the port any more.
  EXPECT_FALSE(Alive(url));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(Instance, AliveGivesUpAfterTwoSeconds) {
  // A listener that accepts (through the kernel's backlog) but never answers.
  net::Listener l;
  ASSERT_EQ(net::Listen("127.0.0.1:0", l), "");
  // Listen without Serve: the connection is accepted, but no request is ever read or answered.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(Alive("http://" + l.addr + "/start?t=" + kTok));
  auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound allows a little timer slack below the 2 s limit.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(6));  // room for a busy machine after the limit
}

}  // namespace
}  // namespace zarvek::desktop
