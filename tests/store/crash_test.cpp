// Crash safety: a second process changes the data folder in a loop and is killed with
// SIGKILL at random moments; after every kill the folder must open with everything that was
// acknowledged.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::Child;
using testing::TempDir;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(StoreCrash, KilledWriterLosesNothingAcknowledged) {
  TempDir d;
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause(0, 40);

  std::string dataset;
  int64_t lastAcked = 0;
  int kills = 0;
  for (int round = 0; round <= 100; round++) {
    Child c = Child::spawn({ZARVEK_STORE_HELPER, "update", d.path});
    std::string line;
    ASSERT_TRUE(c.line(line)) << "round " << round;
    std::vector<std::string> w = words(line);
    ASSERT_EQ(w.size(), 3u) << line;
    ASSERT_EQ(w[0], "open") << line;
    int64_t rev = std::stoll(w[2]);
    if (round == 0) {
      dataset = w[1];
    } else {
      ASSERT_EQ(w[1], dataset) << "round " << round;
      ASSERT_TRUE(rev == lastAcked || rev == lastAcked + 1)
          << "round " << round << ": opened rev " << rev << ", last acknowledged " << lastAcked;
    }
    lastAcked = rev;
    if (round == 100) {
      c.kill9();
      c.wait();
      break;
    }
    // Now and then the writer is let to commit once before the random wait, so that the
    // test also makes progress on a slow machine.
    std::vector<std::string> acked;
    if (round % 10 == 9 && c.line(line)) acked.push_back(line);
    sleepMs(pause(rng));
    c.kill9();
    kills++;
    for (const std::string& l : c.rest()) acked.push_back(l);
    for (const std::string& l : acked) {
      std::vector<std::string> r = words(l);
      ASSERT_EQ(r.size(), 2u) << l;
      ASSERT_EQ(r[0], "rev") << l;
      int64_t n = std::stoll(r[1]);
      ASSERT_EQ(n, lastAcked + 1) << "revisions are acknowledged in order";
      lastAcked = n;
    }
    c.wait();
  }
  EXPECT_EQ(kills, 100);
  EXPECT_GE(lastAcked, 10) << "the writer hardly got to write";
}

TEST(StoreCrash, KilledPasswordChangeKeepsEveryFileReadable) {
  TempDir d;
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause(0, 500);
  const std::vector<std::string> cycle{"eins", "zwei", "-"};
  auto after = [&](const std::string& pw) {
    for (size_t i = 0; i < cycle.size(); i++)
      if (cycle[i] == pw) return cycle[(i + 1) % cycle.size()];
    return std::string("?");
  };

  std::string dataset;
  std::string lastPw;
  int changes = 0;
  const int rounds = 16;
  for (int round = 0; round <= rounds; round++) {
    Child c = Child::spawn({ZARVEK_STORE_HELPER, "password", d.path});
    std::string line;
    ASSERT_TRUE(c.line(line)) << "round " << round;
    std::vector<std::string> w = words(line);
    ASSERT_EQ(w.size(), 5u) << line;
    ASSERT_EQ(w[0], "open") << line;
    if (round == 0) {
      dataset = w[1];
    } else {
      ASSERT_EQ(w[1], dataset);
      ASSERT_TRUE(w[3] == lastPw || w[3] == after(lastPw))
          << "round " << round << ": opened with " << w[3] << ", last acknowledged " << lastPw;
    }
    ASSERT_EQ(w[4], "12/12") << "round " << round << ": attached files unreadable";
    lastPw = w[3];
    if (round == rounds) {
      c.kill9();
      c.wait();
      break;
    }
    std::vector<std::string> acked;
    if (round % 4 == 3 && c.line(line)) acked.push_back(line);
    sleepMs(pause(rng));
    c.kill9();
    for (const std::string& l : c.rest()) acked.push_back(l);
    for (const std::string& l : acked) {
      std::vector<std::string> r = words(l);
      ASSERT_EQ(r.size(), 2u) << l;
      ASSERT_EQ(r[0], "pw") << l;
      ASSERT_EQ(r[1], after(lastPw));
      lastPw = r[1];
      changes++;
    }
    c.wait();
  }
  EXPECT_GE(changes, 4) << "the writer hardly got to change the password";
}

