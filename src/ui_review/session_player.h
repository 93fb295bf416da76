// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Plays what was recorded: every camera side by side in two columns, in step on one
// timeline of wall-clock time, across every session of the folders (a Session of parts,
// recorded_timeline.h) or within one. Each camera has a decoder thread of its own; the window's
// timer only reads the playhead (review/playhead.h), asks the decoders for that moment and
// shows what they have ready, so it never waits for a disk or a decoder. The cameras' activity
// is read on a thread of its own when the session opens and drawn on the timeline as it comes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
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
  // Opens at session `part` of a whole timeline, where its cameras show their pictures, with
  // the timeline showing that session.
  void open_part(int part);
  // The same moment `days` local days later (earlier when negative).
  void move_days(int days);
  // The timeline as it is now (a chunk finished while recording, or the oldest went): the
  // position, the zoom, the marks and what was read of the activity stay; the new files'
  // activity is read in the background. False, changing nothing, when its cameras differ
  // (the window then opens it anew).
  bool set_timeline(Session timeline);
  // 0.25 to 8.
  void set_speed(double speed);
  // Shows camera `cam` alone, filling the player; again (or Escape) shows them all.
  void toggle_enlarged(int cam);
  // Every camera to where the first activity of any camera after the position begins
  // ("Next activity", N), or the last before it ("Previous activity", P), across sessions and
  // days; while one camera is shown alone, that camera's. False when there is none that way.
  bool next_activity();
  bool previous_activity();
  // Marks the start (I) or the end (O) of a range at the position; Escape, or a Shift+click
  // on the timeline, clears both.
  void mark_start();
  void mark_end();
  void clear_marks();
  // Goes to the moment `text` names ("Yesterday 14:00", "14:00", "2026-12-15 14:00", in
  // local time, read_moment); false, saying why under the field, when it names none.
  bool go_to(const QString& text);
  // "Activity only": playing skips the stretches in which none of the cameras shown has
  // activity, keeping ACTIVITY_ONLY_MARGIN_MS before and after each (activity_only_position).
  void set_activity_only(bool on);
  bool activity_only() const;
  // Camera `cam`'s scores and stretches of activity: from the session's files, read in the
  // background when the player opens (only the summary of the scores is kept for all of it,
  // the scores themselves for a stretch around the view), or given directly (all kept).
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
  // What an export takes: the marked stretch, else the session at the playhead (or the
  // next one after it) of a whole timeline, else the whole.
  std::pair<std::int64_t, std::int64_t> export_range() const;
  // The activity of every camera, as N and P go by it.
  const std::vector<ActivityInterval>& activity() const { return activity_; }
  // Every camera's stored activity has been read.
  bool activity_read() const { return activity_read_; }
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
  // A camera's activity came in (from its files) or was given.
  void activity_changed();

 private:
  void _tick();
  void _request();
  // Shows the playhead's position and state; false when the position is the one shown.
  bool _show_position();
  // Lays the tiles out in the columns that show them largest in the room there is.
  void _arrange();
  void _show_marks();
  // The calendar's days: those with footage in bold, shaded by how much activity they hold.
  void _mark_calendar_days();
  // Called on the GUI thread, through the event loop, as the activity of cameras comes in.
  Q_INVOKABLE void _activity_read();
  // The scores around the view, once the timeline moved: read in the background when the
  // summary is not enough there, let go when it is.
  void _want_fine();
  void _read_fine();
  Q_INVOKABLE void _fine_read();

  struct CameraActivity {
    int cam = 0;
    std::vector<ActivitySample> coarse;  // the scores summed up (coarse_peaks)
    std::vector<ActivityInterval> intervals;
    std::vector<NoSignal> no_signal;
    // Frames the camera dropped in the session, as its files' timing counts them; none when
    // none of its files has timing (recorded before it was kept).
    std::optional<std::uint64_t> dropped;
    bool more = false;  // of files added to what was read before
  };
  // Camera `cam`'s scores from `window`'s start to its end; camera -1: all are in.
  struct FineScores {
    int cam = 0;
    std::pair<std::int64_t, std::int64_t> window;
    std::vector<ActivitySample> samples;
  };
  // Reads the stored activity of `files` (those not read yet) on the reader's thread.
  void _read_activity(std::vector<RecordingFile> files, bool more);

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
  QHBoxLayout* controls_ = nullptr;
  QDateTimeEdit* edit_moment_;  // go to a moment
  QLineEdit* edit_goto_;        // a moment typed
  QLabel* label_goto_;          // why what was typed is no moment
  QCheckBox* check_activity_only_;
  QTimer* timer_;

  Playhead playhead_;
  std::int64_t shown_ms_ = -1;      // the position the timeline and the time label show
  std::vector<QSize> asked_sizes_;  // per tile, the picture size last asked for
  int enlarged_ = -1;
  int columns_ = 0;
  QWidget* grid_area_;
  MarkedRange marks_;
  std::vector<ActivityInterval> activity_;  // every camera's, for the jumps
  bool activity_read_ = false;

  // The activity reader's thread touches nothing of the player but activity_inbox_ (under the
  // inbox's lock); the player joins it when it closes, before the inbox goes.
  GuiInbox<CameraActivity> activity_inbox_{this, "_activity_read"};
  std::unique_ptr<BackgroundTask<bool>> activity_reader_;
  ActivityReader read_;
  std::set<std::string> activity_paths_;            // the files whose activity was asked for
  bool activity_wanted_ = false;                    // files came while the reader was busy
  std::map<int, std::vector<NoSignal>> no_signal_;  // every camera's, as read

  // The fine scores' reader, as the activity's: it touches nothing but fine_inbox_ and the
  // stale flag it was given (an atomic, set by the GUI thread once its window is no longer
  // wanted); joined before the inbox goes. Only one runs at a time: a window wanted while
  // one is read waits for it (fine_pending_), so that the GUI thread never joins a reader
  // still at work.
  GuiInbox<FineScores> fine_inbox_{this, "_fine_read"};
  std::unique_ptr<BackgroundTask<bool>> fine_reader_;
  std::shared_ptr<std::atomic<bool>> fine_stale_;
  std::optional<std::pair<std::int64_t, std::int64_t>> fine_window_;  // asked for or held
  bool fine_busy_ = false;
  bool fine_pending_ = false;
  std::set<int> given_;                   // cameras whose activity was given whole (set_activity)
  std::map<int, std::uint64_t> dropped_;  // every camera's, by its files' timing
};

}  // namespace orvanta
