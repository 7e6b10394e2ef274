// The data store at 1,000, 10,000 and 100,000 assets, each beside its anchor in the same run:
//   Open         against RapidJSON parsing the same file into its DOM (goal: at most 3×);
//   Update       (one small change and its save) against writing the file's bytes, flushing
//                them and renaming the file into place (goal: at most 3×);
// each run of these two is followed by a run of its anchor, over several rounds (six at
// 100,000 assets), and the counter x_anchor or x_floor gives the ratio of the sums (the rows of
// the anchors alone are kept for reference);
//   JSON         writing the compact text that replies carry, for reference.
// The folders lie under ZARVEK_BENCH_DIR (default: the system's temporary folder), so that the
// file system is the one to be judged. Ratios, not absolute times, are what compare between
// machines.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "dataset.h"
#include "store/store.h"

namespace {

using namespace zarvek;
using namespace zarvek::store;

std::string fileText(int64_t n) {
  std::string err;
  std::string text = base::ReadFileAll(bench::DataFolder(n) + "/zarvek.json", err);
  if (!err.empty()) std::abort();
  return text;
}

// An open store of n assets in a folder of its own, made once per n.
std::shared_ptr<Store> openStore(int64_t n) {
  static std::map<int64_t, std::shared_ptr<Store>> made;
  auto& s = made[n];
  if (s) return s;
  std::string dir = bench::BenchRoot() + "/update-" + std::to_string(n);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(bench::DataFolder(n) + "/zarvek.json", dir + "/zarvek.json");
  Opened o = Open(dir, "");
  if (o.err) std::abort();
  s = o.store;
  return s;
}

// The parse anchor: reading the file and parsing it into RapidJSON's DOM, strings copied.
double parseAnchor(const std::string& file) {
  auto t0 = bench::Clock::now();
  std::string err;
  std::string text = base::ReadFileAll(file, err);
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) std::abort();
  benchmark::DoNotOptimize(doc);
  return bench::Seconds(bench::Clock::now() - t0);
}

void BM_OpenAnchorRapidJSON(benchmark::State& state) {
  std::string file = bench::DataFolder(state.range(0)) + "/zarvek.json";
  for (auto _ : state) state.SetIterationTime(parseAnchor(file));
}

// Each open is followed by the anchor on the same file, so that both meet the machine in the
// same state; x_anchor is the ratio of their sums.
void BM_Open(benchmark::State& state) {
  std::string dir = bench::DataFolder(state.range(0));
  double mine = 0, anchor = 0;
  for (auto _ : state) {
    auto t0 = bench::Clock::now();
    Opened o = Open(dir, "");
    const double t = bench::Seconds(bench::Clock::now() - t0);
    if (o.err) state.SkipWithError(o.err.text.c_str());
    benchmark::DoNotOptimize(o);
    o = Opened();
    mine += t;
    anchor += parseAnchor(dir + "/zarvek.json");
    state.SetIterationTime(t);
  }
  state.counters["file_MB"] = double(std::filesystem::file_size(dir + "/zarvek.json")) / 1e6;
  state.counters["x_anchor"] = mine / anchor;
}

// Each change is followed by the floor for a file of the same size (x_floor: the ratio of
// their sums).
void BM_Update(benchmark::State& state) {
  auto s = openStore(state.range(0));
  const std::string bytes = bench::FileSizedBytes(state.range(0));
  const std::string floorDir = bench::BenchRoot() + "/update-" + std::to_string(state.range(0));
  int64_t i = 0;
  double mine = 0, floor = 0;
  s->Update([](DB&) { return Error(); });  // warm-up
  for (auto _ : state) {
    auto t0 = bench::Clock::now();
    Error e = s->Update([&i](DB& db) {
      i++;
      db.Assets[size_t(i) % db.Assets.size()].Notes = "geändert " + std::to_string(i);
      return Error();
    });
    const double t = bench::Seconds(bench::Clock::now() - t0);
    if (e) state.SkipWithError(e.text.c_str());
    mine += t;
    floor += bench::FloorOnce(floorDir, bytes);
    state.SetIterationTime(t);
  }
  state.counters["x_floor"] = mine / floor;
}

// Eight threads changing at once: changes that wait while another is saved are saved
// together. Time per change.
void BM_UpdateEightThreads(benchmark::State& state) {
  auto s = openStore(state.range(0));
  std::atomic<int64_t> i{0};
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++)
      ts.emplace_back([&] {
        for (int k = 0; k < 4; k++)
          s->Update([&](DB& db) {
            int64_t n = ++i;
            db.Assets[size_t(n) % db.Assets.size()].Notes = "geändert " + std::to_string(n);
            return Error();
          });
      });
    for (auto& t : ts) t.join();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 32);
}

// An operation that refuses after changing a record: the cost of the rollback.
void BM_UpdateRefused(benchmark::State& state) {
  auto s = openStore(state.range(0));
  for (auto _ : state) {
    Error e = s->Update([](DB& db) {
      db.Assets[1].Notes = "verworfen";
      return Error("nein");
    });
    benchmark::DoNotOptimize(e);
  }
}

// The floor of every saved change: as many bytes as the database file holds written to a new
// file, flushed to the disk and renamed over the old one.
void BM_UpdateFloor(benchmark::State& state) {
  std::string text = fileText(state.range(0));
  std::string dir = bench::BenchRoot() + "/floor-" + std::to_string(state.range(0));
  std::filesystem::create_directories(dir);
  for (auto _ : state) state.SetIterationTime(bench::FloorOnce(dir, text));
  state.counters["file_MB"] = double(text.size()) / 1e6;
}

// Writing the compact text that replies carry (the writer itself, into memory of its own as
// the store does; the store keeps the text of a state once made).
void BM_JSON(benchmark::State& state) {
  std::shared_ptr<const DB> db = openStore(state.range(0))->Shared();
  size_t bytes = 0;
  for (auto _ : state) {
    base::json::Text text = CompactText(*db, bytes + bytes / 16 + 4096);
    bytes = text.size;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
  // The warm-up makes what the first change makes once (the rollback copy; at 100,000 assets
  // the rows make one such change themselves), and the minimum time gives several runs at the
  // smaller sizes; at 100,000 assets six runs are asked for.
  b->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(3);
}
void hugeSize(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(6);
}

BENCHMARK(BM_Open)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_Open)->Apply(hugeSize)->UseManualTime();
BENCHMARK(BM_OpenAnchorRapidJSON)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_OpenAnchorRapidJSON)->Apply(hugeSize)->UseManualTime();
BENCHMARK(BM_Update)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_Update)->Apply(hugeSize)->UseManualTime();
BENCHMARK(BM_UpdateEightThreads)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_UpdateEightThreads)->Apply(hugeSize)->UseRealTime();
BENCHMARK(BM_UpdateRefused)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_UpdateRefused)->Apply(hugeSize)->UseRealTime();
BENCHMARK(BM_UpdateFloor)->Apply(sizes)->UseManualTime();
BENCHMARK(BM_UpdateFloor)->Apply(hugeSize)->UseManualTime();
BENCHMARK(BM_JSON)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_JSON)->Apply(hugeSize)->UseRealTime();

}  // namespace
