// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Where a capture thread sends each frame besides the display: the caption it burns in, the
// sinks it hands the frame to (the recorder while recording, any other consumer) and whether
// the display also wants the frame without its caption. The owner changes these from its own
// thread at any time; the capture thread looks at them once per frame, so every frame the
// camera delivers reaches every sink whatever the window is doing.
//
// mutex_ guards every field; it is held only to copy or set one, never while a caption is
// drawn or a sink called.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_manager/scaled_decode.h"
#include "media/frame_sink.h"

namespace orvanta {

class FrameRoute {
 public:
  using Sinks = std::vector<std::shared_ptr<FrameSink>>;

  // What the capture thread reads for one frame.
  struct Orders {
    bool captioned = false;           // a label was set: burn a caption in
    std::uint64_t label_version = 0;  // changes with every set_label
    // Never changed once made: a change makes a new list, so a copy of the orders is a
    // reference, not a copy of the list.
    std::shared_ptr<const Sinks> sinks;
    bool keep_plain = false;
    bool timestamp = false;  // burn the frame's wall-clock time in too
    PictureNeed shown;       // what the display shows of the picture
  };

  // Frames from the next one on carry the caption "{label} | {w}x{h} | {fps}FPS".
  void set_label(std::string label);
  // `sink` gets every frame from the next one on, captioned, after the sinks added before it.
  void add_sink(std::shared_ptr<FrameSink> sink);
  // The capture thread holds its own reference to a sink for the length of a call, so the
  // sink removed here lives until that call has returned, and after this returns the thread
  // starts no new call on it. Removing a sink that is not there does nothing.
  void remove_sink(const FrameSink* sink);
  // Whether each frame also comes without its caption (Frame::plain), for a view that shows it so.
  void keep_plain(bool keep);
  // Whether captioned frames also carry the time they were read ("2026-12-15 10:17:40") at
  // their top right.
  void set_timestamp(bool on);

  // How much of the picture the display shows: the whole (as long as nobody says), a picture
  // of at least a size (a tile), or none (the window is minimized, the tile scrolled away).
  // Frames come smaller or without a picture only while no sink takes them and no plain copy
  // is kept; the display gets them all the same, for it to know the camera delivers, and
  // whole whenever a sink takes one (DecodePlanner decides).
  void set_shown(const PictureNeed& shown);

  Orders orders() const;
  // Whether a sink copies the camera's own packets (FrameSink::copies_packets).
  bool copies_packets() const;
  std::string label() const;

 private:
  mutable std::mutex mutex_;
  std::string label_;
  Orders orders_;
};

}  // namespace orvanta
