/*
 * Puts recordings on disk by opening an Mp4Writer for each file with one fixed set of settings,
 * and answers how much room the disk has. Beside that stand two helpers: the share of a disk to
 * keep free, and the wording of a write failure for the user.
 */
#include "recorder/storage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace orvanta {

namespace {

class DiskStorage final : public Storage {
 public:
  explicit DiskStorage(Mp4Settings settings) : settings_(settings) {}
  std::unique_ptr<FrameWriter> open(const std::string& path, cv::Size size,
                                    std::error_code& ec) override {
    return Mp4Writer::open(path, size, settings_, ec);
  }
  std::unique_ptr<FrameWriter> open_at(const std::string& path, cv::Size size,
                                       TimePoint first_frame, std::error_code& ec) override {
    // A copy, because the start time belongs to this file alone and settings_ serves every other
    // one.
    Mp4Settings settings = settings_;
    settings.start_time_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(first_frame.time_since_epoch())
            .count();
    return Mp4Writer::open(path, size, settings, ec);
  }
  std::filesystem::space_info space(const std::string& dir, std::error_code& ec) override {
    return std::filesystem::space(dir, ec);
  }

 private:
  const Mp4Settings settings_;
};

}  // namespace

std::shared_ptr<Storage> disk_storage(Mp4Settings settings) {
  return std::make_shared<DiskStorage>(settings);
}

std::uintmax_t free_space_margin(std::uintmax_t capacity) {
  constexpr std::uintmax_t kMost = 512ull * 1024 * 1024;
  // A twentieth of the disk, up to 512 MiB: 4 GiB gives about 205 MiB, and from 10 GiB on the cap
  // holds.
  return std::min(kMost, capacity / 20);
}

std::string failure_text(std::error_code ec) {
  if (ec == std::errc::no_space_on_device) return "disk full";
#ifdef EDQUOT
  if (ec.category() == std::generic_category() && ec.value() == EDQUOT)
    return "disk quota exceeded";
#endif
  // "Permission denied" becomes "permission denied", while "I/O error" stays, its second character
  // being no small letter.
  std::string text = ec.message();
  if (text.empty()) text = "error " + std::to_string(ec.value());
  // The system's sentences begin in capitals; after "Recording failed: " they read better
  // without, unless the word is an acronym.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace orvanta
