// What an update costs on this machine: the minisign check of a package (prehashed BLAKE2b-512 and
// the legacy whole-file form) and unpacking plus installing it by renames. The package is a 64 MiB
// program image made here and signed with a key made here by Debian's minisign.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "commands/minisign.hpp"
#include "commands/update_package.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary::commands;

constexpr std::size_t kImageBytes = 64u << 20;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("tessary-update-bench-" + std::to_string(::getpid()));
  fs::path package = dir / "tessary.tar.zst";
  MinisignPublicKey key;
  MinisignSignature prehashed, legacy;

  Fixture() {
    fs::create_directories(dir / "content");
    std::mt19937_64 random(7);
    std::ofstream image(dir / "content" / "tessary", std::ios::binary);
    // Half random, half repetitive: roughly how a program image compresses.
    for (std::size_t i = 0; i < kImageBytes / 8; ++i) {
      const std::uint64_t word = (i % 2 == 0) ? random() : i;
      image.write(reinterpret_cast<const char*>(&word), sizeof word);
    }
    image.close();
    run("tar --zstd -cf " + package.string() + " -C " + (dir / "content").string() + " tessary");
    run("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string() + " >/dev/null");
    key = *parse_minisign_public_key(read(dir / "k.pub"));
    run("minisign -S -s " + (dir / "k.key").string() + " -x " + (dir / "p.sig").string() + " -m " + package.string());
    run("minisign -S -l -s " + (dir / "k.key").string() + " -x " + (dir / "l.sig").string() + " -m " + package.string());
    prehashed = *parse_minisign_signature(read(dir / "p.sig"));
    legacy = *parse_minisign_signature(read(dir / "l.sig"));
  }
  ~Fixture() { fs::remove_all(dir); }

  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Argument 0: the prehashed signature; 1: the legacy one.
void BM_Verify(benchmark::State& state) {
  auto& f = fixture();
  const MinisignSignature& signature = state.range(0) == 0 ? f.prehashed : f.legacy;
  for (auto _ : state) {
    if (!verify_minisign_file(f.package, signature, f.key)) state.SkipWithError("verification failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f.package)));
}
BENCHMARK(BM_Verify)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_UnpackAndInstall(benchmark::State& state) {
  auto& f = fixture();
  const fs::path target = f.dir / "program";
  fs::create_directories(target);
  for (auto _ : state) {
    if (!install_update_package(f.package, target)) state.SkipWithError("install failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_UnpackAndInstall)->Unit(benchmark::kMillisecond);

}  // namespace
