// SPDX-License-Identifier: GPL-2.0-or-later
// Review's timeline as drawn and as the mouse drives it: the strips show each camera's
// footage and activity where they are, the wheel zooms around the pointer, a click asks for
// the moment under it and Shift+drag marks a range.
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "theme/theme.h"
#include "ui_review/timeline_view.h"

namespace orvanta::test {
namespace {

// 2026-12-15 10:00:00 UTC; a minute's session.
constexpr std::int64_t kStart = 1797328800000;
constexpr std::int64_t kS = 1000;
constexpr std::int64_t kEnd = kStart + 60 * kS;

// Camera 0 recorded throughout, moving from 10 s to 15 s; camera 1 without a file for 20 s,
// then recorded, then a file that cannot be read.
std::vector<TimelineView::Lane> lanes() {
  TimelineView::Lane cam0{0, "Door", {{kStart, kEnd, Footage::recorded}}, {}, {}};
  TimelineView::Lane cam1{1,
                          "Yard",
                          {{kStart, kStart + 20 * kS, Footage::none},
                           {kStart + 20 * kS, kStart + 40 * kS, Footage::recorded},
                           {kStart + 40 * kS, kEnd, Footage::unreadable}},
                          {},
                          {}};
  return {cam0, cam1};
}

std::vector<ActivitySample> moving_from_10_to_15_s() {
  std::vector<ActivitySample> samples;
  for (std::int64_t t = kStart; t < kEnd; t += 250) {
    const bool moving = t >= kStart + 10 * kS && t < kStart + 15 * kS;
    samples.push_back({t, moving ? 0.5f : 0.0f});
  }
  return samples;
}

class TimelineViewTest : public ::testing::Test {
 protected:
  TimelineViewTest() : view(kStart, kEnd, lanes()) {
    view.resize(700, view.sizeHint().height());
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  // The colours in a small block of strip `lane` around moment `t_ms`.
  std::set<QRgb> colours(const QImage& shot, int lane, std::int64_t t_ms) const {
    const QRect strip = view.lane_rect(lane);
    std::set<QRgb> found;
    for (int dx = -4; dx <= 4; ++dx) {
      for (int y = strip.top() + 1; y < strip.bottom(); ++y)
        found.insert(shot.pixel(view.x_of(t_ms) + dx, y) & 0xFFFFFF);
    }
    return found;
  }

  void wheel(int x, QPoint delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF at(x, view.lane_rect(0).center().y());
    QWheelEvent event(at, view.mapToGlobal(at.toPoint()), QPoint(), delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &event);
  }

  // The mouse moved with its left button held (QTest's mouseMove moves the cursor only).
  void drag_to(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                      modifiers);
    QApplication::sendEvent(&view, &event);
  }

