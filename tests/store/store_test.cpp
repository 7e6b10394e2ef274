#include "store/store.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "base/clock.h"
#include "store/crypt.h"
#include "ops_undo.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::exists;
using testing::mustOpen;
using testing::readFile;
using testing::stateOf;
using testing::TempDir;
using testing::writeFile;

Error addAsset(Store& s, const std::string& name) {
  return s.Update([&](DB& db) {
    Asset a;
    a.ID = db.next("asset");
    a.Name = name;
    db.Assets.push_back(a);
    return Error();
  });
}

TEST(StoreOpen, EmptyFolderGetsTheSeededDatabase) {
  TempDir d;
  std::string dir = d / "daten/unter";  // missing parents are made too
  auto s = mustOpen(dir);
  EXPECT_TRUE(s->Unlocked());
  EXPECT_FALSE(s->Encrypted());
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/dateien"));
  EXPECT_EQ(testing::modeOf(dir + "/dateien"), 0755u);
  Store::Doc doc = s->JSON();
  EXPECT_EQ(doc.rev, 0);
  // The file holds the same document in the indented form.
  DB fromFile;
  ASSERT_EQ(base::json::Unmarshal(readFile(dir + "/zarvek.json"), fromFile), "");
  EXPECT_EQ(CompactJSON(fromFile), doc.json);
  EXPECT_EQ(readFile(dir + "/zarvek.json"), FileJSON(fromFile));

  // jq reads it, and sees the keys in the document's order and the seeded counters.
  int status = -1;
  std::string keys = testing::run({"jq", "-r", "keys_unsorted | join(\",\")", dir + "/zarvek.json"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(keys,
            "schema,dataset_id,rev,changed,next,settings,owners,labels,formats,logos,templates,tags,assets,"
            "assignments,locations,events,docs,persons,loans,sets,packlists,pack_checks,inventories,tasks,rmas,"
            "compat,health,indexes,filters,files,laser_params,fixtures,recent\n");
  EXPECT_EQ(testing::run({"jq", "-c", ".next", dir + "/zarvek.json"}),
            "{\"fixture\":2,\"format\":2,\"label\":3,\"owner\":2,\"template\":9}\n");
}

TEST(StoreOpen, ReopensWhatWasSavedAndIgnoresAPasswordForAPlainDatabase) {
  TempDir d;
  std::string id;
  {
    auto s = mustOpen(d.path);
    ASSERT_FALSE(addAsset(*s, "Laptop"));
    id = s->Current().DatasetID;
  }
  auto s = mustOpen(d.path, "irgendwas");
  DB db = s->Current();
  EXPECT_EQ(db.DatasetID, id);
  EXPECT_EQ(db.Rev, 1);
  ASSERT_EQ(db.Assets.size(), 1u);
  EXPECT_EQ(db.Assets[0].Name, "Laptop");
  EXPECT_FALSE(exists(d / "zarvek.json.enc"));
}

TEST(StoreOpen, DamagedJSONIsReportedAndNothingIsWritten) {
  TempDir d;
  testing::writeFile(d / "zarvek.json", "{\"schema\": 1,");
  Opened o = Open(d.path, "");
  EXPECT_TRUE(o.err);
  EXPECT_EQ(o.err.text.rfind("Bestand beschädigt: ", 0), 0u) << o.err.text;
  EXPECT_EQ(readFile(d / "zarvek.json"), "{\"schema\": 1,");
  testing::writeFile(d / "zarvek.json", "{\"rev\": \"x\"}");
  EXPECT_EQ(Open(d.path, "").err.text.rfind("Bestand beschädigt: ", 0), 0u);
}

TEST(StoreOpen, RecoversAnEarlierGenerationInsteadOfSeeding) {
  TempDir d;
  std::string id;
  {
    auto s = mustOpen(d.path);
    ASSERT_FALSE(addAsset(*s, "eins"));
    ASSERT_FALSE(addAsset(*s, "zwei"));
    id = s->Current().DatasetID;
  }
  // The current file is gone, its previous generation (rev 1) remains.
  std::filesystem::remove(d / "zarvek.json");
  {
    auto s = mustOpen(d.path);
    EXPECT_EQ(s->Current().DatasetID, id);
    EXPECT_EQ(s->Current().Rev, 1);
    EXPECT_TRUE(exists(d / "zarvek.json"));  // put back in place
  }
  // A finished ".tmp" newer than the ".bak" wins.
  {
    DB newer;
    ASSERT_EQ(base::json::Unmarshal(readFile(d / "zarvek.json"), newer), "");
    newer.Rev = 7;
    std::filesystem::remove(d / "zarvek.json");
    writeFile(d / "zarvek.json.tmp", FileJSON(newer));
    auto s = mustOpen(d.path);
    EXPECT_EQ(s->Current().Rev, 7);
    EXPECT_EQ(s->Current().DatasetID, id);
  }
  // Only unreadable leftovers: an error, and no new data set over them.
  std::filesystem::remove(d / "zarvek.json");
  std::filesystem::remove(d / "zarvek.json.bak");
  writeFile(d / "zarvek.json.tmp", "{\"schema\":1,\"data");
  Opened o = Open(d.path, "");
  EXPECT_TRUE(o.err);
  EXPECT_EQ(o.err.text.rfind("Bestand beschädigt: ", 0), 0u) << o.err.text;
  EXPECT_FALSE(exists(d / "zarvek.json"));
  EXPECT_EQ(readFile(d / "zarvek.json.tmp"), "{\"schema\":1,\"data");
}

TEST(StoreUpdate, RaisesRevKeepsPreviousGenerationAndNotifies) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::vector<std::string> calls;
  s->OnChange([&](int64_t rev) { calls.push_back("a" + std::to_string(rev)); });
  s->OnChange([&](int64_t rev) { calls.push_back("b" + std::to_string(rev)); });
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1700000000)); });
  ASSERT_FALSE(addAsset(*s, "eins"));
  std::string afterFirst = readFile(d / "zarvek.json");
  ASSERT_FALSE(addAsset(*s, "zwei"));
  base::SetClock(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
  EXPECT_EQ(s->JSON().rev, 2);
  EXPECT_EQ(readFile(d / "zarvek.json.bak"), afterFirst);
  DB bak;
  ASSERT_EQ(base::json::Unmarshal(afterFirst, bak), "");
  EXPECT_EQ(bak.Rev, 1);
  EXPECT_EQ(s->Current().Changed, base::FormatRFC3339(base::TimePoint(std::chrono::seconds(1700000000))));
  EXPECT_FALSE(exists(d / "zarvek.json.tmp"));
}

