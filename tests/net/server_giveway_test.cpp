// Downloads at the connection limit, judged by what their clients take: one whose client takes
// nothing gives way like an idle connection, one whose client reads outlasts newcomers that
// come and go. Written for both builds: under Wine the same file runs against Winsock, whose
// sends do not tell what the client took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net {
namespace {
namespace giveway {

using namespace loopback;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kDownload = 16 << 20;  // far more than the system's buffers at both ends hold

// Answers "/gross" with kDownload bytes, reads the body of "/auf" (counting it in uploaded),
// and answers anything else with "ok".
Handler downloads(std::atomic<int64_t>* uploaded = nullptr) {
  return [uploaded](Answer& a, Request& r) {
    if (r.path == "/auf") {
      char buf[16384];
      std::string err;
      for (size_t n; (n = ReadBody(r, buf, sizeof buf, err)) > 0;) *uploaded += int64_t(n);
    }
    Write(a, r.path == "/gross" ? std::string(kDownload, 'd') : std::string("ok"));
  };
}

// With the limit full, a newcomer takes the place of a download whose client has taken nothing
// since its answer began, not that of an upload that keeps sending, however many bytes lie in
// the download's buffers: those are not its client's.
TEST(ServerGiveWay, DownloadWhoseClientTakesNothingGivesWay) {
  std::atomic<int64_t> uploaded{0};
  LimitedServer ts(downloads(&uploaded), 2);
  sock::Handle held = connectTo(ts.port, 2048);
  ASSERT_NE(held, sock::kNone);
  ASSERT_TRUE(sendAll(held, "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Its answer has begun and waits for the client.
  ASSERT_EQ(sock::wait(held, false, 20000), 1);
  ASSERT_TRUE(eventually([&] { return WaitingConnections(ts.srv) == 1; }));

  // An upload sends 8 KiB every 20 ms, about as much in a second as the download's buffers took
  // at once.
  sock::Handle up = connectTo(ts.port);
  ASSERT_NE(up, sock::kNone);
  ASSERT_TRUE(sendAll(up, "POST /auf HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000000\r\n\r\n"));
  std::atomic<bool> stop{false};
  std::atomic<bool> upCut{false};
  std::thread uploader([&] {
    const std::string piece(8 << 10, 'u');
    while (!stop && !upCut) {
      if (!sendAll(up, piece)) upCut = true;
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return uploaded >= (64 << 10); }));

  sock::Handle newcomer = connectTo(ts.port);
  ASSERT_NE(newcomer, sock::kNone);
  EXPECT_EQ(roundTrip(newcomer, "/").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(endedByServer(held));
  // The upload goes on.
  int64_t before = uploaded;
  EXPECT_TRUE(eventually([&] { return uploaded >= before + (64 << 10) || upCut; }));
  stop = true;
  uploader.join();
  EXPECT_FALSE(upCut) << "the upload was cut";
  for (sock::Handle s : {held, up, newcomer}) sock::close(s);
}

// Newcomers that send nothing fill the limit and come back as soon as they are cut, while a
// download whose client reads steadily, with short pauses, runs: it is never the one cut. (They
// come once its client has taken more than the system's buffers held at first: where Windows
// does not tell what the client took, only what it took beyond that shows.)
TEST(ServerGiveWay, ReadingDownloadOutlastsNewcomersThatComeAndGo) {
  LimitedServer ts(downloads(), 4);
  sock::Handle reader = connectTo(ts.port);
  ASSERT_NE(reader, sock::kNone);
  ASSERT_TRUE(sendAll(reader, "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n"));

  std::atomic<bool> stop{false};
  std::atomic<int> cuts{0};
  std::vector<std::thread> holders;
  auto comeAndGo = [&] {
    while (!stop) {
      sock::Handle s = connectTo(ts.port);
      if (s == sock::kNone) continue;
      char c;
      while (!stop) {
        int w = sock::wait(s, false, 20);
        if (w < 0 || (w > 0 && sock::recvSome(s, &c, 1) <= 0)) {
          cuts++;
          break;
        }
      }
      sock::close(s);
    }
  };
  // Reads 512 KiB at a time, 60 ms apart, until the answer is whole; the newcomers come half-way.
  std::string got;
  bool whole = true;
  while (whole && !wholeAnswer(got)) {
    if (holders.empty() && got.size() >= kDownload / 2)
      for (int i = 0; i < 6; i++) holders.emplace_back(comeAndGo);
    std::this_thread::sleep_for(60ms);
    size_t want = got.size() + (512 << 10);
    whole = readUntil(reader, got, [&](const std::string& g) { return g.size() >= want || wholeAnswer(g); });
  }
  stop = true;
  for (auto& t : holders) t.join();
  sock::close(reader);
  EXPECT_GE(cuts.load(), 20) << "the newcomers did not come and go meanwhile";
  ASSERT_TRUE(whole) << "the download was cut after " << got.size() << " bytes";
  EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, kDownload);
}

}  // namespace giveway
}  // namespace
}  // namespace zarvek::net