  TimelineView view;
};

const QRgb kAccent = QColor(ACCENT).rgb() & 0xFFFFFF;
const QRgb kRecorded = QColor("#2A2A2A").rgb() & 0xFFFFFF;

TEST_F(TimelineViewTest, StripsShowActivityAndWhereACameraHasNoFile) {
  view.set_activity(0, moving_from_10_to_15_s(), {{0, kStart + 10 * kS, kStart + 15 * kS, 0.5f}});
  const QImage shot = view.grab().toImage();
  // Where camera 0 moved, its strip fills with the accent from the floor up; before and after,
  // a plain recorded strip.
  EXPECT_TRUE(colours(shot, 0, kStart + 12500).count(kAccent));
  const int floor = view.lane_rect(0).bottom() - 1;
  EXPECT_EQ(shot.pixel(view.x_of(kStart + 12500), floor) & 0xFFFFFF, kAccent);
  EXPECT_EQ(colours(shot, 0, kStart + 30 * kS), std::set<QRgb>{kRecorded});
  EXPECT_EQ(colours(shot, 0, kStart + 5 * kS), std::set<QRgb>{kRecorded});
  // Camera 1: hatched where it has no file, plain where it has one, hatched in red where its
  // file cannot be read; no activity anywhere.
  const std::set<QRgb> none = colours(shot, 1, kStart + 10 * kS);
  EXPECT_EQ(none.size(), 2u) << "a hatch is two colours";
  EXPECT_FALSE(none.count(kRecorded));
  EXPECT_EQ(colours(shot, 1, kStart + 30 * kS), std::set<QRgb>{kRecorded});
  const std::set<QRgb> unreadable = colours(shot, 1, kStart + 50 * kS);
  EXPECT_EQ(unreadable.size(), 2u);
  bool reddish = false;
  for (QRgb c : unreadable) reddish = reddish || qRed(c) > qGreen(c) + 40;
  EXPECT_TRUE(reddish);
  EXPECT_FALSE(colours(shot, 1, kStart + 12500).count(kAccent)) << "another camera's activity";

  // Zoomed in around the playhead at 12 s, to 9–24 s: the moving stretch begins and ends
  // where its times now stand, to the pixel.
  view.set_position(kStart + 12 * kS);
  view.zoom(4);
  ASSERT_EQ(view.scale().view_start(), kStart + 9 * kS);
  const QImage zoomed = view.grab().toImage();
  const auto at = [&](std::int64_t t, int dx) {
    return zoomed.pixel(view.x_of(t) + dx, floor) & 0xFFFFFF;
  };
  EXPECT_EQ(at(kStart + 10 * kS, -2), kRecorded);
  EXPECT_EQ(at(kStart + 10 * kS, 2), kAccent);
  EXPECT_EQ(at(kStart + 15 * kS, -2), kAccent);
  EXPECT_EQ(at(kStart + 15 * kS, 2), kRecorded);
}

TEST_F(TimelineViewTest, WheelZoomsAroundThePointerAndShiftWheelMovesAlong) {
  const std::int64_t at = kStart + 45 * kS;
  const int x = view.x_of(at);
  wheel(x, QPoint(0, 240));  // two notches in: twice as narrow
  EXPECT_EQ(view.scale().span(), 30 * kS);
  EXPECT_NEAR(static_cast<double>(view.scale().t_at(x - view.ruler_rect().left()) - at), 0,
              view.scale().ms_per_px());
  wheel(x, QPoint(0, 120 * 20));
  EXPECT_EQ(view.scale().span(), TimelineScale::MIN_SPAN_MS) << "a few seconds at most";
  const std::int64_t from = view.scale().view_start();
  wheel(x, QPoint(0, -120), Qt::ShiftModifier);  // towards the user: later
  EXPECT_EQ(view.scale().view_start(), from + 500);
  wheel(x, QPoint(120, 0));  // a sideways wheel: earlier
  EXPECT_EQ(view.scale().view_start(), from);
  wheel(x, QPoint(0, -120 * 30));
  EXPECT_FALSE(view.scale().zoomed()) << "zoomed out to the whole session";
}

TEST_F(TimelineViewTest, ClickAndDragAskForTheMomentShiftDragMarks) {
  QSignalSpy seeks(&view, &TimelineView::seek_requested);
  QSignalSpy marks(&view, &TimelineView::range_dragged);
  const QRect ruler = view.ruler_rect();
  const int y = view.lane_rect(1).center().y();
  const auto at = [&](double share) {
    return QPoint(ruler.left() + static_cast<int>(std::lround(share * ruler.width())), y);
  };
  const auto moment = [&](double share) {
    return static_cast<double>(kStart) + share * (kEnd - kStart);
  };
  const double px = view.scale().ms_per_px();

  QTest::mouseClick(&view, Qt::LeftButton, {}, at(0.25));
  ASSERT_EQ(seeks.size(), 1);
  EXPECT_NEAR(seeks[0][0].toLongLong(), moment(0.25), px);
  QTest::mousePress(&view, Qt::LeftButton, {}, at(0.5));
  drag_to(at(0.75));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, at(0.75));
  ASSERT_EQ(seeks.size(), 3);
  EXPECT_NEAR(seeks[2][0].toLongLong(), moment(0.75), px);
  // Dragged beyond the end: the end, not past it.
  QTest::mousePress(&view, Qt::LeftButton, {}, at(0.9));
  drag_to(QPoint(view.width() + 50, y));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(view.width() + 50, y));
  EXPECT_EQ(seeks.last()[0].toLongLong(), kEnd);
  EXPECT_TRUE(marks.isEmpty());