TEST(StoreUpdate, FailedChangeRollsBackEverything) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  int calls = 0;
  s->OnChange([&](int64_t) { calls++; });
  std::string before = stateOf(*s);
  std::string file = readFile(d / "zarvek.json");

  Error e = s->Update([](DB& db) {
    db.Assets[0].Name = "geändert";
    db.Owners.clear();
    db.next("asset");
    db.event(1, "notiz", "x");
    return Error("Das geht nicht.");
  });
  EXPECT_EQ(e.text, "Das geht nicht.");
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);

  // Thrown as an Error: the same.
  e = s->Update([](DB& db) -> Error {
    db.Assets.clear();
    throw Error("Abbruch");
  });
  EXPECT_EQ(e.text, "Abbruch");
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);

  // Any other exception rolls back too and reaches the caller.
  EXPECT_THROW(s->Update([](DB& db) -> Error {
    db.Assets.clear();
    throw std::runtime_error("kaputt");
  }),
               std::runtime_error);
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);

  // A value JSON cannot hold is refused instead of poisoning every later save.
  e = s->Update([](DB& db) {
    db.Assets[0].Price = std::nan("");
    return Error();
  });
  EXPECT_TRUE(e);
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_FALSE(addAsset(*s, "danach"));

  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s->JSON().rev, 2);
  EXPECT_NE(readFile(d / "zarvek.json"), file);
}

// The rollback state follows each change, whatever way the database changed in between: a
// refused change always returns to the state just before it, down to the sign of a zero.
TEST(StoreUpdate, RefusedChangeReturnsToTheStateJustBeforeIt) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  auto refuse = [&](const std::string& when) {
    std::string before = stateOf(*s);
    Error e = s->Update([](DB& db) {
      db.Assets[0].Price = -0.0;  // equal to 0 as a number, written "-0"
      db.Assets[0].MACs.push_back("x");
      db.Assets.push_back(Asset{});
      db.Files.clear();
      db.Recent = {1, 2, 3};
      db.Settings.Prefix = "NEU";
      return Error("nein");
    });
    EXPECT_EQ(e.text, "nein") << when;
    EXPECT_EQ(stateOf(*s), before) << when;
    EXPECT_EQ(s->JSON().json, before) << when;
  };
  refuse("after a saved change");
  FileMeta meta;
  ASSERT_FALSE(s->AddFile("a.txt", "text/plain", "inhalt", meta));
  refuse("after an attached file");
  EXPECT_EQ(s->Current().Files.size(), 1u);
  std::filesystem::create_directories(d / "zarvek.json.tmp/x");  // the next save fails
  EXPECT_TRUE(addAsset(*s, "ungespeichert"));
  refuse("after a change whose save failed");
  EXPECT_EQ(s->Current().Assets.size(), 1u);
  std::filesystem::remove_all(d / "zarvek.json.tmp");
  DB other = s->Current();
  other.Assets.resize(1);
  other.Assets[0].Name = "ersetzt";
  ASSERT_FALSE(s->Replace(CompactJSON(other)));
  refuse("after a replacement");
  EXPECT_EQ(s->Current().Assets[0].Name, "ersetzt");
  // A value that cannot be written is named, and the state stays as it was.
  std::string before = stateOf(*s);
  Error e = s->Update([](DB& db) {
    db.Assets[0].Price = -std::numeric_limits<double>::infinity();
    return Error();
  });
  EXPECT_EQ(e.text, "Änderung nicht speicherbar: json: unsupported value: -Inf");
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_FALSE(exists(d / "zarvek.json.tmp"));
}

