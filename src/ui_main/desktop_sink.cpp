// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui_main/desktop_sink.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <QMetaObject>
#include <QUrl>

#ifdef ORVANTA_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

namespace orvanta {

namespace {

// Turns notices into desktop notifications over D-Bus. send drops the kinds not asked for, makes a
// DesktopMessage and queues it to the sink's thread; there _notify starts the call and _answered
// takes the result, so failing_ stays on one thread and needs no lock. test shares desktop_message
// and notify_call but blocks for the replies and hands the outcome to its caller, leaving failing_
// alone. Without ORVANTA_HAVE_DBUS both paths end in a fixed error, and these constants go unused.
[[maybe_unused]] constexpr const char* SERVICE = "org.freedesktop.Notifications";
[[maybe_unused]] constexpr const char* PATH = "/org/freedesktop/Notifications";
[[maybe_unused]] constexpr const char* INTERFACE = "org.freedesktop.Notifications";
// For _notify alone: a service that stays silent this long ends the call with an error, so its
// watcher still finishes.
[[maybe_unused]] constexpr int CALL_TIMEOUT_MS = 10000;
// Names the private connections of sinks given a bus of their own.
std::atomic<int> connections{0};

// What the user must hear of at once, not among the rest of the day's notifications.
bool is_urgent(const std::string& event) {
  return event == "camera_lost" || event == "recording_failed" || event == "disk_margin";
}

#ifdef ORVANTA_HAVE_DBUS
// A name only looks up the connection the constructor opened; an unknown or failed one comes back
// unconnected, so callers test isConnected first.
QDBusConnection bus_of(const QString& name) {
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The argument types are part of the call: the service expects an unsigned replaces_id, hence 0u,
// and 0 replaces no earlier notification. The timeout of -1 leaves the duration to the service.
QDBusMessage notify_call(const DesktopMessage& message) {
  QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", QString("orvanta"));
  // The hint is specified as a byte, so a plain int would go out as the wrong type; 2 is critical,
  // 1 is normal.
  hints.insert("urgency", QVariant::fromValue<uchar>(message.urgent ? 2 : 1));
  if (!message.image.isEmpty()) hints.insert("image-path", message.image);
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout
  call << QString("Orvanta") << 0u << QString("camera-video") << message.summary << message.body
       << QStringList() << hints << -1;
  return call;
}

// "no notification service" for the errors that say nobody is there to take the call.
QString error_words(const QDBusError& error) {
  if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::NoServer ||
      error.type() == QDBusError::Disconnected)
    return "no notification service";
  // _answered reads an empty text as success, so an error without a message gives its name.
  return error.message().isEmpty() ? error.name() : error.message();
}
#endif

}  // namespace

// With caption "Door", station "Yard", text "Motion" and 3 held back, the summary is "Door · Yard"
// and the body "Motion (3 more held back)".
DesktopMessage desktop_message(const Notice& notice) {
  DesktopMessage message;
  const QString station = QString::fromStdString(notice.station);
  if (notice.camera) {
    const QString camera = notice.caption.empty() ? QString("Camera %1").arg(*notice.camera)
                                                  : QString::fromStdString(notice.caption);
    message.summary = station.isEmpty() ? camera : camera + " \u00B7 " + station;
  } else {
    message.summary = station.isEmpty() ? QString("Orvanta") : station;
  }
  message.body = QString::fromStdString(notice.text);
  if (notice.held_back > 0) message.body += QString(" (%1 more held back)").arg(notice.held_back);
  if (!notice.snapshot.empty())
    message.image = QUrl::fromLocalFile(QString::fromStdString(notice.snapshot)).toString();
  message.urgent = is_urgent(notice.event);
  return message;
}

DesktopSink::DesktopSink(std::vector<std::string> kinds, Log log, QString bus_address)
    : kinds_(std::move(kinds)),
      log_(std::move(log)),
      bus_name_(bus_address.isEmpty() ? QString()
                                      : QString("orvanta-desktop-%1").arg(connections++)) {
#ifdef ORVANTA_HAVE_DBUS
  // Qt keeps the connection under its name, so nothing is stored here; a failure to connect shows
  // up later, when the bus is used.
  if (!bus_address.isEmpty()) QDBusConnection::connectToBus(bus_address, bus_name_);
#else
  Q_UNUSED(bus_address);
#endif
}

DesktopSink::~DesktopSink() {
#ifdef ORVANTA_HAVE_DBUS
  if (!bus_name_.isEmpty()) QDBusConnection::disconnectFromBus(bus_name_);
#endif
}

void DesktopSink::send(const Notice& notice) {
  if (std::find(kinds_.begin(), kinds_.end(), notice.event) == kinds_.end()) return;
  // The call and its answer belong to the sink's thread; a sink already gone drops it.
  QMetaObject::invokeMethod(
      this, [this, message = desktop_message(notice)] { _notify(message); }, Qt::QueuedConnection);
}

void DesktopSink::_notify(const DesktopMessage& message) {
#ifdef ORVANTA_HAVE_DBUS
  const QDBusConnection bus = bus_of(bus_name_);
  if (!bus.isConnected()) {
    _answered("no session bus");
    return;
  }
  // As the sink's child the watcher goes with it, so no answer reaches a sink that is gone.
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(notify_call(message), CALL_TIMEOUT_MS), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<uint> reply = *done;
    _answered(reply.isError() ? error_words(reply.error()) : QString());
    done->deleteLater();
  });
#else
  Q_UNUSED(message);
  _answered("not available on this system");
#endif
}

// An empty error means success and lets the next failure be logged again: success, failure,
// failure, success, failure logs two lines.
void DesktopSink::_answered(const QString& error) {
  if (error.isEmpty()) {
    failing_ = false;
    return;
  }
  // Once per stretch of failures: every notice would say the same again.
  if (failing_) return;
  failing_ = true;
  if (log_) log_("Events: desktop: " + error.toStdString());
}

TestAnswer DesktopSink::test(const Notice& notice, int timeout_ms) {
#ifdef ORVANTA_HAVE_DBUS
  const QDBusConnection bus = bus_of(bus_name_);
  if (!bus.isConnected()) return {false, "no notification service (no session bus)"};
  QDBusMessage info =
      QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, "GetServerInformation");
  const QDBusMessage server = bus.call(info, QDBus::Block, timeout_ms);
  if (server.type() == QDBusMessage::ErrorMessage)
    return {false, error_words(QDBusError(server)).toStdString()};
  const QDBusMessage shown =
      bus.call(notify_call(desktop_message(notice)), QDBus::Block, timeout_ms);
  if (shown.type() == QDBusMessage::ErrorMessage)
    return {false, error_words(QDBusError(shown)).toStdString()};
  // The reply holds name, vendor, version and specification version: "notes", "x", "1.4", "1.2"
  // gives "answered: notes 1.4". Missing words are left out.
  const QList<QVariant> words = server.arguments();
  QString who = words.value(0).toString();
  if (words.size() > 2) who += " " + words.value(2).toString();
  return {true, ("answered: " + who.trimmed()).toStdString()};
#else
  Q_UNUSED(notice);
  Q_UNUSED(timeout_ms);
  return {false, "not available on this system"};
#endif
}

}  // namespace orvanta