  const int before = seeks.size();
  QTest::mousePress(&view, Qt::LeftButton, Qt::ShiftModifier, at(0.6));
  drag_to(at(0.2), Qt::ShiftModifier);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::ShiftModifier, at(0.2));
  EXPECT_EQ(seeks.size(), before) << "marking does not move the playhead";
  ASSERT_GE(marks.size(), 2);
  EXPECT_EQ(marks[0][0], marks[0][1]) << "the press alone: a click, which clears";
  EXPECT_NEAR(marks.last()[0].toLongLong(), moment(0.6), px);
  EXPECT_NEAR(marks.last()[1].toLongLong(), moment(0.2), px);

  // Zoomed in to the first 10 s, a drag past the window's end goes on beyond it.
  view.zoom(6);
  QTest::mousePress(&view, Qt::LeftButton, {}, at(0.5));
  drag_to(QPoint(ruler.right() + 100, y));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(ruler.right() + 100, y));
  EXPECT_NEAR(seeks.last()[0].toLongLong(), kStart + 10 * kS + 100 * view.scale().ms_per_px(),
              2 * view.scale().ms_per_px());
}

// The tooltip says the time under the pointer (to the second in a window of a minute or more)
// and, over a strip, what that camera has then.
TEST_F(TimelineViewTest, TooltipSaysWhatIsUnderThePointer) {
  view.set_activity(0, moving_from_10_to_15_s(), {{0, kStart + 10 * kS, kStart + 15 * kS, 0.5f}});
  const auto tip = [&](int lane, std::int64_t t) {
    const QString text = view.tip_at(QPoint(view.x_of(t), view.lane_rect(lane).center().y()));
    return text.section('\n', 0, 0);
  };
  const auto time = [](std::int64_t t) {
    return QDateTime::fromMSecsSinceEpoch(t).toString("HH:mm:ss");
  };
  const QString dot = QString::fromUtf8(" \u00B7 ");
  EXPECT_EQ(tip(0, kStart + 12500), "Door" + dot + time(kStart + 12500) + dot + "Recorded, moving");
  EXPECT_EQ(tip(0, kStart + 30500), "Door" + dot + time(kStart + 30500) + dot + "Recorded");
  EXPECT_EQ(tip(1, kStart + 10500), "Yard" + dot + time(kStart + 10500) + dot + "No recording");
  EXPECT_EQ(tip(1, kStart + 50500), "Yard" + dot + time(kStart + 50500) + dot + "Cannot read");
  const QString ruler =
      view.tip_at(QPoint(view.x_of(kStart + 5500), view.ruler_rect().center().y()));
  EXPECT_EQ(ruler.section('\n', 0, 0), time(kStart + 5500));
  EXPECT_TRUE(ruler.contains("Shift+drag"));
}

// The playhead leaving the window takes the window with it.
TEST_F(TimelineViewTest, WindowFollowsThePlayhead) {
  view.zoom(6);
  ASSERT_EQ(view.scale().view_start(), kStart);
  view.set_position(kStart + 9 * kS);
  EXPECT_EQ(view.scale().view_start(), kStart);
  view.set_position(kStart + 10500);
  EXPECT_EQ(view.scale().view_start(), kStart + 9500);
  EXPECT_GE(view.x_of(view.position()), view.ruler_rect().left());
  EXPECT_LE(view.x_of(view.position()), view.ruler_rect().right() + 1);
  view.set_position(kStart + 2 * kS);
  EXPECT_EQ(view.scale().view_start(), kStart + 1 * kS);
}

}  // namespace
}  // namespace orvanta::test
