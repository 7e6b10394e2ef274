// Encoding 10,000 tag contents: our encoder against libdmtx doing the same work (ASCII
// encodation, smallest square symbol, one pixel per module, no margin), each run of ours
// followed by one of libdmtx's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/datamatrix.h"
#include "core/tagid.h"
#include "dataset.h"

#ifdef ZARVEK_BENCH_DMTX
#include <dmtx.h>
#endif

namespace {

const std::vector<std::string>& contents() {
  static const std::vector<std::string> c = [] {
    std::vector<std::string> v;
    for (int64_t i = 1; i <= 10000; i++) {
      std::string id = zarvek::core::FormatTagID(i);
      v.push_back(i % 2 ? zarvek::core::CodeContent("prefix", "KRV", "", id)
                        : zarvek::core::CodeContent("url", "", "https://inventar.example.org/", id));
    }
    return v;
  }();
  return c;
}

// Our encoder on every content; in seconds.
double zarvek10k() {
  auto t0 = zarvek::bench::Clock::now();
  for (const auto& s : contents()) {
    auto m = zarvek::core::DataMatrix(s);
    benchmark::DoNotOptimize(m);
  }
  return zarvek::bench::Seconds(zarvek::bench::Clock::now() - t0);
}

#ifdef ZARVEK_BENCH_DMTX
// libdmtx on every content; in seconds.
double libdmtx10k() {
  auto t0 = zarvek::bench::Clock::now();
  for (const auto& s : contents()) {
    DmtxEncode* enc = dmtxEncodeCreate();
    dmtxEncodeSetProp(enc, DmtxPropScheme, DmtxSchemeAscii);
    dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
    dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
    std::string buf = s;
    benchmark::DoNotOptimize(
        dmtxEncodeDataMatrix(enc, int(buf.size()), reinterpret_cast<unsigned char*>(buf.data())));
    dmtxEncodeDestroy(&enc);
  }
  return zarvek::bench::Seconds(zarvek::bench::Clock::now() - t0);
}
#endif

// Each run is followed by libdmtx's (x_anchor: the ratio of their sums).
void BM_Zarvek10k(benchmark::State& state) {
  double mine = 0, anchor = 0;
  for (auto _ : state) {
    const double t = zarvek10k();
    state.SetIterationTime(t);
    mine += t;
#ifdef ZARVEK_BENCH_DMTX
    anchor += libdmtx10k();
#endif
  }
  if (anchor > 0) state.counters["x_anchor"] = mine / anchor;
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(contents().size()));
}
BENCHMARK(BM_Zarvek10k)->Unit(benchmark::kMillisecond)->UseManualTime();

#ifdef ZARVEK_BENCH_DMTX
void BM_Libdmtx10k(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(libdmtx10k());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(contents().size()));
}
BENCHMARK(BM_Libdmtx10k)->Unit(benchmark::kMillisecond)->UseManualTime();
#endif

}  // namespace
