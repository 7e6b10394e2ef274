// The running program, measured over its local HTTP API as the browser UI uses it. Every row
// with an anchor alternates with it: each run of the row is followed by a run of its anchor,
// over several rounds, and the counter x_anchor (x_goal, x_floor) is the ratio of the sums
// (time of the row over time of the anchor; below 1 is faster):
//   Start/n        start of the program to its first API answer, against a fresh process that
//                  parses the same database file with RapidJSON;
//   Op/n           one operation through /api/op, against the floor of a save (write, flush and
//                  rename of as many bytes) plus writing the answer once (GET /api/db);
//   Clients8       8 clients doing small operations for ZARVEK_BENCH_SECONDS (default 20) at
//                  10,000 assets, in four slices each followed by a second of the floor's saves:
//                  operations per second against the floor's saves per second;
//   Upload8MiB     uploads of 8 MiB files, against sha256sum plus dd with fsync of such a file
//                  (speed_vs_anchor: the anchor's time over the upload's; goal at least 0.8);
//   ImportCSV      the CSV import of 10,000 and 50,000 rows without and with tag IDs, each into
//                  a freshly started program, against Python importing the same list and writing
//                  what the program writes; both timed after their start and first load of the
//                  database (import_anchor.py beside this file says how it writes and what it
//                  leaves out);
//   Report         the inventory PDF, the costs PDF and the assets CSV at 100,000 assets, each
//                  run followed by one at 10,000 (linear: the 100k time at most 12 times the 10k);
//   Backup         a backup of ZARVEK_BENCH_BACKUP_MB (default 1024) MiB of attached files to a
//                  backup server, against tar cz | openssl enc of the same folder, with the
//                  longest wait of a store route meanwhile and the program's peak memory.
// Data folders lie under ZARVEK_BENCH_DIR (default: the system's temporary folder).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "dataset.h"
#include "net/client.h"
#include "store/fileutil.h"

extern char** environ;

namespace {

using namespace zarvek;
using bench::Clock;
using bench::FloorOnce;
using bench::Seconds;

// Runs argv and waits for it; its exit code (-1 when it did not exit normally). Its standard
// output goes to out when given, else with its standard error to /dev/null.
int runWait(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (out && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out)
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out) {
    ::close(fds[1]);
    char buf[256];
    ssize_t n;
    while (rc == 0 && ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
      if (n > 0) out->append(buf, size_t(n));
    ::close(fds[0]);
  }
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program serving one data folder without a window.
struct Program {
  pid_t pid = -1;
  std::string base, token;

  // Starts the program on dir and waits for its start address; "" or the failure.
  std::string start(const std::string& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{ZARVEK_BIN, "--daten", dir, "--kein-fenster"};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid, ZARVEK_BIN, &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return "spawn";
    }
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    size_t at = line.find("/start?t=");
    if (at == std::string::npos) return "no start address: " + line;
    base = line.substr(0, at);
    token = line.substr(at + 9);
    return "";
  }

  net::ClientAnswer call(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& ctype = "application/json") const {
    net::ClientRequest r;
    r.method = method;
    r.url = base + path;
    r.timeout = std::chrono::seconds(600);
    r.header.add("Cookie", "zarvek=" + token);
    if (!body.empty()) r.header.add("Content-Type", ctype);
    r.body = body;
    net::ClientAnswer a;
    if (!net::Fetch(r, a).empty()) a.status = -1;
    return a;
  }

  void stop() {
    if (pid <= 0) return;
    call("POST", "/api/quit");
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid, &status, WNOHANG) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }
};

// A copy of the data folder of n assets, named for what uses it.
std::string folderCopy(int64_t n, const std::string& what) {
  std::string dir = bench::BenchRoot() + "/" + what + "-" + std::to_string(n);
  std::filesystem::create_directories(dir + "/dateien");
  std::filesystem::copy_file(bench::DataFolder(n) + "/zarvek.json", dir + "/zarvek.json",
                             std::filesystem::copy_options::overwrite_existing);
  return dir;
}

// One running program per size, stopped at the end of the run.
Program& server(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Program>> running;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit([] {
      for (auto& [k, p] : running) p->stop();
    });
  }
  auto& p = running[n];
  if (!p) {
    p = std::make_unique<Program>();
    if (!p->start(folderCopy(n, "server")).empty()) std::abort();
  }
  return *p;
}

std::string opBody(int64_t num, int64_t i) {
  return R"({"op":"tag.note","data":{"num":)" + std::to_string(num) + R"(,"note":"Notiz )" + std::to_string(i) +
         R"("}})";
}

