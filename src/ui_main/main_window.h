#pragma once
// The main window: header with the program's name and a status text, the two-column grid of
// camera tiles, and the Start Recording / Refresh Cameras / Settings row. It owns the tiles,
// the settings record and the recording configuration for the whole run.

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "camera_manager/capture.h"
#include "recorder/clock.h"
#include "settings_manager/settings_manager.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;

namespace orvanta {

class CameraWidget;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(CaptureFactory factory, std::shared_ptr<const Clock> clock = system_clock(),
                      QWidget* parent = nullptr);
  ~MainWindow() override;

  // Releases every tile, scans devices 0-7 and lays out a tile for each one that opens.
  void detect_and_build();
  QString get_label(int slot_idx, int cam_index) const;
  void refresh_cameras();
  // The record button: starts or stops recording on every tile.
  void on_record_toggle(bool checked);
  // The Settings button: edits, saves and applies the four values.
  void open_settings();

  Settings settings;
  std::vector<std::string> camera_labels;
  std::string save_path = "recordings";
  int chunk_minutes = RECORD_CHUNK_MINUTES;
  int max_minutes = RECORD_MAX_MINUTES;

  QLabel* status_label;
  QFrame* grid_frame;
  QGridLayout* grid;
  QPushButton* btn_record;
  QPushButton* btn_refresh;
  QPushButton* btn_settings;
  // Tiles that opened, in the order found; children of the window.
  std::vector<CameraWidget*> camera_widgets;

 private:
  RecordingConfig config() const;
  void release_tiles();
  // While the record button is down: what the header says about the tiles' recordings.
  QString _recording_summary() const;
  // Puts a changed summary in the header (the build's own text stays until it changes).
  void _update_record_status();

  QString shown_summary_;

  CaptureFactory factory_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace orvanta
