// Running the external programs that judge our files (xmllint, ezdxf, rsvg-convert, dmtxread,
// admesh, openscad) from the geometry tests.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tempdir.h"

extern char** environ;

namespace zarvek::geo::testing {

struct Run {
  int status = -1;  // exit status; -1 when the program could not start or was killed
  std::string out;  // standard output and standard error together
};

// Runs argv (no shell) in dir with stdin from /dev/null, collecting stdout and stderr.
inline Run run(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::string outPath = (dir / "tool.out").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  Run r;
  if (rc != 0) return r;
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(outPath, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

using zarvek::testing::TempDir;

// What admesh reports about a mesh file: the facet count and, before its own repairs, the
// facets with open edges, the facets it had to turn round, the edges running the wrong way,
// the facets with two equal corners; and the enclosed volume (mm³).
struct MeshCheck {
  std::string facets, disconnected, reversed, backwards, degenerate;
  double volume = -1;
};

// The value after the colon that follows label in admesh's report ("?" when absent).
inline std::string meshField(const std::string& out, const std::string& label) {
  size_t at = out.find(label);
  if (at == std::string::npos) return "?";
  size_t colon = out.find(':', at);
  size_t b = out.find_first_not_of(' ', colon + 1);
  return out.substr(b, out.find_first_of(" \n", b) - b);
}

// admesh's judgement of the STL file at path.
inline MeshCheck admeshFile(const TempDir& dir, const std::string& path) {
  auto r = run({"admesh", path}, dir.path);
  MeshCheck m;
  if (r.status != 0) {
    m.facets = "admesh failed: " + r.out;
    return m;
  }
  m.facets = meshField(r.out, "Number of facets");
  m.disconnected = meshField(r.out, "Total disconnected facets");
  m.reversed = meshField(r.out, "Facets reversed");
  m.backwards = meshField(r.out, "Backwards edges");
  m.degenerate = meshField(r.out, "Degenerate facets");
  std::string v = meshField(r.out, "Volume");
  if (v != "?") m.volume = std::strtod(v.c_str(), nullptr);
  return m;
}

// admesh's judgement of the binary STL stl, written to a file of dir first.
inline MeshCheck admesh(const TempDir& dir, const std::string& stl) {
  return admeshFile(dir, dir.write("mesh.stl", stl));
}

}  // namespace zarvek::geo::testing