// A password set, change and removal killed at each of its steps (after the new forms are
// staged, right after the database switched): after the restart the folder opens with the
// password the kill point gives, the backup settings read back (sealed when the folder has a
// password), every stored file is in the form of the key in force, and after a change nothing
// opens with the old password.
TEST(StoreCrash, PasswordChangeKilledAtEachStepKeepsTheBackupSettings) {
  const std::string settings = "{\"token\":\"geheim-token\",\"passphrase\":\"geheime-phrase\"}";
  struct Change {
    std::string from, to;
  };
  for (const Change& ch : {Change{"-", "eins-pw"}, Change{"eins-pw", "zwei-pw"}, Change{"zwei-pw", "-"}}) {
    for (const std::string step : {"staged", "switched"}) {
      SCOPED_TRACE(ch.from + " -> " + ch.to + ", killed when " + step);
      TempDir d;
      Child c = Child::spawn({ZARVEK_STORE_HELPER, "pwkill", d.path, ch.from, ch.to, step});
      std::vector<std::string> out = c.rest();
      int status = c.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << (out.empty() ? "" : out[0]);

      std::string pw = step == "staged" ? ch.from : ch.to;
      if (pw == "-") pw.clear();
      auto s = testing::mustOpen(d.path, pw);
      ASSERT_TRUE(s);
      std::string got;
      ASSERT_FALSE(s->ReadSecret("backup.json", got));
      EXPECT_EQ(got, settings);
      std::string raw = testing::readFile(d / "backup.json");
      if (pw.empty()) {
        EXPECT_EQ(raw, settings);
        EXPECT_FALSE(s->Encrypted());
      } else {
        EXPECT_EQ(raw.substr(0, 12), "ZARVEK-ENC1\n");
        EXPECT_EQ(raw.substr(12, 16), testing::readFile(d / "zarvek.json.enc").substr(12, 16));
        EXPECT_EQ(testing::plainFilesUnder(d / "dateien"), "");
      }
      DB db = s->Current();
      EXPECT_EQ(db.Files.size(), 2u);
      for (const FileMeta& f : db.Files) {
        FileMeta m;
        std::string content;
        EXPECT_FALSE(s->ReadFile(f.ID, m, content)) << f.Name;
        EXPECT_EQ(content, "Inhalt von " + f.Name);
      }
      for (const auto& e : std::filesystem::recursive_directory_iterator(d.path))
        EXPECT_NE(e.path().extension(), ".new") << e.path();
      if (step == "switched" && ch.from != "-" && ch.to != "-") {
        EXPECT_EQ(testing::filesOpeningWith(d.path, ch.from), "");
      }
    }
  }
}

// A save killed at each step of its atomic write: the folder opens with the change before it or
// with the new one, and the previous generation stands beside it.
TEST(StoreCrash, SaveKilledAtEachStepKeepsThePreviousGeneration) {
  struct Case {
    const char* step;
    int64_t rev;     // the revision the folder opens with afterwards
    int64_t bakRev;  // the revision of its previous generation
  };
  for (const Case& c : {Case{"open", 2, 1}, Case{"write", 2, 1}, Case{"sync", 2, 1}, Case{"close", 2, 1},
                        Case{"link", 2, 1}, Case{"keep", 2, 1}, Case{"rename", 2, 2}, Case{"syncdir", 3, 2}}) {
    SCOPED_TRACE(c.step);
    TempDir d;
    Child child = Child::spawn({ZARVEK_STORE_HELPER, "savekill", d.path, c.step});
    std::vector<std::string> out = child.rest();
    int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << (out.empty() ? "" : out[0]);
    DB bak;
    ASSERT_TRUE(testing::exists(d / "zarvek.json.bak"));
    ASSERT_EQ(base::json::Unmarshal(testing::readFile(d / "zarvek.json.bak"), bak), "");
    EXPECT_EQ(bak.Rev, c.bakRev);
    auto s = testing::mustOpen(d.path, "");
    ASSERT_TRUE(s);
    DB db = s->Current();
    EXPECT_EQ(db.Rev, c.rev);
    EXPECT_EQ(db.Assets.size(), size_t(c.rev));
  }
}

}  // namespace
}  // namespace zarvek::store