// A fresh process parsing the database file with RapidJSON, in seconds.
double startAnchor(int64_t n) {
  auto t0 = Clock::now();
  if (runWait({std::string(ZARVEK_BENCH_TOOLS) + "/bench_parse_anchor", bench::DataFolder(n) + "/zarvek.json"}) != 0)
    std::abort();
  return Seconds(Clock::now() - t0);
}

// Each start is followed by the anchor (x_anchor: the ratio of their sums).
void BM_Start(benchmark::State& state) {
  std::string dir = folderCopy(state.range(0), "start");
  double mine = 0, anchor = 0;
  for (auto _ : state) {
    std::filesystem::remove(dir + "/.instanz.json");
    auto t0 = Clock::now();
    Program p;
    if (std::string err = p.start(dir); !err.empty()) state.SkipWithError(err.c_str());
    int status = p.call("GET", "/api/state").status;
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    if (status != 200) state.SkipWithError("state");
    p.stop();
    mine += t;
    anchor += startAnchor(state.range(0));
  }
  state.counters["x_anchor"] = mine / anchor;
}

void BM_StartAnchorRapidJSON(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(startAnchor(state.range(0)));
}

// Each operation is followed by its goal's parts: the floor of a save of the database file's
// size and one answer of the database (GET /api/db). x_goal = op / (3 x floor + answer), summed.
void BM_Op(benchmark::State& state) {
  Program& p = server(state.range(0));
  const std::string data = bench::FileSizedBytes(state.range(0));
  const std::string dir = bench::BenchRoot();
  int64_t i = 0;
  size_t bytes = 0;
  double mine = 0, floor = 0, answer = 0;
  if (p.call("POST", "/api/op", opBody(1, 0)).status != 200) state.SkipWithError("op");  // warm-up
  for (auto _ : state) {
    i++;
    auto t0 = Clock::now();
    net::ClientAnswer a = p.call("POST", "/api/op", opBody(1 + i % 50, i));
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    if (a.status != 200) state.SkipWithError("op");
    bytes = a.body.size();
    mine += t;
    floor += FloorOnce(dir, data);
    t0 = Clock::now();
    if (p.call("GET", "/api/db").status != 200) state.SkipWithError("db");
    answer += Seconds(Clock::now() - t0);
  }
  state.counters["answer_MB"] = double(bytes) / 1e6;
  state.counters["x_goal"] = mine / (3 * floor + answer);
}

void BM_OpFloor(benchmark::State& state) {
  std::string data = bench::FileSizedBytes(state.range(0));
  std::string dir = bench::BenchRoot();
  for (auto _ : state) state.SetIterationTime(FloorOnce(dir, data));
}

// Writing the database text once into an answer: GET /api/db.
void BM_DBAnswer(benchmark::State& state) {
  Program& p = server(state.range(0));
  if (p.call("GET", "/api/db").status != 200) state.SkipWithError("db");  // warm-up
  for (auto _ : state)
    if (p.call("GET", "/api/db").status != 200) state.SkipWithError("db");
}

// The clients run in slices, each followed by a second of the floor's saves, so that both
// meet the machine as it is at that time.
void BM_Clients8(benchmark::State& state) {
  const int64_t n = 10000;
  const int slices = 4;
  const char* env = std::getenv("ZARVEK_BENCH_SECONDS");
  const double secs = env && *env ? std::atof(env) : 20;
  std::string data = bench::FileSizedBytes(n);
  Program& p = server(n);
  for (auto _ : state) {
    std::vector<double> lat;
    std::atomic<int64_t> failed{0};
    double floorTime = 0;
    int floorRuns = 0;
    for (int slice = 0; slice < slices; slice++) {
      std::mutex mu;
      auto until = Clock::now() + std::chrono::duration<double>(secs / slices);
      std::vector<std::thread> clients;
      for (int c = 0; c < 8; c++) {
        clients.emplace_back([&, c] {
          int64_t i = 0;
          std::vector<double> mine;
          while (Clock::now() < until) {
            auto t0 = Clock::now();
            if (p.call("POST", "/api/op", opBody(100 + c, int64_t(slice) * 1000000 + i++)).status != 200) failed++;
            mine.push_back(Seconds(Clock::now() - t0));
          }
          std::lock_guard lk(mu);
          lat.insert(lat.end(), mine.begin(), mine.end());
        });
      }
      for (auto& t : clients) t.join();
      for (double spent = 0; spent < 1;) {
        const double t = FloorOnce(bench::BenchRoot(), data);
        spent += t;
        floorTime += t;
        floorRuns++;
      }
    }
    std::sort(lat.begin(), lat.end());
    const double rate = double(lat.size()) / secs, floorRate = floorRuns / floorTime;
    state.SetIterationTime(secs);
    state.counters["ops_per_s"] = rate;
    state.counters["p99_ms"] = lat.empty() ? 0 : 1000 * lat[size_t(double(lat.size() - 1) * 0.99)];
    state.counters["floor_saves_per_s"] = floorRate;
    state.counters["ratio_to_floor"] = rate / floorRate;
    if (failed) state.SkipWithError("an operation failed");
  }
}

