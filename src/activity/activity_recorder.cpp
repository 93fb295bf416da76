// SPDX-License-Identifier: GPL-2.0-or-later
#include "activity/activity_recorder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "chunk_files/chunk_names.h"

namespace orvanta {

ActivityRecorder::ActivityRecorder(int cam_index, std::function<std::string()> chunk_of_frame,
                                   std::shared_ptr<const Clock> clock)
    : cam_index_(cam_index),
      chunk_of_frame_(std::move(chunk_of_frame)),
      clock_(std::move(clock)),
      writer_([this] { _write_loop(); }) {}

ActivityRecorder::~ActivityRecorder() { stop(); }

void ActivityRecorder::put(const Frame& frame) {
  std::string chunk = chunk_of_frame_ ? chunk_of_frame_() : std::string();
  const std::int64_t wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   clock_->wall_time_of(frame.captured_at).time_since_epoch())
                                   .count();
  // Stretches lie on one grid of wall-clock time, so every camera's line up.
  const std::int64_t start_ms =
      wall_ms - (wall_ms % ACTIVITY_SAMPLE_MS + ACTIVITY_SAMPLE_MS) % ACTIVITY_SAMPLE_MS;
  std::lock_guard<std::mutex> hold(mutex_);
  if (quit_) return;
  const float score = scorer_.score(frame.image);
  if (window_.open && (window_.start_ms != start_ms || window_.chunk != chunk)) _close_window();
  if (chunk.empty()) return;  // not recording into any file
  if (score >= ACTIVE_SCORE) {
    // Nobody writes into a frame once it is handed on: keeping it costs no copy.
    if (!active_seen_ || wall_ms - last_active_ms_ >= ACTIVITY_PAUSE_MS) {
      news_.start_image = frame.image;
      news_.start_ms = wall_ms;
    }
    active_seen_ = true;
    last_active_ms_ = wall_ms;
  }
  if (!window_.open) window_ = {true, std::move(chunk), start_ms, score};
  window_.peak = std::max(window_.peak, score);
}

void ActivityRecorder::_close_window() {
  if (news_.samples.size() >= MAX_NEWS) news_.samples.erase(news_.samples.begin());
  news_.samples.push_back({window_.start_ms, window_.peak});
  pending_.push_back(
      {window_.chunk, activity_file_name(window_.chunk), {window_.start_ms, window_.peak}, 0, {}});
  window_ = Window{};
}

void ActivityRecorder::note_no_signal(const std::string& chunk, const NoSignal& stretch) {
  Pending item{chunk, activity_file_name(chunk), {}, 0, stretch};
  std::lock_guard<std::mutex> hold(mutex_);
  if (!writer_done_) {
    pending_.push_back(std::move(item));
    return;  // written within WRITE_PERIOD, or as the writer ends
  }
  // The camera left the session before its encoder wrote the file's last pictures: nobody
  // else writes scores any more, and this is one line.
  std::vector<Pending> late;
  late.push_back(std::move(item));
  _write(std::move(late));
  _close_file();
  waiting_.clear();  // a file that is not there by now never comes
}

ActivityRecorder::News ActivityRecorder::take_news() {
  std::lock_guard<std::mutex> hold(mutex_);
  News news = std::move(news_);
  news_ = News{};
  return news;
}

void ActivityRecorder::flush() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (quit_) return;  // stopped: everything is on the disk
  const std::uint64_t ticket = ++flush_asked_;
  wake_.notify_all();
  written_.wait(hold, [&] { return flushed_ >= ticket; });
}

void ActivityRecorder::end() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (window_.open) _close_window();
    quit_ = true;
  }
  wake_.notify_all();
}

void ActivityRecorder::stop() {
  end();
  if (writer_.joinable()) writer_.join();
}

void ActivityRecorder::_write_loop() {
  os::name_this_thread("cam" + std::to_string(cam_index_) + "-activity");
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    const std::uint64_t asked = flush_asked_;
    const bool quit = quit_;
    std::vector<Pending> batch;
    batch.swap(pending_);
    hold.unlock();
    _write(std::move(batch));
    if (quit) _close_file();
    hold.lock();
    flushed_ = std::max(flushed_, asked);
    written_.notify_all();
    if (quit && pending_.empty()) {
      writer_done_ = true;
      break;
    }
    if (quit) continue;  // notes that came while it wrote
    wake_.wait_for(hold, WRITE_PERIOD, [&] { return quit_ || flush_asked_ != asked; });
  }
}

void ActivityRecorder::_write(std::vector<Pending> batch) {
  // Scores wait for their chunk's file, which the encoder opens a little after the frame
  // was handed over; a chunk whose file never comes (it could not be opened) leaves none.
  batch.insert(batch.begin(), waiting_.begin(), waiting_.end());
  waiting_.clear();
  std::string text;
  const auto put_text = [&] {
    if (text.empty() || file_ == os::NO_FILE) return;
    if (os::write_all(file_, text.data(), text.size()) || os::sync_data(file_)) {
      // The disk is full or gone: these scores are lost, as the video's frames are; the next
      // batch opens the file again.
      _close_file();
    }
    text.clear();
  };
  for (Pending& item : batch) {
    if (item.file != file_path_ || file_ == os::NO_FILE) {
      put_text();
      _close_file();
      std::error_code ec;
      if (!std::filesystem::exists(item.chunk, ec)) {
        if (++item.tries < MAX_TRIES) waiting_.push_back(std::move(item));
        continue;
      }
      if (!_open(item.file)) continue;
    }
    text += item.no_signal ? no_signal_line(*item.no_signal) : activity_line(item.sample);
  }
  put_text();
}

bool ActivityRecorder::_open(const std::string& path) {
  std::error_code ec;
  os::FileHandle file = os::open_file(path, true, ec);
  if (file == os::NO_FILE) file = os::create_new_file(path, ec);
  if (file == os::NO_FILE) return false;
  if (os::lock_file(file, false)) {
    os::close_file(file);  // someone else's: leave it alone
    return false;
  }
  std::int64_t size = os::seek(file, 0, SEEK_END, ec);
  if (size > 0) {
    // A crash may have cut the last line: it goes, so that the next one stands on its own
    // and no cut number reads as a score.
    char tail[64];
    const std::int64_t n = std::min<std::int64_t>(size, sizeof tail);
    std::int64_t keep = size;
    if (os::read_at(file, tail, static_cast<std::size_t>(n), size - n)) {
      keep = size - n;
      for (std::int64_t i = n; i > 0; --i)
        if (tail[i - 1] == '\n') {
          keep = size - n + i;
          break;
        }
    }
    if (keep != size && !os::truncate_file(file, keep)) size = keep;
    os::seek(file, 0, SEEK_END, ec);
  }
  if (size < 0 ||
      (size == 0 && os::write_all(file, ACTIVITY_HEADER, std::string(ACTIVITY_HEADER).size()))) {
    os::close_file(file);
    return false;
  }
  file_ = file;
  file_path_ = path;
  return true;
}

void ActivityRecorder::_close_file() {
  if (file_ != os::NO_FILE) {
    os::sync_data(file_);
    os::close_file(file_);
  }
  file_ = os::NO_FILE;
  file_path_.clear();
}

}  // namespace orvanta