// The rollback checks look at the state itself: a rollback copy corrupted on purpose (through
// the copy lent to readers, which is the one a refused change or a failed save returns to)
// makes them fail, although the text handed out still shows the state before the change.
TEST(StoreUpdate, RollbackCheckSeesAWrongRollback) {
  using Check = std::string (*)(Store&, std::string_view, std::string_view);
  const std::pair<const char*, Check> checks[] = {{"refused", testing::refusedIn}, {"unsaved", testing::unsavedIn}};
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    TempDir d;
    auto s = mustOpen(d.path);
    ASSERT_FALSE(addAsset(*s, "eins"));
    {
      std::shared_ptr<const DB> lent = s->Shared();
      const_cast<DB&>(*lent).Assets[0].Name = "verdorben";
    }
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // A refusal for the first check, a change that would pass for the second.
      const bool refusal = std::string_view(name) == "refused";
      check(*s, "asset.status", refusal ? R"({"id":1,"status":"weg"})" : R"({"id":1,"status":"reparatur"})");
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("left changes behind"), std::string::npos)
        << failures.GetTestPartResult(0).message();
    EXPECT_EQ(s->Current().Assets[0].Name, "verdorben");
  }
}

// A save that cannot even begin (its temporary file is blocked) leaves both generations on the
// disk: the current file and the previous one beside it.
TEST(StoreUpdate, FailedSaveKeepsThePreviousGeneration) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  ASSERT_FALSE(addAsset(*s, "zwei"));
  const std::string current = readFile(d / "zarvek.json"), previous = readFile(d / "zarvek.json.bak");
  std::filesystem::create_directories(d / "zarvek.json.tmp/x");
  EXPECT_TRUE(addAsset(*s, "drei"));
  ASSERT_TRUE(exists(d / "zarvek.json.bak"));
  EXPECT_EQ(readFile(d / "zarvek.json.bak"), previous);
  EXPECT_EQ(readFile(d / "zarvek.json"), current);
}

