#pragma once
// Plays one recorded session: every camera side by side in two columns, in step on one
// timeline of wall-clock time. Each camera has a decoder thread of its own; the window's
// timer only reads the playhead (review/playhead.h), asks the decoders for that moment and
// shows what they have ready, so it never waits for a disk or a decoder.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "platform/clock.h"
#include "review/camera_decoder.h"
#include "review/playhead.h"
#include "review/sessions.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace orvanta {

class ReviewTile;

class SessionPlayer : public QWidget {
  Q_OBJECT

 public:
  // Recorded frames a second: one step of the arrow keys.
  static constexpr int FRAMES_PER_SECOND = Playhead::FRAMES_PER_SECOND;
  static constexpr int TICK_MS = 20;

  // `captions`: the caption of each camera index; "Cam N" where none is given. `clock`
  // moves the playhead.
  SessionPlayer(Session session, const std::map<int, QString>& captions, QWidget* parent = nullptr,
                std::shared_ptr<const Clock> clock = system_clock());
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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 signals:
  void back_requested();

 private:
  void _tick();
  void _request();
  // Shows the playhead's position and state; false when the position is the one shown.
  bool _show_position();
  // Lays the tiles out in the columns that show them largest in the room there is.
  void _arrange();

  Session session_;
  std::vector<std::unique_ptr<CameraDecoder>> decoders_;
  std::vector<ReviewTile*> tiles_;
  QGridLayout* grid_;
  QPushButton* btn_back_;
  QPushButton* btn_play_;
  QPushButton* btn_step_back_;
  QPushButton* btn_step_forward_;
  QSlider* slider_time_;
  QLabel* label_time_;
  QComboBox* combo_speed_;
  QTimer* timer_;

  Playhead playhead_;
  std::int64_t shown_ms_ = -1;      // the position the slider and the time label show
  std::vector<QSize> asked_sizes_;  // per tile, the picture size last asked for
  int enlarged_ = -1;
  int columns_ = 0;
  QWidget* grid_area_;
};

}  // namespace orvanta
