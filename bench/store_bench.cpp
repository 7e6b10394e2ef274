// The data store at 1,000, 10,000 and 100,000 assets, each beside its anchor in the same run:
//   Open         against RapidJSON parsing the same file into its DOM (goal: at most 3×);
//   Update       (one small change and its save) against writing the file's bytes, flushing
//                them and renaming the file into place (goal: at most 3×);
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

void BM_Open(benchmark::State& state) {
  std::string dir = bench::DataFolder(state.range(0));
  for (auto _ : state) {
    Opened o = Open(dir, "");
    if (o.err) state.SkipWithError(o.err.text.c_str());
    benchmark::DoNotOptimize(o);
  }
  state.counters["file_MB"] = double(std::filesystem::file_size(dir + "/zarvek.json")) / 1e6;
}

// The parse anchor: reading the file and parsing it into RapidJSON's DOM, strings copied.
void BM_OpenAnchorRapidJSON(benchmark::State& state) {
  std::string file = bench::DataFolder(state.range(0)) + "/zarvek.json";
  for (auto _ : state) {
    std::string err;
    std::string text = base::ReadFileAll(file, err);
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(doc);
  }
}

void BM_Update(benchmark::State& state) {
  auto s = openStore(state.range(0));
  int64_t i = 0;
  for (auto _ : state) {
    Error e = s->Update([&i](DB& db) {
      i++;
      db.Assets[size_t(i) % db.Assets.size()].Notes = "geändert " + std::to_string(i);
      return Error();
    });
    if (e) state.SkipWithError(e.text.c_str());
  }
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
  std::string file = dir + "/raw.json", tmp = file + ".tmp";
  for (auto _ : state) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0)
      state.SkipWithError("write");
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) state.SkipWithError("rename");
  }
  state.counters["file_MB"] = double(text.size()) / 1e6;
}

// Writing the compact text that replies carry (the writer itself; the store keeps the text
// of a state once made).
void BM_JSON(benchmark::State& state) {
  std::shared_ptr<const DB> db = openStore(state.range(0))->Shared();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = CompactJSON(*db);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Open)->Apply(sizes);
BENCHMARK(BM_OpenAnchorRapidJSON)->Apply(sizes);
BENCHMARK(BM_Update)->Apply(sizes);
BENCHMARK(BM_UpdateEightThreads)->Apply(sizes);
BENCHMARK(BM_UpdateRefused)->Apply(sizes);
BENCHMARK(BM_UpdateFloor)->Apply(sizes);
BENCHMARK(BM_JSON)->Apply(sizes);

}  // namespace
