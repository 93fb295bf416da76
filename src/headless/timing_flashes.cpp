// SPDX-License-Identifier: GPL-2.0-or-later
#include "headless/timing_flashes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "chunk_files/local_moment.h"
#include "chunk_files/timing_file.h"
#include "headless/activity_command.h"
#include "headless/timing_command.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Flashes of two cameras further apart than this are not the same event.
constexpr std::int64_t kSameEventUs = 1'000'000;

// Three decimals of a millisecond reach down to the single microsecond of the timestamps.
std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", x);
  return text;
}

}  // namespace

// Compares each frame, cell by cell, with the mean of the few frames before it in the same run, so
// a slow change of light moves the mean along and does not count.
std::vector<std::size_t> find_flashes(const std::vector<LumaCells>& series, const FlashRule& rule) {
  std::vector<std::size_t> flashes;
  // The first frame with cells sets how many each frame must have.
  const auto whole = std::find_if(series.begin(), series.end(),
                                  [](const LumaCells& frame) { return !frame.empty(); });
  if (whole == series.end()) return flashes;
  const std::size_t cells = whole->size();
  // At least one frame to compare with, even for a rule that says 0 or less.
  const auto before = static_cast<std::size_t>(std::max(rule.before, 1));
  std::size_t hold_until = 0;  // frames before this belong to the last flash
  std::size_t run_start = 0;   // the first frame of the current run of whole frames
  for (std::size_t i = 0; i < series.size(); ++i) {
    // Starting the run after this frame keeps the frames before it out of every later mean.
    if (series[i].size() != cells) {
      run_start = i + 1;
      continue;
    }
    // The window is shorter near the start of a run: with before 4 and a run from frame 8, frame
    // 10 is compared with frames 8 and 9 only.
    const std::size_t first = std::max(run_start, i >= before ? i - before : 0);
    // The first frame of a run has nothing before it, and the mean below would divide by zero.
    // Frames held by the last flash are not tested, but still enter the means of later ones.
    if (i == first || i < hold_until) continue;
    std::size_t risen = 0;
    for (std::size_t c = 0; c < cells; ++c) {
      float sum = 0;
      for (std::size_t k = first; k < i; ++k) sum += series[k][c];
      // With the default rise of 40, a cell whose mean was 50 must come out above 90.
      if (series[i][c] - sum / static_cast<float>(i - first) > rule.rise) ++risen;
    }
    // On the 8 by 6 grid a share of 0.6 asks for 28.8 cells, so 29 of the 48.
    if (static_cast<double>(risen) >= rule.share * static_cast<double>(cells)) {
      flashes.push_back(i);
      // A flash at frame 10 with before 4 holds until 15. Frame 15 is compared with frames 11 to
      // 14, all after the flash began, so a light that stays on is not found a second time.
      hold_until = i + before + 1;
    }
  }
  return flashes;
}

std::optional<std::vector<LumaCells>> chunk_luma(const std::string& path) {
  cv::VideoCapture video(path, cv::CAP_FFMPEG);
  // No value means the video did not open; one that opens but yields no frame gives an empty
  // series.
  if (!video.isOpened()) return std::nullopt;
  std::vector<LumaCells> series;
  cv::Mat frame, grey, small;
  while (video.read(frame)) {
    // A picture with one channel is already grey and is used as it is.
    if (frame.channels() == 3)
      cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else
      grey = frame;
    // INTER_AREA averages the pixels under each cell when shrinking, which makes the result the
    // cell's mean luma and not a sampled pixel.
    cv::resize(grey, small, cv::Size(kFlashGridColumns, kFlashGridRows), 0, 0, cv::INTER_AREA);
    LumaCells cells;
    cells.reserve(static_cast<std::size_t>(kFlashGridColumns * kFlashGridRows));
    for (int y = 0; y < small.rows; ++y)
      for (int x = 0; x < small.cols; ++x) cells.push_back(small.at<std::uint8_t>(y, x));
    // One entry for each decoded frame, none left out: folder_flashes takes the index as the slot
    // number in the file.
    series.push_back(std::move(cells));
  }
  return series;
}

// Pairs flashes by the wall clock but measures the offset on the monotonic one, which a restart of
// the machine sets back and which therefore cannot tell events apart over a long range.
void match_flashes(std::vector<Flash>& flashes) {
  std::sort(flashes.begin(), flashes.end(), [](const Flash& a, const Flash& b) {
    return a.wall_us != b.wall_us ? a.wall_us < b.wall_us : a.camera < b.camera;
  });
  if (flashes.empty()) return;
  // The reference is the lowest camera that has a flash in the list, which need not be camera 0.
  int reference = flashes.front().camera;
  for (const Flash& flash : flashes) reference = std::min(reference, flash.camera);
  for (Flash& flash : flashes) {
    // Clears what an earlier matching left, so a flash without a partner ends up with none.
    flash.offset_ms.reset();
    const Flash* nearest = nullptr;
    // Strictly nearer wins, so of two reference flashes equally far away the earlier one is taken.
    for (const Flash& other : flashes)
      if (other.camera == reference &&
          (!nearest || std::llabs(other.wall_us - flash.wall_us) <
                           std::llabs(nearest->wall_us - flash.wall_us)))
        nearest = &other;
    // A reference flash exactly a second away still matches. One taken 12,500 us before this flash
    // gives 12.5, one taken as much after it gives -12.5.
    if (nearest && std::llabs(nearest->wall_us - flash.wall_us) <= kSameEventUs)
      flash.offset_ms = static_cast<double>(flash.monotonic_us - nearest->monotonic_us) / 1000.0;
  }
}