std::string randomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(s.data() + i, &v, 8);
  }
  return s;
}

constexpr size_t kUpload = size_t(8) << 20;

// Hashing the file and copying it to the disk with a flush: sha256sum, then dd with fsync; in
// seconds.
double uploadAnchor(const std::string& file) {
  const std::string out = bench::BenchRoot() + "/upload.out";
  auto t0 = Clock::now();
  if (runWait({"sha256sum", file}) != 0 ||
      runWait({"dd", "if=" + file, "of=" + out, "bs=1M", "conv=fsync", "status=none"}) != 0)
    std::abort();
  return Seconds(Clock::now() - t0);
}

// Each upload (of new content: stored each time) is followed by the anchor on a file of the
// same size.
void BM_Upload8MiB(benchmark::State& state) {
  Program& p = server(1000);
  const std::string file = bench::BenchRoot() + "/upload.bin";
  if (!base::WriteFileAtomic(file, randomBytes(kUpload, 99)).empty()) std::abort();
  uint64_t seed = 1;
  double mine = 0, anchor = 0;
  for (auto _ : state) {
    std::string content = randomBytes(kUpload, seed++);
    const std::string boundary = "zarvekbenchgrenze";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"daten.bin\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n--" + boundary + "--\r\n";
    auto t0 = Clock::now();
    if (p.call("POST", "/api/upload", body, "multipart/form-data; boundary=" + boundary).status != 200)
      state.SkipWithError("upload");
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    mine += t;
    anchor += uploadAnchor(file);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kUpload));
  state.counters["x_anchor"] = mine / anchor;
  state.counters["speed_vs_anchor"] = anchor / mine;
}

void BM_Upload8MiBAnchor(benchmark::State& state) {
  std::string file = bench::BenchRoot() + "/upload.bin";
  if (!base::WriteFileAtomic(file, randomBytes(kUpload, 99)).empty()) std::abort();
  for (auto _ : state) state.SetIterationTime(uploadAnchor(file));
  state.SetBytesProcessed(int64_t(state.iterations() * kUpload));
}

// --- CSV import -----------------------------------------------------------------------------

// A data folder with the seeded database and, for imports with tag IDs, rows stocked tags.
std::string importFolder(int64_t rows, bool tags, int run) {
  std::string dir = bench::BenchRoot() + "/import-" + std::to_string(rows) + (tags ? "-t" : "") + "-" +
                    std::to_string(run);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/dateien");
  store::DB db = store::NewDB();
  if (tags) {
    for (int64_t i = 1; i <= rows; i++) {
      store::Tag t;
      t.Num = i;
      t.LabelID = 1;
      t.FormatID = 1;
      t.Status = "vorrat";
      t.Created = "2025-01-01T10:00:00+01:00";
      db.Tags.push_back(t);
    }
    db.normalize();
  }
  if (!base::WriteFileAtomic(dir + "/zarvek.json", store::FileJSON(db)).empty()) std::abort();
  return dir;
}

