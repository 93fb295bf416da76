// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// Hands values from a worker's thread to a window's: post() keeps the value under the inbox's
// own lock and asks the event loop to call one of the window's invokable methods, which takes
// what has come. The call is made by name, not with a functor: only the call crosses threads
// inside the toolkit, and the values cross under our lock, where a race checker sees them.

#include <mutex>
#include <utility>
#include <vector>

#include <QMetaObject>
#include <QObject>

namespace orvanta {

template <typename T>
class GuiInbox {
 public:
  // `method`: the name of an invokable method of `receiver` without arguments (Q_INVOKABLE)
  // that calls take(). The inbox lives no longer than the receiver (it is a member), and the
  // threads that post to it end before it does.
  GuiInbox(QObject* receiver, const char* method) : receiver_(receiver), method_(method) {}
  GuiInbox(const GuiInbox&) = delete;
  GuiInbox& operator=(const GuiInbox&) = delete;

  // Any thread.
  void post(T value) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      values_.push_back(std::move(value));
    }
    QMetaObject::invokeMethod(receiver_, method_, Qt::QueuedConnection);
  }
  // What has come since the last take, oldest first. The receiver's thread.
  std::vector<T> take() {
    std::vector<T> taken;
    std::lock_guard<std::mutex> hold(mutex_);
    taken.swap(values_);
    return taken;
  }
  // Drops what has not been taken (the result of work older than the work starting now).
  void clear() { take(); }

 private:
  QObject* const receiver_;
  const char* const method_;
  // mutex_ guards values_; it is taken alone, and never while calling out.
  std::mutex mutex_;
  std::vector<T> values_;
};

}  // namespace orvanta
