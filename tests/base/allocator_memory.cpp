// The memory that large answers take goes back to the system once they are sent. The server
// builds each answer on the connection's own thread by appending to one buffer, holds it while
// the client takes it (or does not), and frees it when the connection ends; many connections
// do this at once, round after round. This program does the same with the allocator set up as
// the program sets it up, and reads its own resident memory after each round.
//
// It is built without the sanitizers (their allocator would stand in for the C library's, whose
// behaviour is the subject) from the set-up's source alone. Run it with --without-set-up to see
// that its check sees the fault: the rounds then keep what they freed, and it passes only if
// they do.
#include <barrier>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/memory.h"

namespace {

// As many connections as the C library makes heaps on the smallest machine (eight per core):
// each has a heap of its own, as each of the program's connections does while they are few.
constexpr int kThreads = 8;
constexpr int kRounds = 5;
constexpr size_t kMiB = size_t(1) << 20;

// The resident memory of this process in bytes, -1 when it cannot be read.
long long resident() {
  long long pages = 0, res = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  int n = std::fscanf(f, "%lld %lld", &pages, &res);
  std::fclose(f);
  return n == 2 ? res * ::sysconf(_SC_PAGESIZE) : -1;
}

struct Round {
  long long held = 0;   // bytes the answers held at once
  long long peak = 0;   // resident while they were held
  long long after = 0;  // resident once every connection had ended
};

// One round: kThreads connections build answers of 1.5 to 4.5 MiB (each of another size, and
// other sizes in each round) piece by piece, hold them all at once, then end.
Round runRound(int round) {
  Round out;
  std::barrier built(kThreads + 1), release(kThreads + 1);
  std::vector<size_t> sizes(kThreads);
  std::vector<std::thread> conns;
  for (int t = 0; t < kThreads; t++) {
    sizes[t] = 3 * kMiB / 2 + size_t(t * 7919 + round * 104729) % (3 * kMiB);
    out.held += (long long)sizes[t];
    conns.emplace_back([&, t] {
      std::string answer;
      const std::string piece(1000 + size_t(t), 'x');  // a record of the answer
      while (answer.size() < sizes[t]) answer += piece;
      built.arrive_and_wait();
      release.arrive_and_wait();
    });
  }
  built.arrive_and_wait();
  out.peak = resident();
  release.arrive_and_wait();
  for (std::thread& c : conns) c.join();
  out.after = resident();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withSetUp = !(argc > 1 && std::strcmp(argv[1], "--without-set-up") == 0);
  if (withSetUp) zarvek::base::SetUpAllocator();
  const long long base = resident();
  if (base <= 0) {
    std::fprintf(stderr, "FAIL: /proc/self/statm not readable\n");
    return 1;
  }
  std::printf("%s the allocator set-up: resident at start %lld KiB\n", withSetUp ? "with" : "without", base >> 10);
  // What a round may leave resident beyond the start: a quarter of what its answers held (the
  // threads' stacks, the allocator's own records and small blocks). Kept by the heaps, it
  // is about all of it.
  int kept = 0;
  for (int r = 0; r < kRounds; r++) {
    Round o = runRound(r);
    const bool given = o.after - base <= o.held / 4;
    kept += !given;
    std::printf("round %d: answers %lld KiB, resident %lld KiB while held, %lld KiB after: %s\n", r + 1, o.held >> 10,
                o.peak >> 10, o.after >> 10, given ? "given back" : "kept");
  }
  if (withSetUp && kept > 0) {
    std::printf("FAIL: %d of %d rounds kept the memory of their answers\n", kept, kRounds);
    return 1;
  }
  // Without the set-up the first round's answers are mapped blocks of their own (and given
  // back); the later ones come from the heaps, which keep them.
  if (!withSetUp && kept < kRounds - 1) {
    std::printf("FAIL: without the set-up only %d of %d rounds kept their memory: the check cannot tell\n", kept,
                kRounds);
    return 1;
  }
  std::printf("ok\n");
  return 0;
}
