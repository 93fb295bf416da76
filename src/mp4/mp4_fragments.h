// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// What a fragmented MP4 file still holds after a crash or a damaged byte, found by walking its
// boxes ourselves. FFmpeg's demuxer stops at the first box that makes no sense; fragments stand
// on their own, so the walk steps over damage to the next fragment that does make sense (its
// moof's children parse, its sequence number goes on, its mdat holds its samples) and keeps
// every sample whose bytes are all in the file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanta {

// One sample (a frame) of a fragment, with its time in its track's timescale.
struct FragmentSample {
  std::uint64_t offset = 0;  // of its bytes in the file
  std::uint32_t size = 0;
  std::uint32_t track = 0;  // the track_ID of its fragment
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  std::int32_t composition_offset = 0;  // pts - dts
  bool key = false;
};

// The picture size a video track's sample description gives (FFmpeg's demuxer leaves it to
// the decoder for MPEG-4 Part 2, which a header alone does not reach).
struct TrackPicture {
  std::uint32_t track = 0;
  int width = 0;
  int height = 0;
};

struct FragmentWalk {
  bool readable = false;    // begins with ftyp and holds a whole moov before any fragment
  bool fragmented = false;  // its moov announces fragments (mvex)
  std::uint64_t size = 0;   // bytes in the file
  // The ftyp and moov boxes, one after the other: all a demuxer needs to know the tracks.
  std::string header;
  std::vector<TrackPicture> pictures;
  // Every whole sample of every fragment that makes sense, in the order of the file.
  std::vector<FragmentSample> samples;
  int fragments = 0;     // fragments with at least one sample kept
  bool damaged = false;  // bytes that belong to no fragment were stepped over
  bool cut = false;      // the file ends inside a box: the samples of a cut-off fragment are lost
};

// Reads exactly `size` bytes at `at`; false when the file has fewer.
using ReadAt = std::function<bool(void* data, std::size_t size, std::uint64_t at)>;

// Walks a file of `size` bytes. Stops at the moov for a file that is not fragmented.
FragmentWalk walk_fragments(const ReadAt& read, std::uint64_t size);

}  // namespace orvanta
