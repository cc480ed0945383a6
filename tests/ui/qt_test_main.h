#pragma once
// main() for the GUI tests: a QApplication on the offscreen platform (unless
// one is chosen), then GoogleTest. Include it in exactly one file per test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <ostream>

namespace quorvan::testing {

// Runs the event loop until `done` holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& done, int deadline_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > deadline_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);  // poll interval, not a wait for the condition
  }
  return true;
}

}  // namespace quorvan::testing

// Failure messages show texts, not their UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
