// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a recorder's files go: opening a chunk's file, writing frames into it and asking the
// file system for room. The program writes MP4 files to the disk (mp4_writer.h); tests put a
// disk that fills up or stalls in its place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <opencv2/core/mat.hpp>

#include "media/camera_packet.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/os.h"

namespace orvanta {

// An open file that takes frames with their presentation time, in units of 1 / fps.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Encodes one frame of the file's size, BGR or YUYV (pixels.h; the two may alternate),
  // shown from `pts` for `duration` (both in units of 1 / fps). After a failure the writer
  // takes no more frames; close() still finishes what was written.
  virtual std::error_code write(const cv::Mat& frame, std::int64_t pts,
                                std::int64_t duration = 1) = 0;
  // Copies one of the camera's own packets into a file opened for them (open_copied), shown
  // likewise; for an H.264 stream, `pts` and `duration` are in microseconds (every access unit
  // at its own time, not in slots). A writer of pictures takes none.
  virtual std::error_code write_packet(const CameraPacket& packet, std::int64_t pts,
                                       std::int64_t duration = 1) {
    (void)packet;
    (void)pts;
    (void)duration;
    return std::make_error_code(std::errc::operation_not_supported);
  }
  // Finishes the file. Safe to call more than once; the destructor calls it.
  virtual std::error_code close() = 0;
  // The name of the encoder writing the file, for the user to see; "" when it has none.
  virtual std::string encoder() const { return {}; }
};

class Storage {
 public:
  virtual ~Storage() = default;
  // A new file at `path` for frames of `size`; null, with `ec` set, when it cannot be made.
  virtual std::unique_ptr<FrameWriter> open(const std::string& path, cv::Size size,
                                            std::error_code& ec) = 0;
  // The same, for a file whose first frame was captured at `first_frame` and whose session
  // began at `session` (wall clock; the epoch for unknown), which a file that can say so
  // stores. By default the times are not kept.
  virtual std::unique_ptr<FrameWriter> open_at(const std::string& path, cv::Size size,
                                               TimePoint first_frame, TimePoint session,
                                               std::error_code& ec) {
    (void)first_frame;
    (void)session;
    return open(path, size, ec);
  }
  // The same, also keeping the camera's caption in the file (CAPTION_TAG) where the file can
  // say so. By default the caption is not kept.
  virtual std::unique_ptr<FrameWriter> open_captioned(const std::string& path, cv::Size size,
                                                      TimePoint first_frame, TimePoint session,
                                                      const std::string& caption,
                                                      std::error_code& ec) {
    (void)caption;
    return open_at(path, size, first_frame, session, ec);
  }
  // The same, for a file that copies the camera's own packets of `first`'s codec as they come
  // (FrameWriter::write_packet) instead of encoding pictures, keeping what its pictures do not
  // have burned in where the file can say so; `first` is the file's first packet (an H.264
  // stream's keyframe, with the parameter sets the file's header needs). By default none.
  virtual std::unique_ptr<FrameWriter> open_copied(const std::string& path, cv::Size size,
                                                   TimePoint first_frame, TimePoint session,
                                                   const std::string& caption,
                                                   const CameraPacket& first,
                                                   const BurnedIn& burned_in, std::error_code& ec) {
    (void)path;
    (void)size;
    (void)first_frame;
    (void)session;
    (void)caption;
    (void)first;
    (void)burned_in;
    ec = std::make_error_code(std::errc::operation_not_supported);
    return nullptr;
  }
  // Free and total bytes of the file system that holds `dir`.
  virtual std::filesystem::space_info space(const std::string& dir, std::error_code& ec) = 0;
};

// Told the path of each chunk file that was finished without a failure, on the recorder's
// encoder thread; it must return quickly.
using ChunkFinished = std::function<void(const std::string& path)>;

// Free space below which no new chunk is begun: 5 % of the file system, at most 512 MiB.
// free_space_margin(100 GB) => 512 MiB; free_space_margin(3 MB) => 150 kB.
std::uintmax_t free_space_margin(std::uintmax_t capacity);

// Where a file being written stands, looked at each time a fragment of it reaches the disk.
enum class FilePlace {
  InFolder,    // in the folder it was made in, which the folder's path still leads to
  Deleted,     // it has no name left: removed, alone or with its folder
  FolderGone,  // it lives on, but the folder's path leads elsewhere or nowhere: its disk was
               // unmounted or pulled (the path now leads to the folder it was mounted over,
               // or into nothing), or its folder was moved away
};

// From what the open file is now, what its folder was when the file was made (none: not
// known, so only the file's names count) and what the folder's path leads to now (none:
// nothing). Disks are told apart by device, folders by device and inode.
// file_place({device 1, inode 9, links 1}, {1, 7}, {2, 7}) => FolderGone
FilePlace file_place(const os::FileId& file, const std::optional<os::FileId>& folder_then,
                     const std::optional<os::FileId>& folder_now);

// The failure of a file whose folder went from under it (FilePlace::FolderGone).
// failure_text(disk_removed()) => "the recordings disk was removed".
std::error_code disk_removed();

}  // namespace orvanta
