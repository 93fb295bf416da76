// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop destination against a notification service of the test's own, on a session bus
// of the test's own: what arrives is what the desktop would show.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include "support/temp_dir.h"
#include "ui_main/desktop_sink.h"

namespace orvanta {
namespace {

// One Notify as the service received it.
struct Shown {
  QString app, summary, body;
  QVariantMap hints;
};

// A notification service that keeps what it was asked to show.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<Shown> shown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
  }

 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({app, summary, body, hints});
    return static_cast<uint>(shown_.size());
  }
  QString GetServerInformation(QString& vendor, QString& version, QString& protocol) {
    vendor = "tests";
    version = "1.2";
    protocol = "1.2";
    return "FakeNotifications";
  }

 private:
  mutable std::mutex mutex_;  // guards shown_: the service's thread writes, the test reads
  std::vector<Shown> shown_;
};

// A bus of the test's own: a dbus-daemon that activates no services, ended by its pid as the
// test ends.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir) {
    const QString config = QString::fromStdString((dir / "bus.conf").string());
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(10000)) return;
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.kill();  // the daemon this bus started, by its own pid
    daemon_.waitForFinished(10000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

// The fake service on a thread and a connection of its own, so that a call that waits for it
// (DesktopSink::test) from the test's thread is answered.
class ServiceOnBus {
 public:
  explicit ServiceOnBus(const QString& address) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, "fake-notifications");
    service_.moveToThread(&thread_);
    thread_.start();
    registered_ = bus.registerObject("/org/freedesktop/Notifications", &service_,
                                     QDBusConnection::ExportAllSlots) &&
                  bus.registerService("org.freedesktop.Notifications");
  }
  ~ServiceOnBus() {
    QDBusConnection::disconnectFromBus("fake-notifications");
    thread_.quit();
    thread_.wait();
  }
  bool registered() const { return registered_; }
  std::vector<Shown> shown() const { return service_.shown(); }

 private:
  FakeNotifications service_;
  QThread thread_;
  bool registered_ = false;
};

class DesktopSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.address().startsWith("unix:")) GTEST_SKIP() << "dbus-daemon did not start";
  }
  test::TempDir dir;
  PrivateBus bus{dir.path()};
  std::vector<std::string> said;
  DesktopSink::Log log = [this](const std::string& line) { said.push_back(line); };
};

Notice camera_notice(const std::string& event, const std::string& text) {
  Notice notice;
  notice.event = event;
  notice.station = "garage";
  notice.camera = 2;
  notice.caption = "Front door";
  notice.text = text;
  return notice;
}

TEST_F(DesktopSinkTest, ShowsTheTickedKindsWithTheirSnapshot) {
  ServiceOnBus service(bus.address());
  ASSERT_TRUE(service.registered());
  DesktopSink sink({"camera_lost", "activity_start"}, log, bus.address());

  Notice lost = camera_notice("camera_lost", "Camera unplugged");
  lost.held_back = 2;
  Notice end = camera_notice("activity_end", "Activity ended");  // not ticked
  Notice moved = camera_notice("activity_start", "Activity");
  moved.caption.clear();
  moved.snapshot = (dir.path() / "events" / "shot 1.jpg").string();
  Notice station;
  station.event = "camera_lost";  // a kind ticked, without a camera
  station.station = "garage";
  station.text = "Something";
  // From another thread, as the hub sends.
  std::thread hub([&] {
    for (const Notice* notice : {&lost, &end, &moved, &station}) sink.send(*notice);
  });
  hub.join();
  QTRY_COMPARE_WITH_TIMEOUT(service.shown().size(), std::size_t{3}, 10000);

  const std::vector<Shown> shown = service.shown();
  EXPECT_EQ(shown[0].app, "Orvanta");
  EXPECT_EQ(shown[0].summary, QString::fromUtf8("Front door \u00B7 garage"));
  EXPECT_EQ(shown[0].body, "Camera unplugged (2 more held back)");
  EXPECT_FALSE(shown[0].hints.contains("image-path"));
  EXPECT_EQ(shown[0].hints.value("urgency").toInt(), 2);
  EXPECT_EQ(shown[1].summary, QString::fromUtf8("Camera 2 \u00B7 garage"));
  EXPECT_EQ(shown[1].body, "Activity");
  EXPECT_EQ(shown[1].hints.value("image-path").toString(),
            QUrl::fromLocalFile(QString::fromStdString(moved.snapshot)).toString());
  EXPECT_TRUE(shown[1].hints.value("image-path").toString().startsWith("file:///"));
  EXPECT_EQ(shown[1].hints.value("urgency").toInt(), 1);
  EXPECT_EQ(shown[2].summary, "garage");
  EXPECT_TRUE(said.empty()) << said.front();

  // The test notice goes whatever is ticked, and says who answered.
  Notice probe;
  probe.event = "test";
  probe.station = "garage";
  probe.text = "A test event";
  const TestAnswer answer = sink.test(probe, 10000);
  EXPECT_TRUE(answer.taken);
  EXPECT_EQ(answer.text, "answered: FakeNotifications 1.2");
  ASSERT_EQ(service.shown().size(), 4u);
  EXPECT_EQ(service.shown()[3].body, "A test event");
}

TEST_F(DesktopSinkTest, WithoutAServiceSaysSoOnceAndTestIsNotTaken) {
  DesktopSink sink({"camera_lost"}, log, bus.address());
  const TestAnswer answer = sink.test(camera_notice("test", "A test event"), 10000);
  EXPECT_FALSE(answer.taken);
  EXPECT_EQ(answer.text, "no notification service");

  sink.send(camera_notice("camera_lost", "Camera unplugged"));
  QTRY_COMPARE_WITH_TIMEOUT(said.size(), std::size_t{1}, 10000);
  EXPECT_EQ(said[0], "Events: desktop: no notification service");

  // Once the service is there, it shows again, and a failure later is said again.
  {
    ServiceOnBus service(bus.address());
    ASSERT_TRUE(service.registered());
    sink.send(camera_notice("camera_lost", "Camera unplugged"));
    QTRY_COMPARE_WITH_TIMEOUT(service.shown().size(), std::size_t{1}, 10000);
  }
  sink.send(camera_notice("camera_lost", "Camera unplugged"));
  QTRY_COMPARE_WITH_TIMEOUT(said.size(), std::size_t{2}, 10000);
}

}  // namespace
}  // namespace orvanta

#include "desktop_sink_test.moc"
