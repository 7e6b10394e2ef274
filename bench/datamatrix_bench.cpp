// Encoding 10,000 tag contents: our encoder against libdmtx doing the same work (ASCII
// encodation, smallest square symbol, one pixel per module, no margin).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/datamatrix.h"
#include "core/tagid.h"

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

void BM_Zarvek10k(benchmark::State& state) {
  const auto& c = contents();
  for (auto _ : state) {
    for (const auto& s : c) {
      auto m = zarvek::core::DataMatrix(s);
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.size()));
}
BENCHMARK(BM_Zarvek10k)->Unit(benchmark::kMillisecond);

#ifdef ZARVEK_BENCH_DMTX
void BM_Libdmtx10k(benchmark::State& state) {
  const auto& c = contents();
  for (auto _ : state) {
    for (const auto& s : c) {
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
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.size()));
}
BENCHMARK(BM_Libdmtx10k)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
