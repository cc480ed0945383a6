// The hand-over from other threads to the GUI thread: drawing that is
// batched, blocking calls that get the GUI thread's answer, and the release
// that lets the GUI thread wait for a worker without a deadlock.

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ui/gui_thread_bridge.h"
#include "ui/qt_test_main.h"

namespace quorvan {
namespace {

using testing::WaitFor;

// Waits with no event served, as a GUI thread busy closing the port does.
bool WaitWithoutEvents(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Many drawing calls from a worker land on the GUI thread, in order, in far
// fewer batches than calls; the worker never waited for the GUI thread.
TEST(GuiThreadBridge, DrawingFromAWorkerIsBatchedInOrder) {
  CGuiThreadBridge bridge;
  std::vector<int> drawn;
  std::vector<QThread*> threads;
  int batches = 0;
  int last_batch_size = 0;
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      bridge.Post([&, i] {
        drawn.push_back(i);
        threads.push_back(QThread::currentThread());
      });
    }
    posted = true;
  });
  // The worker finishes with no event served: nothing it posted waits on us.
  ASSERT_TRUE(WaitWithoutEvents([&] { return posted.load(); }));
  worker.join();
  EXPECT_TRUE(drawn.empty());

  size_t seen = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (drawn.size() != seen) {
      ++batches;
      last_batch_size = static_cast<int>(drawn.size() - seen);
      seen = drawn.size();
    }
    return drawn.size() == 2000;
  }));
  EXPECT_LE(batches, 2) << "one batch for what was queued at once";
  EXPECT_GT(last_batch_size, 1);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(drawn[static_cast<size_t>(i)], i);
  for (QThread* thread : threads) ASSERT_EQ(thread, bridge.thread());
  EXPECT_EQ(bridge.WaitingCalls(), 0u);
}

// A blocking call returns the GUI thread's answer, after the drawing posted
// before it has happened.
TEST(GuiThreadBridge, BlockingCallReturnsTheGuiThreadsAnswerAfterEarlierDrawing) {
  CGuiThreadBridge bridge;
  std::vector<int> drawn;
  QThread* answered_on = nullptr;
  std::atomic<bool> returned{false};
  size_t drawn_before_answer = 0;
  int answer = 0;
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) bridge.Post([&, i] { drawn.push_back(i); });
    bridge.Call([&] {
      answered_on = QThread::currentThread();
      drawn_before_answer = drawn.size();
      answer = 42;
    });
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(answered_on, bridge.thread());
  EXPECT_EQ(drawn_before_answer, 5u);
  EXPECT_EQ(bridge.WaitingCalls(), 0u);
}

// The GUI thread is about to wait for a thread that waits for it (the
// monitor handing over a text while the port closes): releasing it ends both
// waits promptly; the released work never runs, and later calls are dropped
// without waiting.
TEST(GuiThreadBridge, StopServingReleasesAWaitingCallerPromptly) {
  CGuiThreadBridge bridge;
  std::atomic<bool> returned{false};
  bool ran = false;
  std::thread monitor([&] {
    bridge.Call([&] { ran = true; });
    returned = true;
  });
  ASSERT_TRUE(WaitWithoutEvents([&] { return bridge.WaitingCalls() == 1; }));
  EXPECT_FALSE(returned.load());
  const auto released_at = std::chrono::steady_clock::now();
  bridge.StopServing();
  ASSERT_TRUE(WaitWithoutEvents([&] { return returned.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - released_at, std::chrono::seconds(1));
  monitor.join();
  EXPECT_EQ(bridge.WaitingCalls(), 0u);

  QApplication::processEvents();  // the queued call finds itself released
  EXPECT_FALSE(ran);
  bool late_ran = false;
  std::thread late([&] {
    bridge.Call([&] { late_ran = true; });
    bridge.Post([&] { late_ran = true; });
  });
  late.join();  // neither waits for the GUI thread
  QApplication::processEvents();
  EXPECT_FALSE(late_ran);
}

// Calls made on the GUI thread itself run at once, even from inside a call
// being carried out: no deadlock, no reordering behind the queue.
TEST(GuiThreadBridge, CallsFromTheGuiThreadRunAtOnce) {
  CGuiThreadBridge bridge;
  std::vector<std::string> order;
  bridge.Post([&] { order.push_back("post"); });
  bridge.Call([&] {
    order.push_back("call");
    bridge.Call([&] { order.push_back("nested"); });
  });
  EXPECT_EQ(order, (std::vector<std::string>{"post", "call", "nested"}));

  // A worker's blocking call whose work calls the bridge again, on the GUI
  // thread: still no deadlock.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    bridge.Call([&] { bridge.Post([&] { order.push_back("inner post"); }); });
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(order.back(), "inner post");
}

}  // namespace
}  // namespace quorvan
