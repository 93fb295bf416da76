#pragma once
// Where a capture thread sends each frame besides the display: the caption it burns in, the
// recorder it hands the frame to and whether the display also wants the frame without its
// caption. The tile changes these from the GUI thread at any time; its capture thread looks
// at them once per frame, so every frame the camera delivers reaches the recording whatever
// the window is doing.
//
// mutex_ guards every field; it is held only to copy or set one, never while a caption is
// drawn or a recorder called.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvanta {

class CameraRecorder;

class FrameRoute {
 public:
  // What the capture thread reads for one frame.
  struct Orders {
    bool captioned = false;           // a label was set: burn a caption in
    std::uint64_t label_version = 0;  // changes with every set_label
    std::shared_ptr<CameraRecorder> recorder;
    bool keep_plain = false;
  };

  // Frames from the next one on carry the caption "{label} | {w}x{h} | {fps}FPS".
  void set_label(std::string label);
  // The recorder that gets each frame with its capture time; null for none. The capture
  // thread holds its own reference for the length of a call, so the recorder replaced here
  // lives until that call has returned, and after this returns the thread starts no new call
  // on it.
  void set_recorder(std::shared_ptr<CameraRecorder> recorder);
  // Whether each frame also comes without its caption (Frame::plain), for a view that shows it so.
  void keep_plain(bool keep);

  Orders orders() const;
  std::string label() const;

 private:
  mutable std::mutex mutex_;
  std::string label_;
  Orders orders_;
};

}  // namespace orvanta
