// The data store at 1,000 and 10,000 assets: Open, Update (one small change and its save) and
// JSON(), beside the plain cost of writing and flushing as many bytes as the database file
// holds. The folders lie under ZARVEK_BENCH_DIR (default: the system's temporary folder), so
// that the file system is the one to be judged.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "store/store.h"

namespace {

using namespace zarvek::store;

std::string benchRoot() {
  const char* env = std::getenv("ZARVEK_BENCH_DIR");
  std::string base = env && *env ? env : std::filesystem::temp_directory_path().string();
  static std::string root = [&] {
    std::string tmpl = base + "/zarvek-store-bench-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (!p) std::abort();
    std::atexit([] { std::filesystem::remove_all(root); });
    return std::string(p);
  }();
  return root;
}

// A data folder with n assets of realistic size (and an event and a tag for each), made once.
std::shared_ptr<Store> folder(int64_t n) {
  static std::map<int64_t, std::shared_ptr<Store>> made;
  auto& s = made[n];
  if (s) return s;
  std::string dir = benchRoot() + "/n" + std::to_string(n);
  Opened o = Open(dir, "");
  if (o.err) std::abort();
  s = o.store;
  Error e = s->Update([n](DB& db) {
    for (int64_t i = 0; i < n; i++) {
      Asset a;
      a.ID = db.next("asset");
      a.TemplateID = 1 + i % 9;
      a.Name = "Notebook " + std::to_string(i) + " Büro";
      a.Maker = "Lenovo";
      a.Model = "ThinkPad T14 Gen " + std::to_string(i % 5);
      a.Serial = "PF3" + std::to_string(100000 + i);
      a.PurchaseDate = "2023-04-12";
      a.Price = 1299.9 + double(i % 100);
      a.Dealer = "Händler GmbH";
      a.WarrantyEnd = "2026-04-12";
      a.OwnerID = 1 + i % 2;
      a.Status = "aktiv";
      a.StatusDate = "2023-04-12";
      a.Notes = "Mit Dockingstation und Netzteil";
      a.MACs = {"a4:bb:6d:01:02:03"};
      a.Created = "2023-04-12T10:00:00+02:00";
      a.Updated = a.Created;
      db.Assets.push_back(a);
      Tag t;
      t.Num = i + 1;
      t.LabelID = 1;
      t.FormatID = 1;
      t.Status = "zugewiesen";
      t.Created = a.Created;
      db.Tags.push_back(t);
      db.event(a.ID, "status", "Angelegt");
    }
    return Error();
  });
  if (e) std::abort();
  return s;
}

std::string folderDir(int64_t n) { return benchRoot() + "/n" + std::to_string(n); }

void BM_Open(benchmark::State& state) {
  folder(state.range(0));
  for (auto _ : state) {
    Opened o = Open(folderDir(state.range(0)), "");
    if (o.err) state.SkipWithError(o.err.text.c_str());
    benchmark::DoNotOptimize(o);
  }
}

void BM_Update(benchmark::State& state) {
  auto s = folder(state.range(0));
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

void BM_JSON(benchmark::State& state) {
  auto s = folder(state.range(0));
  for (auto _ : state) {
    Store::Doc d = s->JSON();
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s->JSON().json.size()));
}

// What Update cannot go below: writing the file's bytes once and flushing them to the disk.
void BM_WriteFsync(benchmark::State& state) {
  folder(state.range(0));
  std::string data(std::filesystem::file_size(folderDir(state.range(0)) + "/zarvek.json"), 'x');
  std::string file = folderDir(state.range(0)) + "/raw.bin";
  for (auto _ : state) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, data.data(), data.size()) != ssize_t(data.size()) || ::fsync(fd) != 0)
      state.SkipWithError("write");
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
  state.counters["file_bytes"] = double(data.size());
}

BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSON)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFsync)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
