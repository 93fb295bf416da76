// SPDX-License-Identifier: GPL-2.0-or-later
// Values posted from a worker's thread reach the window's thread through its event loop, in
// order, and only what was not dropped.

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "support/fake_capture.h"
#include "ui_common/gui_inbox.h"

namespace orvanta::test {
namespace {

class Receiver : public QObject {
  Q_OBJECT

 public:
  explicit Receiver(int* calls) : calls_(calls) {}
  GuiInbox<int> inbox{this, "_take"};
  std::vector<int> taken;
  QThread* taken_on = nullptr;

 private:
  Q_INVOKABLE void _take() {
    ++*calls_;
    taken_on = QThread::currentThread();
    for (int value : inbox.take()) taken.push_back(value);
  }
  int* const calls_;
};

// Runs the event loop until `calls` reaches `n`; false when it does not.
bool called(const int& calls, int n) {
  return eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return calls >= n;
  });
}

TEST(GuiInbox, ValuesFromAnotherThreadArriveInOrderOnTheReceiversThread) {
  int calls = 0;
  Receiver receiver(&calls);
  std::thread worker([&] {
    for (int value = 1; value <= 3; ++value) receiver.inbox.post(value);
  });
  worker.join();
  EXPECT_EQ(calls, 0) << "taken before the event loop ran";
  ASSERT_TRUE(called(calls, 3));
  EXPECT_EQ(receiver.taken, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(receiver.taken_on, QThread::currentThread());
}

TEST(GuiInbox, ClearedValuesAreNeverTaken) {
  int calls = 0;
  Receiver receiver(&calls);
  receiver.inbox.post(1);
  receiver.inbox.clear();
  receiver.inbox.post(2);
  ASSERT_TRUE(called(calls, 2));
  EXPECT_EQ(receiver.taken, std::vector<int>{2});
}

TEST(GuiInbox, ReceiverGoneBeforeTheEventLoopRunsIsNotCalled) {
  int calls = 0;
  auto receiver = std::make_unique<Receiver>(&calls);
  std::thread worker([&] { receiver->inbox.post(1); });
  worker.join();
  receiver.reset();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace orvanta::test

#include "gui_inbox_test.moc"