std::string formBody(const std::string& name, const std::string& content, std::string& ctype) {
  const std::string boundary = "zarvekbenchgrenze";
  ctype = "multipart/form-data; boundary=" + boundary;
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Python importing the list into the database of a fresh folder: the seconds it reports for
// its work after its start and first load of the database, as the program's import is timed
// after its own.
double importAnchor(int64_t rows, bool tags) {
  std::string dir = importFolder(rows, tags, 999);
  std::string csv = dir + "/liste.csv";
  if (!base::WriteFileAtomic(csv, bench::ImportCSV(rows, tags)).empty()) std::abort();
  std::string out;
  if (runWait({"/usr/bin/python3", std::string(ZARVEK_SOURCE_DIR) + "/bench/import_anchor.py", dir + "/zarvek.json",
               csv, dir + "/out.json"},
              &out) != 0)
    std::abort();
  double t = 0;
  if (std::from_chars(out.data(), out.data() + out.size(), t).ec != std::errc() || !(t > 0)) std::abort();
  return t;
}

// Each import (into a program started afresh, its start not counted) is followed by the
// anchor on the same list.
void BM_ImportCSV(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const bool tags = state.range(1) != 0;
  std::string ctype;
  std::string body = formBody("liste.csv", bench::ImportCSV(rows, tags), ctype);
  int run = 0;
  double mine = 0, anchor = 0;
  for (auto _ : state) {
    Program p;
    if (!p.start(importFolder(rows, tags, run++)).empty()) state.SkipWithError("start");
    auto t0 = Clock::now();
    net::ClientAnswer a = p.call("POST", "/api/import/csv", body, ctype);
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    if (a.status != 200 || a.body.find("\"count\":" + std::to_string(rows)) == std::string::npos)
      state.SkipWithError("import");
    if (tags && a.body.find("\"warnings\":[]") == std::string::npos) state.SkipWithError("tag warnings");
    p.stop();
    mine += t;
    anchor += importAnchor(rows, tags);
  }
  state.counters["x_anchor"] = mine / anchor;
}

void BM_ImportCSVAnchorPython(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(importAnchor(state.range(0), state.range(1) != 0));
}

// --- Reports and exports ----------------------------------------------------------------------

const char* kReports[] = {"/api/report/inventar", "/api/report/kosten", "/api/export/csv?what=assets"};

// The same report from the programs of 10,000 and 100,000 assets in turn; the time is that of
// 100,000, x_10k the ratio of the sums (goal: at most 12).
void BM_Report(benchmark::State& state) {
  Program& small = server(10000);
  Program& large = server(100000);
  const char* path = kReports[state.range(0)];
  state.SetLabel(path);
  size_t bytes = 0;
  double smallSum = 0, largeSum = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    net::ClientAnswer a = large.call("GET", path);
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    if (a.status != 200) state.SkipWithError("report");
    bytes = a.body.size();
    largeSum += t;
    t0 = Clock::now();
    if (small.call("GET", path).status != 200) state.SkipWithError("report");
    smallSum += Seconds(Clock::now() - t0);
  }
  state.counters["answer_MB"] = double(bytes) / 1e6;
  state.counters["ms_10k"] = 1000 * smallSum / double(state.iterations());
  state.counters["x_10k"] = largeSum / smallSum;
}

// --- Backup -----------------------------------------------------------------------------------

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A data folder of 1,000 assets and mb MiB of attached files (incompressible, as photos are).
std::string backupFolder(int64_t mb) {
  std::string dir = bench::BenchRoot() + "/backup-data";
  std::filesystem::create_directories(dir + "/dateien");
  store::DB db = bench::MakeDB(1000);
  const size_t each = size_t(16) << 20;
  for (int64_t i = 0; i * 16 < mb; i++) {
    std::string content = randomBytes(each, 1000 + uint64_t(i));
    std::string id = store::sha256Hex(content);
    std::filesystem::create_directories(dir + "/dateien/" + id.substr(0, 2));
    if (!base::WriteFileAtomic(dir + "/dateien/" + id.substr(0, 2) + "/" + id, content).empty()) std::abort();
    db.Files.push_back({id, "foto-" + std::to_string(i) + ".jpg", "image/jpeg", int64_t(each), "2025-01-01T10:00:00+01:00"});
  }
  if (!base::WriteFileAtomic(dir + "/zarvek.json", store::FileJSON(db)).empty()) std::abort();
  return dir;
}

// Peak resident memory of a process in MiB (VmHWM).
double peakMiB(pid_t pid) {
  std::string err;
  std::string status = base::ReadFileAll("/proc/" + std::to_string(pid) + "/status", err);
  size_t at = status.find("VmHWM:");
  return at == std::string::npos ? 0 : std::atof(status.c_str() + at + 6) / 1024;
}

// The pipeline anchor: the same folder packed and compressed by GNU tar and encrypted by
// openssl, written to a file; in seconds.
double backupAnchor(const std::string& dir) {
  const std::string out = bench::BenchRoot() + "/anchor.enc";
  auto t0 = Clock::now();
  if (runWait({"bash", "-c",
               "set -o pipefail; tar cz -C '" + dir + "' zarvek.json dateien | openssl enc -aes-256-cbc -pbkdf2 "
               "-pass pass:bench-passphrase -out '" + out + "'"}) != 0)
    std::abort();
  const double t = Seconds(Clock::now() - t0);
  std::filesystem::remove(out);
  return t;
}

