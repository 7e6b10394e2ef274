// Downloads at the connection limit, judged by what their clients take: one whose client takes
// nothing gives way like an idle connection, one whose client reads outlasts newcomers that
// come and go. Written for both builds: under Wine the same file runs against Winsock, whose
// sends do not tell what the client took.
#include <gtest/gtest.h>

#include <algorithm>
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

// What a reading download met: whether it went on to its end, how often the newcomers beside it
// were cut, and the longest pause between two of its client's reads.
struct ReadingRun {
  bool whole = false;
  size_t got = 0;
  int cuts = 0;
  Clock::duration longestPause{};
};

// Newcomers that send nothing fill the limit and come back as soon as they are cut, while a
// download's client reads steadily, in small pieces with short pauses. It reads about a
// megabyte a second through a small receive buffer, so that what it takes reaches the server at
// once, but slower than the server's send buffer would drain if it grew to megabytes: where the
// system does not tell what the client took, only a wait to write that ends shows it, and a
// wait for a third of such a buffer outlasts a second. (The newcomers come once the client has
// taken more than the system's buffers held at first, and go once it has taken kDownload / 4;
// the rest it reads at once.)
ReadingRun readBesideNewcomers() {
  LimitedServer ts(downloads(), 4);
  ReadingRun run;
  sock::Handle reader = connectTo(ts.port, 64 << 10);
  if (reader == sock::kNone || !sendAll(reader, "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n")) return run;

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
  // Reads 64 KiB at a time, 60 ms apart.
  std::string got;
  bool whole = true;
  for (auto last = Clock::now(); whole && got.size() < kDownload / 4;) {
    if (holders.empty() && got.size() >= (1 << 20))
      for (int i = 0; i < 6; i++) holders.emplace_back(comeAndGo);
    std::this_thread::sleep_for(60ms);
    size_t want = got.size() + (64 << 10);
    whole = readUntil(reader, got, [&](const std::string& g) { return g.size() >= want || wholeAnswer(g); });
    if (!holders.empty()) run.longestPause = std::max(run.longestPause, Clock::now() - last);
    last = Clock::now();
  }
  stop = true;
  for (auto& t : holders) t.join();
  run.whole = whole && readUntil(reader, got, wholeAnswer) &&
              got.size() - got.find("\r\n\r\n") - 4 == kDownload;
  run.got = got.size();
  run.cuts = cuts;
  sock::close(reader);
  return run;
}

// A download whose client reads is never the one cut. A client that was itself held up for
// most of the second that a wait may last unseen (the machine being busy) may have been
// rightly taken for one that reads nothing: that run tells nothing, and another one is made.
TEST(ServerGiveWay, ReadingDownloadOutlastsNewcomersThatComeAndGo) {
  ReadingRun run;
  for (int tries = 0; tries < 5; tries++) {
    run = readBesideNewcomers();
    if (run.whole || run.longestPause < 500ms) break;
  }
  EXPECT_GE(run.cuts, 20) << "the newcomers did not come and go meanwhile";
  EXPECT_TRUE(run.whole) << "the download was cut after " << run.got << " bytes; its client paused at most "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(run.longestPause).count() << " ms";
}

}  // namespace giveway
}  // namespace
}  // namespace zarvek::net
