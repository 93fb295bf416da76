// SPDX-License-Identifier: GPL-2.0-or-later
// What keeping each frame's timing costs, per slot, on the encoder's thread:
//   TimingLine       formatting one line (timing_line);
//   TimingWriterAdd  TimingWriter::add, the line kept in memory and written, synced, once a
//                    second of slots (20) into a file in the working folder, as the recorder
//                    does beside each chunk: the sync's share is in it;
//   ParseTiming      reading a chunk's table back (parse_timing), per line, as --timing and
//                    Review do.
#include <chrono>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "chunk_files/chunk_names.h"
#include "chunk_files/timing_file.h"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

FrameTiming frame_at(std::int64_t n) {
  FrameTiming t;
  t.sequence = 1000 + n;
  t.taken_at = SteadyTime(std::chrono::microseconds(4'123'456'789 + n * 33'333));
  t.taken_wall = TimePoint(std::chrono::microseconds(1'797'326'100'000'000 + n * 33'333));
  t.dropped = static_cast<std::uint64_t>(n / 1000);
  return t;
}

void TimingLine(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    const FrameTiming t = frame_at(n);
    std::string line = timing_line(
        {n, 1'797'326'100'000'000 + n, 4'123'456'789 + n, t.sequence, (n & 3) == 0, t.dropped});
    benchmark::DoNotOptimize(line);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TimingLine);

void TimingWriterAdd(benchmark::State& state) {
  const fs::path dir = fs::current_path() / "timing_bench_files";
  fs::create_directories(dir);
  int file = 0;
  std::int64_t slot = 0;
  auto writer = std::make_unique<TimingWriter>();
  const auto reopen = [&] {
    writer->close();
    const fs::path chunk = dir / ("cam0_20261215_1015" + std::to_string(10 + file++ % 50) + ".mp4");
    fs::remove(timing_file_name(chunk.string()));
    writer->open(chunk.string(), 20, SteadyTime{});
    slot = 0;
  };
  reopen();
  for (auto _ : state) {
    // A five-minute chunk's slots, then the next file, as the recorder goes.
    if (slot == 6000) {
      state.PauseTiming();
      reopen();
      state.ResumeTiming();
    }
    writer->add(slot, frame_at(slot), (slot & 3) == 0);
    ++slot;
  }
  writer.reset();
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TimingWriterAdd);

void ParseTiming(benchmark::State& state) {
  std::string text = timing_header(20, 0);
  for (std::int64_t n = 0; n < 6000; ++n) {
    const FrameTiming t = frame_at(n);
    text += timing_line({n, 1'797'326'100'000'000 + n * 50'000, 4'123'456'789 + n * 50'000,
                         t.sequence, false, t.dropped});
  }
  text += dropped_line(5);
  for (auto _ : state) {
    TimingTable table = parse_timing(text);
    benchmark::DoNotOptimize(table);
  }
  state.SetItemsProcessed(state.iterations() * 6000);
}
BENCHMARK(ParseTiming);

}  // namespace

BENCHMARK_MAIN();