// Each backup is followed by the anchor on the same folder.
void BM_Backup(benchmark::State& state) {
  const char* env = std::getenv("ZARVEK_BENCH_BACKUP_MB");
  const int64_t mb = env && *env ? std::atoll(env) : 1024;
  std::string dir = backupFolder(mb);
  std::string vaults = bench::BenchRoot() + "/vaults";
  std::filesystem::create_directories(vaults);
  const std::string token = "bench-token-0123456789abcdef";
  int port = freePort();
  pid_t server = -1;
  {
    std::vector<std::string> argv{ZARVEK_BIN, "server", "-dir", vaults, "-listen", "127.0.0.1:" + std::to_string(port),
                                  "-token", token};
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&server, ZARVEK_BIN, &fa, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  for (int i = 0; i < 100; i++) {
    net::ClientRequest r;
    r.url = url + "/v1/status";
    r.header.add("Authorization", "Bearer " + token);
    net::ClientAnswer a;
    if (net::Fetch(r, a).empty() && a.status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Program p;
  if (!p.start(dir).empty()) std::abort();
  if (p.call("POST", "/api/backup/config",
             R"({"url":")" + url + R"(","token":")" + token + R"(","passphrase":"bench-passphrase","paused":true})")
          .status != 200)
    state.SkipWithError("config");
  // The same store route without a backup running, for comparison: its longest wait over 3 s.
  double idleWorst = 0;
  for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
    auto t0 = Clock::now();
    p.call("GET", "/api/db");
    idleWorst = std::max(idleWorst, Seconds(Clock::now() - t0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  state.counters["store_route_worst_ms_idle"] = idleWorst * 1000;
  double mine = 0, anchor = 0, worstAll = 0;
  for (auto _ : state) {
    // A store route asked every 20 ms meanwhile: its longest wait.
    std::atomic<bool> done{false};
    double worst = 0;
    std::thread probe([&] {
      while (!done) {
        auto t0 = Clock::now();
        p.call("GET", "/api/db");
        worst = std::max(worst, Seconds(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto t0 = Clock::now();
    net::ClientAnswer a = p.call("POST", "/api/backup/now", "{}");
    const double t = Seconds(Clock::now() - t0);
    state.SetIterationTime(t);
    done = true;
    probe.join();
    if (a.status != 200) state.SkipWithError(("backup: " + a.body).c_str());
    worstAll = std::max(worstAll, worst);
    mine += t;
    anchor += backupAnchor(dir);
  }
  state.counters["store_route_worst_ms"] = worstAll * 1000;
  state.counters["x_anchor"] = mine / anchor;
  state.counters["peak_MiB"] = peakMiB(p.pid);
  state.counters["data_MiB"] = double(mb);
  p.stop();
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::filesystem::remove_all(vaults);
}

void BM_BackupAnchorTarOpenssl(benchmark::State& state) {
  const char* env = std::getenv("ZARVEK_BENCH_BACKUP_MB");
  const int64_t mb = env && *env ? std::atoll(env) : 1024;
  std::string dir = backupFolder(mb);
  for (auto _ : state) state.SetIterationTime(backupAnchor(dir));
}

// A warm-up first (the first request after the start makes what later ones find ready; at
// 100,000 assets the rows make one such request themselves), then enough time for several runs
// at 10,000 assets and six runs at 100,000, whose single runs vary most.
void bigSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1)->MinTime(4);
}
void hugeSize(benchmark::internal::Benchmark* b) {
  b->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(6);
}

BENCHMARK(BM_Start)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_StartAnchorRapidJSON)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Op)->Apply(bigSizes)->UseManualTime();
BENCHMARK(BM_Op)->Apply(hugeSize)->UseManualTime();
BENCHMARK(BM_OpFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);
BENCHMARK(BM_DBAnswer)->Apply(bigSizes)->UseRealTime();
BENCHMARK(BM_DBAnswer)->Apply(hugeSize)->UseRealTime();
BENCHMARK(BM_Clients8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Upload8MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Upload8MiBAnchor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ImportCSV)
    ->ArgsProduct({{10000, 50000}, {0, 1}})
    ->ArgNames({"rows", "tags"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(4);
BENCHMARK(BM_ImportCSVAnchorPython)
    ->ArgsProduct({{10000, 50000}, {0, 1}})
    ->ArgNames({"rows", "tags"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);
BENCHMARK(BM_Report)
    ->DenseRange(0, 2)
    ->ArgName("kind")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinWarmUpTime(1)
    ->MinTime(4);
BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BackupAnchorTarOpenssl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
