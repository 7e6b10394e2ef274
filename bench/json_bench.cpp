// Reading the database document: the parser alone against parsing plus the typed reader, at
// 10,000 assets, each run of the reader followed by one of the parser alone, so that the
// reader's own share stays visible.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "dataset.h"
#include "store/db.h"

namespace {

using namespace zarvek;

const std::string& document() {
  static std::string text = [] {
    store::DB db = store::NewDB();
    for (int64_t i = 0; i < 10000; i++) {
      store::Asset a;
      a.ID = i + 1;
      a.Name = "Notebook " + std::to_string(i) + " Büro";
      a.Maker = "Lenovo";
      a.Serial = "PF3" + std::to_string(100000 + i);
      a.PurchaseDate = "2023-04-12";
      a.Price = 1299.9 + double(i % 100);
      a.Status = "aktiv";
      a.MACs = {"a4:bb:6d:01:02:03"};
      a.Created = "2023-04-12T10:00:00+02:00";
      db.Assets.push_back(a);
      store::Tag t;
      t.Num = i + 1;
      t.Status = "zugewiesen";
      db.Tags.push_back(t);
    }
    return base::json::MarshalIndent(db, " ");
  }();
  return text;
}

// The parser alone; in seconds.
double parseOnly() {
  auto t0 = zarvek::bench::Clock::now();
  base::json::Document doc;
  std::string err;
  if (!base::json::Parse(document(), doc, err)) std::abort();
  benchmark::DoNotOptimize(doc);
  return zarvek::bench::Seconds(zarvek::bench::Clock::now() - t0);
}

void BM_ParseOnly(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(parseOnly());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

// Each run is followed by one of the parser alone (x_parse: the ratio of their sums).
void BM_Unmarshal(benchmark::State& state) {
  double mine = 0, parse = 0;
  for (auto _ : state) {
    auto t0 = zarvek::bench::Clock::now();
    store::DB db;
    std::string err = base::json::Unmarshal(document(), db);
    if (!err.empty()) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(db);
    const double t = zarvek::bench::Seconds(zarvek::bench::Clock::now() - t0);
    state.SetIterationTime(t);
    mine += t;
    parse += parseOnly();
  }
  state.counters["x_parse"] = mine / parse;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void BM_Marshal(benchmark::State& state) {
  store::DB db;
  base::json::Unmarshal(document(), db);
  for (auto _ : state) benchmark::DoNotOptimize(base::json::MarshalIndent(db, " "));
}

}  // namespace

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Unmarshal)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Marshal)->Unit(benchmark::kMillisecond);
