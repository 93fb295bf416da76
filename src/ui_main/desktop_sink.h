// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// The desktop destination ("desktop_events", the window only): a notification through the
// desktop's notification service (org.freedesktop.Notifications on the session bus) for each
// notice of a kind the user ticked, with its snapshot as the notification's picture.
//
// Threads: send() on the hub's thread hands the notice to the sink's own thread (the GUI
// thread, where it was made) and returns; there the call goes out without waiting, and its
// answer comes back later on the same thread. A failure goes to the log once, until the
// service answers again. test() waits for the service, at most its timeout: it is for
// --events-test and tests, never the GUI thread.
// Without D-Bus (Windows, a build without QtDBus) the sink says it is not available.

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "notify/notice.h"

namespace orvanta {

// The service's words, as the fake in the tests sees them too.
struct DesktopMessage {
  QString summary;  // the camera's caption (or "Camera 2") and the station, or the station
  QString body;     // the notice's text, and how many were held back
  QString image;    // "file:///…/snapshot.jpg", or "" without one ("image-path")
  bool urgent = false;
};
DesktopMessage desktop_message(const Notice& notice);

class DesktopSink final : public QObject, public NoticeSink {
  Q_OBJECT

 public:
  using Log = std::function<void(const std::string&)>;
  // `kinds`: the notices' events shown ("camera_lost", ...); `bus_address`: the bus to talk
  // on, "" for the session's.
  DesktopSink(std::vector<std::string> kinds, Log log, QString bus_address = {});
  ~DesktopSink() override;

  std::string name() const override { return "desktop"; }
  void send(const Notice& notice) override;
  // "answered: {server} {version}", or "no notification service".
  TestAnswer test(const Notice& notice, int timeout_ms) override;

 private:
  void _notify(const DesktopMessage& message);
  void _answered(const QString& error);

  const std::vector<std::string> kinds_;
  const Log log_;
  const QString bus_name_;  // the connection's name, "" for the session bus
  bool failing_ = false;    // the last call failed and that was said; the sink's thread
};

}  // namespace orvanta