// Makes one step of a change throw (std::runtime_error, or std::bad_alloc as a failed
// allocation would), a number of times (-1: every time) once it has passed the step `after`
// times; counts the changes that were queued.
struct StepThrower {
  static inline std::string step;
  static inline int times = 0, after = 0;
  static inline bool outOfMemory = false;
  static inline std::atomic<int> queued{0};
  static void hook(std::string_view at) {
    if (at == "queued") queued++;
    if (at != step || times == 0) return;
    if (after > 0) {
      after--;
      return;
    }
    if (times > 0) times--;
    if (outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("kaputt bei " + std::string(at));
  }
  StepThrower(std::string at, bool oom, int n, int passFirst = 0) {
    step = std::move(at);
    outOfMemory = oom;
    times = n;
    after = passFirst;
    queued = 0;
    changeStepHook = hook;
  }
  ~StepThrower() { changeStepHook = nullptr; }
};

// What an update gave: "ok", "error <text>", "runtime_error" or "bad_alloc".
std::string outcome(const std::function<Error()>& update) {
  try {
    Error e = update();
    return e ? "error " + e.text : "ok";
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::runtime_error&) {
    return "runtime_error";
  }
}

// Runs fn on a thread of its own and gives its result, or "hangs" when it has not finished in
// time (the thread is then left waiting; it holds the store it needs).
std::string within(std::function<std::string()> fn) {
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  std::thread([fn = std::move(fn), done] { done->set_value(fn()); }).detach();
  if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "hangs";
  return result.get();
}

// An exception that is not the store's own, thrown anywhere in a change after its function
// ran, rolls the change back and reaches the caller; nothing of it is saved with a later one.
TEST(StoreUpdate, AnyExceptionWithinAChangeRollsItBack) {
  struct Case {
    const char* step;
    bool outOfMemory;
    int times;
  };
  const Case cases[] = {
      {"normalize", false, 1}, {"normalize", true, 1}, {"diff", false, 1}, {"diff", true, 1},
      {"follow", false, 1},    {"follow", true, 1},
      {"follow", true, -1},  // the rollback's own copying fails too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.outOfMemory ? " bad_alloc " : " runtime_error ") + std::to_string(c.times));
    TempDir d;
    auto s = mustOpen(d.path);
    ASSERT_FALSE(addAsset(*s, "eins"));
    const std::string before = stateOf(*s), file = readFile(d / "zarvek.json");
    {
      StepThrower t(c.step, c.outOfMemory, c.times);
      EXPECT_EQ(outcome([&] {
                  return s->Update([](DB& db) {
                    db.Assets[0].Name = "geändert";
                    db.Assets.push_back(Asset{});
                    db.Assets.back().ID = db.next("asset");
                    return Error();
                  });
                }),
                c.outOfMemory ? "bad_alloc" : "runtime_error");
    }
    EXPECT_EQ(stateOf(*s), before);
    EXPECT_EQ(s->JSON().json, before);
    EXPECT_EQ(readFile(d / "zarvek.json"), file);
    ASSERT_FALSE(addAsset(*s, "zwei"));
    DB db = s->Current();
    EXPECT_EQ(db.Rev, 2);
    ASSERT_EQ(db.Assets.size(), 2u);
    EXPECT_EQ(db.Assets[0].Name, "eins");
    EXPECT_EQ(db.Assets[1].ID, 2);
    EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
  }
}

// Runs changes as one run: each is queued, in order, while a first change (which names the
// first asset "erste") is being made, and they run together once it is done. A StepThrower
// must be alive to count the queued changes. Gives the outcome of the first change and then
// of each of changes.
std::vector<std::string> oneRun(const std::shared_ptr<Store>& s,
                                const std::vector<std::function<Error(DB&)>>& changes) {
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  const int queuedBefore = StepThrower::queued;
  auto first = std::async(std::launch::async, [&] {
    return outcome([&] {
      return s->Update([&](DB& db) {
        db.Assets[0].Name = "erste";
        inside.set_value();
        released.wait();
        return Error();
      });
    });
  });
  inside.get_future().wait();
  std::vector<std::future<std::string>> waiting;
  for (const auto& change : changes) {
    waiting.push_back(
        std::async(std::launch::async, [s, &change] { return outcome([&] { return s->Update(change); }); }));
    const int want = queuedBefore + 1 + int(waiting.size());
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         StepThrower::queued < want && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    EXPECT_EQ(StepThrower::queued, want) << "a change was not queued";
  }
  release.set_value();
  std::vector<std::string> out{first.get()};
  for (auto& w : waiting) {
    if (w.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "a waiting change hangs";
      out.push_back("hangs");
      continue;
    }
    out.push_back(w.get());
  }
  return out;
}

// A change that adds an asset named name.
std::function<Error(DB&)> adding(const std::string& name) {
  return [name](DB& db) {
    Asset a;
    a.ID = db.next("asset");
    a.Name = name;
    db.Assets.push_back(a);
    return Error();
  };
}

// A change that empties the asset list and is refused.
Error refusing(DB& db) {
  db.Assets.clear();
  return Error("nein");
}

// A failure before a run of waiting changes begins is the outcome of every change of that
// run; none of them waits for ever, nothing of them is kept, and later changes run.
TEST(StoreUpdate, FailureBeforeARunOfChangesEndsIt) {
  TempDir d;
  auto s = mustOpen(d.path);
  {
    StepThrower t("batch", true, 1);
    EXPECT_EQ(outcome([&] { return addAsset(*s, "eins"); }), "bad_alloc");
  }
  ASSERT_EQ(within([s] { return outcome([&] { return addAsset(*s, "zwei"); }); }), "ok");

  // Two changes wait while a third is made; the run of the two fails as a whole.
  {
    StepThrower t("batch", true, 1, 1);
    EXPECT_EQ(oneRun(s, {adding("drei"), adding("vier")}), (std::vector<std::string>{"ok", "bad_alloc", "bad_alloc"}));
  }
  EXPECT_EQ(within([s] { return outcome([&] { return addAsset(*s, "fuenf"); }); }), "ok");
  DB db = s->Current();
  ASSERT_EQ(db.Assets.size(), 2u);
  EXPECT_EQ(db.Assets[0].Name, "erste");
  EXPECT_EQ(db.Assets[1].Name, "fuenf");
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
}

// When the save of a run fails, every change the save carried is told its error and taken
// back, a refused one among them keeps its own refusal, and no listener hears of any; the
// state is the one before the run, and a retry stores each change once.
TEST(StoreUpdate, FailedSaveOfARunTakesBackEveryChangeOfIt) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  std::vector<int64_t> heard;
  s->OnChange([&](int64_t rev) { heard.push_back(rev); });
  std::string before;
  s->OnChange([&](int64_t) { before = stateOf(*s); });
  std::vector<std::string> outcomes;
  {
    StepThrower t("none", false, 0);
    testing::SaveFails full(ENOSPC, 1);  // the first change's save goes through
    outcomes = oneRun(s, {adding("zwei"), refusing, adding("drei")});
  }
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0], "ok");
  EXPECT_EQ(outcomes[2], "error nein");
  const std::string full = "error Speichern fehlgeschlagen: kein Platz auf dem Datenträger (" + d / "zarvek.json" +
                           ") – open " + d / "zarvek.json.tmp: no space left on device";
  EXPECT_EQ(outcomes[1], full);
  EXPECT_EQ(outcomes[3], full);
  EXPECT_EQ(heard, (std::vector<int64_t>{2}));
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_EQ(s->JSON().rev, 2);
  EXPECT_EQ(CompactJSON(*s->Shared()), before);
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(s->Current()));

  ASSERT_FALSE(s->Update(adding("zwei")));
  ASSERT_FALSE(s->Update(adding("drei")));
  DB db = s->Current();
  std::vector<std::string> names;
  for (const Asset& a : db.Assets) names.push_back(std::to_string(a.ID) + " " + a.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"1 erste", "2 zwei", "3 drei"}));
  EXPECT_EQ(db.Rev, 4);
  EXPECT_EQ(heard, (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
}

// Should memory run out while a refused change of a run is taken back, the rollback copy
// itself becomes the database: the changes of the run made before it go with it (they are
// told so) rather than stay where a failed save could not take them back; later changes of
// the run are saved as usual.
TEST(StoreUpdate, RollbackCopyLostWithinARunTakesTheRunBack) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  std::vector<std::string> outcomes;
  {
    // The first change and "zwei" follow; the refused change's copying back fails.
    StepThrower t("follow", true, 1, 2);
    outcomes = oneRun(s, {adding("zwei"), refusing, adding("drei")});
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "bad_alloc", "error nein", "ok"}));
  DB db = s->Current();
  std::vector<std::string> names;
  for (const Asset& a : db.Assets) names.push_back(std::to_string(a.ID) + " " + a.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"1 erste", "2 drei"}));
  EXPECT_EQ(db.Rev, 3);
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
  EXPECT_EQ(s->JSON().json, stateOf(*s));
  // The rollback copy is made again and serves the next refusal.
  testing::refusedIn(*s, "asset.status", R"({"id":1,"status":"weg"})");
  testing::unsavedIn(*s, "asset.status", R"({"id":1,"status":"reparatur"})");
}