// Builds one series of new frames for each camera, finds the flashes in it, and matches them
// across cameras once all are gathered.
std::vector<Flash> folder_flashes(const std::string& folder, std::int64_t from_ms,
                                  std::int64_t to_ms, int* recordings) {
  std::vector<Flash> flashes;
  for (const CameraTables& camera : folder_timing(folder, from_ms, to_ms, recordings)) {
    // The camera's new frames, oldest first, across its files while they follow each other
    // on the clock's grid, so that a flash in a file's first frame has frames before it.
    std::vector<LumaCells> series;
    // Parallel to series, so an index from find_flashes leads back to the file and slot; the line
    // is null where series has the empty frame of a gap. The pointers lead into camera.tables,
    // which stays unchanged meanwhile.
    std::vector<std::pair<std::size_t, const TimingSlot*>> frames;  // the file and its line
    // Empty at first, which differs from any slot, so the first file read begins a run.
    std::optional<std::int64_t> next_grid_slot;
    for (std::size_t f = 0; f < camera.tables.size() && f < camera.paths.size(); ++f) {
      const TimingTable& table = camera.tables[f];
      const std::optional<std::vector<LumaCells>> luma = chunk_luma(camera.paths[f]);
      // Leaves next_grid_slot as it was, so the file after a skipped one begins a new run unless
      // it happens to follow the last file read.
      if (!luma || table.lines.empty()) continue;
      // A file whose last grid slot is 899 is continued by one that begins at 900; one that begins
      // at 905 starts a new run.
      if (next_grid_slot != table.grid_slot(table.lines.front().slot)) {
        // A new run: no frame before counts. An empty frame keeps find_flashes from
        // comparing across the gap.
        series.emplace_back();
        frames.emplace_back(f, nullptr);
      }
      // A frame of the video a slot: frame i plays in the file's slot i.
      for (std::size_t i = 0; i < table.lines.size() && i < luma->size(); ++i) {
        const TimingSlot& line = table.lines[i];
        // A repeat shows the old picture again and would fill the window of find_flashes with
        // copies of one frame.
        if (line.repeat) continue;
        series.push_back((*luma)[i]);
        frames.emplace_back(f, &line);
      }
      next_grid_slot = table.grid_slot(table.lines.back().slot) + 1;
    }
    for (const std::size_t i : find_flashes(series)) {
      const auto& [f, line] = frames[i];
      if (!line) continue;
      const std::int64_t ms = line->wall_us / 1000;
      // Tested only after the search, so that frames from before the range can still serve as the
      // background of a flash at its very start.
      if (ms < from_ms || ms >= to_ms) continue;
      Flash flash;
      flash.camera = camera.camera;
      flash.caption = camera.caption;
      flash.file = fs::path(camera.paths[f]).filename().string();
      flash.slot = line->slot;
      flash.wall_us = line->wall_us;
      flash.monotonic_us = line->monotonic_us;
      flashes.push_back(std::move(flash));
    }
  }
  // Sees only flashes within the range: one whose reference partner was taken just outside it is
  // not matched with that partner.
  match_flashes(flashes);
  return flashes;
}

std::string flashes_text(const std::vector<Flash>& flashes) {
  std::string text = "camera\tcaption\tfile\tslot\ttaken\toffset_ms\n";
  for (const Flash& flash : flashes)
    text += "cam" + std::to_string(flash.camera) + "\t" + flash.caption + "\t" + flash.file + "\t" +
            std::to_string(flash.slot) + "\t" + format_moment(flash.wall_us / 1000) + "\t" +
            (flash.offset_ms ? number(*flash.offset_ms) : "-") + "\n";
  return text;
}

std::string flashes_json(const std::vector<Flash>& flashes) {
  std::string text = "{\"flashes\": [";
  for (std::size_t i = 0; i < flashes.size(); ++i) {
    const Flash& flash = flashes[i];
    if (i > 0) text += ", ";
    // Both clocks are given in whole microseconds beside the readable time, so a reader can work
    // out offsets against another camera than the reference.
    text += "{\"camera\": " + std::to_string(flash.camera) +
            ", \"caption\": " + nlohmann::json(flash.caption).dump() +
            ", \"file\": " + nlohmann::json(flash.file).dump() +
            ", \"slot\": " + std::to_string(flash.slot) + ", \"taken\": \"" +
            format_moment(flash.wall_us / 1000) +
            "\", \"wall_us\": " + std::to_string(flash.wall_us) +
            ", \"monotonic_us\": " + std::to_string(flash.monotonic_us) +
            ", \"offset_ms\": " + (flash.offset_ms ? number(*flash.offset_ms) : "null") + "}";
  }
  return text + "]}\n";
}

int print_flashes(const std::string& folder, const std::vector<std::string>& range, bool json,
                  std::ostream& out, std::ostream& err) {
  const std::string me = "orvanta --timing --flashes: ";
  std::int64_t from_ms = 0, to_ms = 0;
  // A bad range ends here, before any video is decoded.
  if (!read_range(me, range, from_ms, to_ms, err)) return 2;
  int recordings = 0;
  const std::vector<Flash> flashes = folder_flashes(folder, from_ms, to_ms, &recordings);
  // Recordings without a flash are no error: the output then has no entries and the status is 0.
  if (recordings == 0) {
    err << me << "no recordings in " << fs::absolute(folder).string() << "\n";
    return 1;
  }
  out << (json ? flashes_json(flashes) : flashes_text(flashes));
  out.flush();
  return 0;
}

int run_flashes_command(const std::vector<std::string>& range, bool json, std::ostream& out,
                        std::ostream& err, const SettingsPlace& place) {
  return print_flashes(load_app_settings(place).save_path, range, json, out, err);
}

}  // namespace orvanta
