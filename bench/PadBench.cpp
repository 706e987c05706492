// XOR throughput in memory, and the whole transform on files in the page cache.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "pad/PadTransform.h"
#include "pad/Seal.h"

namespace {

namespace fs = std::filesystem;

// Fills the buffer from a 64-bit Mersenne Twister with a fixed seed, keeping the low byte of each
// draw, so every run times the same bytes; the distinct seeds keep data, pad, source and key
// apart.
std::vector<std::byte> RandomBytes(std::size_t length, unsigned seed) {
  std::vector<std::byte> bytes(length);
  std::mt19937_64 generator(seed);
  for (auto& byte : bytes) byte = static_cast<std::byte>(generator());
  return bytes;
}

void BM_XorInto(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  auto data = RandomBytes(length, 1);
  const auto pad = RandomBytes(length, 2);
  // The pad is XORed into data in place on each iteration, so data alternates between two
  // contents; DoNotOptimize keeps the result from being discarded.
  for (auto _ : state) {
    kelvaris::XorInto(data.data(), pad.data(), length);
    benchmark::DoNotOptimize(data.data());
  }
  // Bytes per iteration times the iteration count lets the library report throughput: 1,000
  // iterations over 64 bytes are 64,000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
// Lengths grow from 64 bytes by a factor of 16, with the 16 MiB limit added: 64, 1K, 16K, 256K, 4M
// and 16M bytes.
BENCHMARK(BM_XorInto)->RangeMultiplier(16)->Range(64, 16 << 20);

// The seal's Poly1305, computed inline with the XOR and the file I/O: its cost adds to theirs.
void BM_SealComputation(benchmark::State& state) {
  const auto length = static_cast<std::size_t>(state.range(0));
  const auto data = RandomBytes(length, 5);
  const auto sealKey = RandomBytes(kelvaris::SealKeySize, 6);
  for (auto _ : state) {
    // The seal is built anew on each iteration, so the timing includes its setup from the key as
    // well as the pass over the data.
    kelvaris::SealComputation seal(sealKey.data());
    seal.Add(data.data(), length);
    seal.AddLength(length);
    benchmark::DoNotOptimize(seal.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_SealComputation)->RangeMultiplier(16)->Range(64, 16 << 20);

// The whole transform, flush included, with or without a progress sink that
// does what the front-ends' sinks do: publish two numbers for another thread.
void TransformCachedFile(benchmark::State& state, bool withProgress) {
  const auto length = static_cast<std::size_t>(state.range(0));
  // Source and key are written once with random bytes before timing; each iteration rewrites
  // target, and the whole folder is removed at the end.
  const fs::path folder = fs::temp_directory_path() / "kelvaris-pad-bench";
  fs::create_directories(folder);
  for (const auto& [name, seed] : {std::pair{"source", 3u}, {"key", 4u}}) {
    const auto bytes = RandomBytes(length, seed);
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(length));
  }
  const auto source = (folder / "source").u16string();
  const auto target = (folder / "target").u16string();
  const auto key = (folder / "key").u16string();
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
  const kelvaris::PadProgressSink sink = [&](std::int64_t bytesDone, std::int64_t bytesTotal) {
    total = bytesTotal;
    done = bytesDone;
  };
  for (auto _ : state) {
    // An empty sink means no progress reporting; any outcome other than Complete marks the run as
    // failed rather than timed.
    if (kelvaris::TransformFiles(source, target, key, withProgress ? sink : kelvaris::PadProgressSink{}) !=
        kelvaris::PadOutcome::Complete) {
      state.SkipWithError("transform failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
  fs::remove_all(folder);
}

void BM_PadTransformCachedFile(benchmark::State& state) { TransformCachedFile(state, false); }
void BM_PadTransformCachedFileWithProgress(benchmark::State& state) { TransformCachedFile(state, true); }
// The files are 1, 64 and 256 MiB, reported in milliseconds; the progress variant runs only at 256
// MiB, so it can be set against the same size without a sink.
BENCHMARK(BM_PadTransformCachedFile)->Arg(1 << 20)->Arg(64 << 20)->Arg(256 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PadTransformCachedFileWithProgress)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