// The compact text is made beside the save; when making it fails, the change is still saved,
// reported as saved and told to the listeners, and the text is made when it is asked for.
TEST(StoreUpdate, FailedCompactTextIsNoFailedSave) {
  TempDir d;
  auto s = mustOpen(d.path);
  int calls = 0;
  s->OnChange([&](int64_t) { calls++; });
  {
    StepThrower t("compact", true, 1);
    EXPECT_EQ(outcome([&] { return addAsset(*s, "eins"); }), "ok");
  }
  EXPECT_EQ(calls, 1);
  DB db = s->Current();
  EXPECT_EQ(db.Rev, 1);
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
  EXPECT_EQ(s->JSON().json, CompactJSON(db));
}

TEST(StoreUpdate, RevisionNeverWrapsAround) {
  TempDir d;
  auto s = mustOpen(d.path);
  DB db = s->Current();
  db.Rev = std::numeric_limits<int64_t>::max();
  ASSERT_FALSE(s->Replace(CompactJSON(db)));
  Error e = addAsset(*s, "x");
  EXPECT_EQ(e.code, ErrCode::Overflow);
  EXPECT_EQ(s->JSON().rev, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(s->Current().Assets.empty());
  EXPECT_EQ(s->Replace(CompactJSON(db)).code, ErrCode::Overflow);
}

TEST(StoreReplace, RaisesRevisionAboveTheCurrentOne) {
  TempDir d;
  auto s = mustOpen(d.path);
  for (int i = 0; i < 9; i++) ASSERT_FALSE(addAsset(*s, "a"));
  std::vector<int64_t> revs;
  s->OnChange([&](int64_t rev) { revs.push_back(rev); });
  DB other = NewDB();
  other.Rev = 5;
  other.Changed = "2020-01-01T00:00:00Z";
  ASSERT_FALSE(s->Replace(CompactJSON(other)));
  EXPECT_EQ(s->JSON().rev, 10);
  EXPECT_EQ(s->Current().Changed, "2020-01-01T00:00:00Z");
  EXPECT_EQ(s->Current().DatasetID, other.DatasetID);
  other.Rev = 12;
  ASSERT_FALSE(s->Replace(CompactJSON(other)));
  EXPECT_EQ(s->JSON().rev, 12);
  EXPECT_EQ(revs, (std::vector<int64_t>{10, 12}));
  auto again = mustOpen(d.path);
  EXPECT_EQ(again->JSON().rev, 12);

  Error e = s->Replace("[1,2");
  EXPECT_EQ(e.text.rfind("Stand nicht lesbar: ", 0), 0u) << e.text;
  EXPECT_EQ(s->JSON().rev, 12);
}

TEST(StoreRead, CopiesAreIndependentAndListenersMayUseTheStore) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::string seen;
  s->OnChange([&](int64_t) { seen = s->JSON().json; });  // must not block
  ASSERT_FALSE(addAsset(*s, "eins"));
  EXPECT_EQ(seen, s->JSON().json);
  DB copy = s->Current();
  copy.Assets[0].Name = "nur die Kopie";
  size_t n = 0;
  std::string name;
  s->Read([&](const DB& db) {
    n = db.Assets.size();
    name = db.Assets[0].Name;
  });
  EXPECT_EQ(name, "eins");
  EXPECT_EQ(n, 1u);
}

