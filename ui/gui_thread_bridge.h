#pragma once
// CGuiThreadBridge: how other threads (the serial monitor, the update job's
// workers) reach the widgets of the thread the bridge lives on, the GUI
// thread. Calls are carried out on the GUI thread in the order they were
// made. Called on the GUI thread itself, a call is carried out at once.
//
// Post(): for a call that only draws. It returns at once, so a worker never
// waits for the window; the GUI thread carries such calls out in batches, at
// most every kDrawingBatchMs.
// Call(): a blocking hand-over, for a call whose effect the caller must wait
// for (a modal window, which keeps the caller until it is closed; a received
// text). It first lets the drawing posted before it happen.
//
// The GUI thread never waits on a worker. Before it waits for a worker or the
// serial monitor to end, it calls StopServing(): every call still waiting
// returns at once, undone, and later ones are dropped. The destructor does
// it too.

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class QTimer;

namespace quorvan {

// Drawing calls of other threads are carried out together at most this often:
// a transfer reports every packet (some 700 a second over a fast line), and a
// screen shows no more than about 60 frames a second anyway.
inline constexpr std::chrono::milliseconds kDrawingBatchMs{16};

class CGuiThreadBridge : public QObject {
  Q_OBJECT
 public:
  // Lives on the thread that creates it: the GUI thread.
  explicit CGuiThreadBridge(QObject* parent = nullptr);
  ~CGuiThreadBridge() override;

  // Any thread. `work` owns what it uses (it may run after the caller has
  // returned, or never, once serving has stopped).
  template <typename F>
  void Post(F work);
  // Any thread. Returns when `work` has run on the GUI thread, or at once
  // when the GUI thread has stopped serving (then `work` never runs). `work`
  // may use the caller's arguments: a released call's work never starts, and
  // the GUI thread releases calls only between events, when no work of
  // theirs is running, or from inside a modal window's loop, after the
  // window has taken its texts.
  template <typename F>
  void Call(F work);

  // GUI thread. Releases every call that waits for the GUI thread and drops
  // the calls that come later.
  void StopServing();
  // Calls of other threads posted with Call() and not yet done or released.
  size_t WaitingCalls() const;
  // GUI thread: carries out the drawing calls waiting, now.
  void DrainDrawing();

 private:
  struct HandOver {
    bool done = false;      // the GUI thread has carried it out
    bool released = false;  // the caller no longer waits; the work must not run
  };
  bool OnGuiThread() const { return QThread::currentThread() == thread(); }
  // Queues `work` for the next batch; false once serving has stopped.
  bool Enqueue(std::function<void()> work);
  // Hands `run` to the GUI thread and waits until it has run or is released.
  void HandOverAndWait(std::function<void()> run);
  void ScheduleDrain();  // GUI thread: drain now or when the batch is due

  mutable std::mutex mutex_;  // guards the four fields below
  std::condition_variable changed_;
  std::set<std::shared_ptr<HandOver>> waiting_;
  bool serving_ = true;
  std::vector<std::function<void()>> drawing_;  // drawing calls not yet carried out
  bool drain_posted_ = false;                   // a ScheduleDrain() is on its way
  QTimer* drain_timer_ = nullptr;               // GUI thread only, as is the next
  QElapsedTimer since_drain_;
};

template <typename F>
void CGuiThreadBridge::Post(F work) {
  if (OnGuiThread()) {
    work();
    return;
  }
  Enqueue(std::function<void()>(std::move(work)));
}

template <typename F>
void CGuiThreadBridge::Call(F work) {
  if (OnGuiThread()) {
    work();
    return;
  }
  HandOverAndWait(std::function<void()>(std::move(work)));
}

}  // namespace quorvan
