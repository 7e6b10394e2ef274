// A 10,000-row table report built and rendered, the largest document the reports make in
// practice (an inventory list of a big collection).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pdf/doc.h"

namespace {

const std::vector<std::vector<std::string>>& rows() {
  static const std::vector<std::vector<std::string>> r = [] {
    std::vector<std::vector<std::string>> v;
    for (int i = 1; i <= 10000; i++) {
      std::string n = std::to_string(i);
      v.push_back({"A-" + n, "Notebook Müller " + n + " (ThinkPad X1 Carbon Gen 11)",
                   "SN-" + n + "-ÄÖÜ", "Büro › Regal " + std::to_string(i % 40),
                   std::to_string(i % 3000) + ",00 €"});
    }
    return v;
  }();
  return r;
}

void BM_Table10k(benchmark::State& state) {
  const auto& r = rows();
  size_t bytes = 0;
  for (auto _ : state) {
    zarvek::pdf::Doc d = zarvek::pdf::New("Inventarliste", "Alle · 14.03.2025 · 10000 Geräte");
    d.Table({"Tag-ID", "Asset", "Seriennummer", "Standort", "Preis"}, {1, 3, 2, 2.4, 1.2}, {4},
            r);
    std::string pdf = d.Bytes();
    bytes = pdf.size();
    benchmark::DoNotOptimize(pdf.data());
  }
  state.counters["pdf_bytes"] = double(bytes);
}
BENCHMARK(BM_Table10k)->Unit(benchmark::kMillisecond);

}  // namespace
