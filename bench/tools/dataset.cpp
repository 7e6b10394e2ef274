// Writes a data folder of the benchmarks' data set (bench/dataset.h) for the scripts that run
// the program by hand, such as bench/answer_memory.sh.
//
//   bench_dataset FOLDER ASSETS
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../dataset.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atoll(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: bench_dataset FOLDER ASSETS\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::filesystem::create_directories(dir + "/dateien");
  std::string err = zarvek::base::WriteFileAtomic(dir + "/zarvek.json",
                                                  zarvek::store::FileJSON(zarvek::bench::MakeDB(std::atoll(argv[2]))));
  if (!err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  return 0;
}