TEST(StoreRead, ConcurrentUpdatesSerialise) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; t++)
    ts.emplace_back([&] {
      for (int i = 0; i < 10; i++)
        if (addAsset(*s, "x")) failures++;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures, 0);
  DB db = s->Current();
  EXPECT_EQ(db.Rev, 40);
  EXPECT_EQ(db.Assets.size(), 40u);
  EXPECT_EQ(db.Next["asset"], 40);
}

// Changes that wait while another is saved are saved together, yet each caller learns only its
// own outcome: its own revision, its own refusal or exception, and listeners with its revision.
TEST(StoreRead, WaitingChangesAreSavedTogetherEachWithItsOwnOutcome) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::mutex mu;
  std::vector<int64_t> heard;
  s->OnChange([&](int64_t rev) {
    std::lock_guard lk(mu);
    heard.push_back(rev);
  });
  std::atomic<int> refused{0}, thrown{0};
  std::vector<std::vector<int64_t>> revs(6);
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; t++)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 12; i++) {
        if (i % 4 == 3) {
          Error e = s->Update([&](DB& db) {
            db.Assets.clear();
            return Error("nein " + std::to_string(t));
          });
          if (e.text == "nein " + std::to_string(t)) refused++;
          continue;
        }
        if (i % 6 == 5) {
          try {
            s->Update([&](DB& db) -> Error {
              db.Assets.clear();
              throw std::runtime_error("kaputt " + std::to_string(t));
            });
          } catch (const std::runtime_error& e) {
            if (e.what() == "kaputt " + std::to_string(t)) thrown++;
          }
          continue;
        }
        int64_t rev = 0;
        Error e = s->Update([&](DB& db) {
          Asset a;
          a.ID = db.next("asset");
          a.Name = std::to_string(t);
          db.Assets.push_back(a);
          rev = db.Rev + 1;
          return Error();
        });
        EXPECT_FALSE(e) << e.text;
        EXPECT_EQ(s->JSON().rev >= rev, true);
        revs[size_t(t)].push_back(rev);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(refused, 18);
  EXPECT_EQ(thrown, 6);
  std::vector<int64_t> all;
  for (const auto& r : revs) {
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
    all.insert(all.end(), r.begin(), r.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<int64_t> want(48);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(all, want);  // every saved change has a revision of its own
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, want);
  DB db = s->Current();
  EXPECT_EQ(db.Rev, 48);
  EXPECT_EQ(db.Assets.size(), 48u);
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));  // the last saved state is the one in memory
}

