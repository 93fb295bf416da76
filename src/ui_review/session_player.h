// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Plays one recorded session: every camera side by side in two columns, in step on one
// timeline of wall-clock time. Each camera has a decoder thread of its own; the window's
// timer only reads the playhead (review/playhead.h), asks the decoders for that moment and
// shows what they have ready, so it never waits for a disk or a decoder. The cameras' activity
// is read on a thread of its own when the session opens and drawn on the timeline as it comes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "activity/activity.h"
#include "platform/background_task.h"
#include "platform/clock.h"
#include "review/camera_decoder.h"
#include "review/playhead.h"
#include "review/sessions.h"
#include "review/timeline.h"
#include "ui_common/gui_inbox.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace orvanta {

class ReviewTile;
class TimeLabel;
class TimelineView;

class SessionPlayer : public QWidget {
  Q_OBJECT

 public:
  // Recorded frames a second: one step of the arrow keys.
  static constexpr int FRAMES_PER_SECOND = Playhead::FRAMES_PER_SECOND;
  static constexpr int TICK_MS = 20;

  // Reads the activity and the stretches without signal stored with one recording
  // (read_stored_activity); called on the reader's thread.
  using ActivityReader = std::function<StoredActivity(const std::string& path)>;

  // `captions`: the caption of each camera index; "Cam N" where none is given. `clock`
  // moves the playhead.
  SessionPlayer(Session session, const std::map<int, QString>& captions, QWidget* parent = nullptr,
                std::shared_ptr<const Clock> clock = system_clock(),
                ActivityReader read = read_stored_activity);
  ~SessionPlayer() override;

  void play();
  void pause();
  void toggle_play();
  // One recorded frame back (-1) or forward (+1), from the frame on show; pauses.
  void step(int frames);
  // Moves the playhead to wall-clock time `t_ms` (kept inside the session).
  void seek(std::int64_t t_ms);
  // 0.25 to 8.
  void set_speed(double speed);
  // Shows camera `cam` alone, filling the player; again (or Escape) shows them all.
  void toggle_enlarged(int cam);
  // Every camera to where the first activity of any camera after the position begins
  // ("Next activity", N), or the last before it ("Previous activity", P); false when there is
  // none that way.
  bool next_activity();
  bool previous_activity();
  // Marks the start (I) or the end (O) of a range at the position; Escape, or a Shift+click
  // on the timeline, clears both.
  void mark_start();
  void mark_end();
  void clear_marks();
  // Camera `cam`'s scores and stretches of activity: from the session's files, read in the
  // background when the player opens, or given directly.
  void set_activity(int cam, std::vector<ActivitySample> samples,
                    std::vector<ActivityInterval> intervals);

  std::int64_t position() const { return playhead_.position(); }
  bool playing() const { return playhead_.playing(); }
  double speed() const { return playhead_.speed(); }
  const Session& session() const { return session_; }
  const std::vector<ReviewTile*>& tiles() const { return tiles_; }
  // The camera shown alone, or -1.
  int enlarged() const { return enlarged_; }
  // The playhead's wall-clock time: "10:15:03.250".
  QString position_text() const;
  // The time label: date and time of `position_ms`, then how far into the session and its
  // length. time_label_text(2026-12-15 10:17:40.250, 10:05:09, 11:05:09) =>
  // "15 Dec 10:17:40.250 · 12:31 / 60:00".
  static QString time_label_text(std::int64_t position_ms, std::int64_t start_ms,
                                 std::int64_t end_ms);
  // How many columns the cameras are laid out in: as many as show them largest.
  int columns() const { return columns_; }
  // The marked start and end (wall-clock ms since 1970), once both are marked.
  // What an export takes: the marked stretch, else the whole session.
  std::pair<std::int64_t, std::int64_t> export_range() const {
    if (const auto marked = marked_range()) return *marked;
    return {session_.start_ms, session_.end_ms};
  }
  // Each camera's caption, as its tile shows it.
  const std::map<int, QString>& captions() const { return captions_; }
  std::optional<std::pair<std::int64_t, std::int64_t>> marked_range() const {
    return marks_.range();
  }
  // The start and the end marked so far, either alone.
  const MarkedRange& marks() const { return marks_; }
  TimelineView* timeline() const { return timeline_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  void back_requested();
  // The user asked to export: the marked stretch, or the whole session while none is marked
  // (export_range).
  void export_requested();
  // A start or an end was marked or cleared.
  void marked_range_changed();

 private:
  void _tick();
  void _request();
  // Shows the playhead's position and state; false when the position is the one shown.
  bool _show_position();
  // Lays the tiles out in the columns that show them largest in the room there is.
  void _arrange();
  void _show_marks();
  // Called on the GUI thread, through the event loop, as the activity of cameras comes in.
  Q_INVOKABLE void _activity_read();

  struct CameraActivity {
    int cam = 0;
    std::vector<ActivitySample> samples;
    std::vector<ActivityInterval> intervals;
    std::vector<NoSignal> no_signal;
    // Frames the camera dropped in the session, as its files' timing counts them; none when
    // none of its files has timing (recorded before it was kept).
    std::optional<std::uint64_t> dropped;
  };

  Session session_;
  std::map<int, QString> captions_;  // each camera's, as its tile shows it
  std::vector<std::unique_ptr<CameraDecoder>> decoders_;
  std::vector<ReviewTile*> tiles_;
  QGridLayout* grid_;
  QPushButton* btn_back_;
  QPushButton* btn_play_;
  QPushButton* btn_step_back_;
  QPushButton* btn_step_forward_;
  QPushButton* btn_previous_activity_;
  QPushButton* btn_next_activity_;
  QPushButton* btn_export_;
  TimelineView* timeline_;
  TimeLabel* label_time_;
  QComboBox* combo_speed_;
  QTimer* timer_;

  Playhead playhead_;
  std::int64_t shown_ms_ = -1;      // the position the timeline and the time label show
  std::vector<QSize> asked_sizes_;  // per tile, the picture size last asked for
  int enlarged_ = -1;
  int columns_ = 0;
  QWidget* grid_area_;
  MarkedRange marks_;
  std::vector<ActivityInterval> activity_;  // every camera's, for the jumps

  // The activity reader's thread touches nothing of the player but activity_inbox_ (under the
  // inbox's lock); the player joins it when it closes, before the inbox goes.
  GuiInbox<CameraActivity> activity_inbox_{this, "_activity_read"};
  std::unique_ptr<BackgroundTask<bool>> activity_reader_;
};

}  // namespace orvanta