// The file holds the indented form of the state in memory whatever its texts hold, plain and
// sealed alike.
TEST(Store, FileFormWhateverTheTextsHold) {
  TempDir d;
  auto s = Open(d.path, "").store;
  ASSERT_TRUE(s);
  const std::vector<std::string> texts{"a\"b\\", "{[:,]}", "\\\"", "Zeile\nzwei\t", "<&>", ""};
  auto change = [&](size_t k) {
    return s->Update([&](DB& db) {
      Asset a;
      a.ID = int64_t(db.Assets.size()) + 1;
      a.Name = texts[k % texts.size()];
      a.Notes = texts[(k + 1) % texts.size()];
      a.MACs = {texts[(k + 2) % texts.size()], ""};
      db.Assets.push_back(a);
      return Error();
    });
  };
  for (size_t k = 0; k < texts.size(); k++) ASSERT_FALSE(change(k));
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(s->Current()));
  ASSERT_FALSE(s->SetPassword("geheim-123"));
  ASSERT_FALSE(change(7));
  std::string plain, key;
  ASSERT_FALSE(decryptBlob(readFile(d / "zarvek.json.enc"), "geheim-123", plain, key));
  EXPECT_EQ(plain, FileJSON(s->Current()));
}

// A shared copy stays as it was handed out, whatever changes come after; a new one shows them.
TEST(StoreRead, SharedCopyStaysAsHandedOut) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::shared_ptr<const DB> before = s->Shared();
  std::string beforeText = CompactJSON(*before);
  EXPECT_EQ(beforeText, s->JSON().json);
  ASSERT_FALSE(addAsset(*s, "eins"));
  Error e = s->Update([](DB& db) {
    db.Assets.clear();
    return Error("nein");
  });
  EXPECT_TRUE(e);
  FileMeta meta;
  ASSERT_FALSE(s->AddFile("a.txt", "text/plain", "inhalt", meta));
  EXPECT_EQ(CompactJSON(*before), beforeText);
  std::shared_ptr<const DB> now = s->Shared();
  EXPECT_EQ(CompactJSON(*now), s->JSON().json);
  EXPECT_EQ(now->Assets.size(), 1u);
  EXPECT_EQ(now->Files.size(), 1u);
  ASSERT_FALSE(addAsset(*s, "zwei"));
  EXPECT_EQ(now->Assets.size(), 1u);
  EXPECT_EQ(s->Shared()->Assets.size(), 2u);
}

// The compact text handed out stays as it was whatever changes come after (a text nobody
// holds any more lends its memory to the next one); the text of now is the state of now.
TEST(StoreRead, TextHandedOutStaysAsItWas) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  Store::SharedDoc held = s->JSONShared();
  const std::string copy(held.json->view());
  for (const char* name : {"zwei", "drei", "vier"}) {
    ASSERT_FALSE(addAsset(*s, name));
    EXPECT_EQ(s->JSON().json, CompactJSON(s->Current()));
  }
  FileMeta meta;
  ASSERT_FALSE(s->AddFile("a.txt", "text/plain", "inhalt", meta));
  EXPECT_EQ(s->JSON().json, CompactJSON(s->Current()));
  ASSERT_FALSE(addAsset(*s, "fuenf"));
  EXPECT_EQ(held.json->view(), copy);
  EXPECT_EQ(held.rev, 1);
  Store::Doc now = s->JSON();
  EXPECT_EQ(now.rev, 5);
  EXPECT_EQ(now.json, CompactJSON(s->Current()));
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(s->Current()));
}

// Asking whether the store is unlocked, and for its text, does not wait for a change that is
// being made or saved: the text is that of the state before it, until it is done.
TEST(StoreRead, TextAndStateDoNotWaitForAChangeBeingMade) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(addAsset(*s, "eins"));
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  auto changing = std::async(std::launch::async, [&] {
    return s->Update([&](DB& db) {
      db.Assets[0].Name = "zwei";
      inside.set_value();
      released.wait();
      return Error();
    });
  });
  inside.get_future().wait();
  auto reader = std::async(std::launch::async, [&] { return std::make_pair(s->Unlocked(), s->JSONShared()); });
  // Held behind the change it would wait until it is released; 30 s allow for a busy machine.
  const bool prompt = reader.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(prompt);
  auto [unlocked, doc] = reader.get();
  EXPECT_TRUE(unlocked);
  EXPECT_EQ(doc.rev, 1);
  EXPECT_NE(doc.json->view().find("\"eins\""), std::string::npos);
  EXPECT_FALSE(changing.get());
  Store::Doc now = s->JSON();
  EXPECT_EQ(now.rev, 2);
  EXPECT_NE(now.json.find("\"zwei\""), std::string::npos);
}

TEST(StoreLock, OneProcessPerFolder) {
  TempDir d;
  // Another process holds the folder: Open refuses with a German message.
  testing::Child holder = testing::Child::spawn({ZARVEK_STORE_HELPER, "hold", d.path}, true);
  std::string line;
  ASSERT_TRUE(holder.line(line));
  ASSERT_EQ(line, "ok");
  Opened o = Open(d.path, "");
  EXPECT_EQ(o.err.code, ErrCode::Busy);
  EXPECT_EQ(o.err.text, "Der Datenordner „" + d.path + "“ wird bereits von einem anderen Zarvek-Programm benutzt.");
  EXPECT_FALSE(o.store);
  holder.closeStdin();
  holder.wait();

  // Now this process takes it, and keeps it for every later Store of the folder.
  auto first = mustOpen(d.path);
  auto second = mustOpen(d.path);
  EXPECT_EQ(first->JSON().json, second->JSON().json);
  testing::Child other = testing::Child::spawn({ZARVEK_STORE_HELPER, "hold", d.path}, true);
  ASSERT_TRUE(other.line(line));
  EXPECT_EQ(line.rfind("error Der Datenordner", 0), 0u) << line;
  other.wait();
}

TEST(StoreLock, WhatCountsIsTheFolderLockFile) {
  TempDir d;
  auto first = mustOpen(d.path);
  // The folder's lock file is not the one this process holds any more (it was removed, or the
  // folder was removed and made again, perhaps under the same inode number): another process
  // may take the folder, and this one must then see it as taken.
  std::filesystem::remove(d / std::string(kLockName));
  testing::Child holder = testing::Child::spawn({ZARVEK_STORE_HELPER, "hold", d.path}, true);
  std::string line;
  ASSERT_TRUE(holder.line(line));
  ASSERT_EQ(line, "ok");
  EXPECT_EQ(Open(d.path, "").err.code, ErrCode::Busy);
  holder.closeStdin();
  holder.wait();

  // Once it is free again this process takes the new lock file and keeps it.
  auto second = mustOpen(d.path);
  testing::Child other = testing::Child::spawn({ZARVEK_STORE_HELPER, "hold", d.path}, true);
  ASSERT_TRUE(other.line(line));
  EXPECT_EQ(line.rfind("error Der Datenordner", 0), 0u) << line;
  other.closeStdin();  // should it have taken the folder after all, it ends here
  other.wait();
}

// A folder this user may only read (write-protected media, another user's folder) opens with
// the lock file opened for reading, or with the folder itself locked when there is no lock
// file; each change is refused with the error of its save; the lock still keeps a second
// process out. As root the helper runs as the user nobody.
TEST(StoreLock, ReadOnlyFolderOpensAndRefusesChanges) {
  TempDir d;
  const std::string folder = d / "daten";
  ASSERT_EQ(testing::run({ZARVEK_STORE_HELPER, "hold", folder}), "ok\n");  // makes the database
  // The helper is run from a copy that any user may execute.
  const std::string helper = d / "store_helper";
  std::filesystem::copy_file(ZARVEK_STORE_HELPER, helper);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  } else {
    for (const std::string& f : {folder + "/dateien", folder}) ::chmod(f.c_str(), 0555);
  }
  ::chmod(d.path.c_str(), 0755);
  auto asReader = [&](const std::string& mode) {
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {helper, mode, folder});
    return args;
  };
  for (bool lockFile : {true, false}) {
    SCOPED_TRACE(lockFile ? "with a lock file" : "without a lock file");
    if (!lockFile) std::filesystem::remove(folder + "/" + std::string(kLockName));
    int status = -1;
    std::string out = testing::run(asReader("change"), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "open 0\nrefused Speichern fehlgeschlagen: keine Schreibrechte (" + folder +
                       "/zarvek.json) – open " + folder + "/zarvek.json.tmp: permission denied\n");

    // While another process holds the folder, the reader is kept out.
    testing::Child holder = testing::Child::spawn({ZARVEK_STORE_HELPER, "hold", folder}, true);
    std::string line;
    ASSERT_TRUE(holder.line(line));
    ASSERT_EQ(line, "ok");
    out = testing::run(asReader("change"), &status);
    EXPECT_EQ(out.rfind("error Der Datenordner", 0), 0u) << out;
    holder.closeStdin();
    holder.wait();
    if (!lockFile) std::filesystem::remove(folder + "/" + std::string(kLockName));
  }
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace zarvek::store
