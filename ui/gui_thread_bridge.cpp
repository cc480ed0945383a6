#include "ui/gui_thread_bridge.h"

#include <QTimer>

namespace quorvan {

CGuiThreadBridge::CGuiThreadBridge(QObject* parent) : QObject(parent) {
  drain_timer_ = new QTimer(this);
  drain_timer_->setSingleShot(true);
  connect(drain_timer_, &QTimer::timeout, this, &CGuiThreadBridge::DrainDrawing);
  since_drain_.start();
}

CGuiThreadBridge::~CGuiThreadBridge() { StopServing(); }

bool CGuiThreadBridge::Enqueue(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!serving_) return false;
    drawing_.push_back(std::move(work));
    if (drain_posted_) return true;
    drain_posted_ = true;
  }
  QMetaObject::invokeMethod(this, &CGuiThreadBridge::ScheduleDrain, Qt::QueuedConnection);
  return true;
}

// A blocking queued call that the GUI thread can cancel: when it is about to
// wait for the calling thread itself, it releases the caller instead of
// serving it, and neither waits for the other.
void CGuiThreadBridge::HandOverAndWait(std::function<void()> run) {
  auto call = std::make_shared<HandOver>();
  {
    std::lock_guard lock(mutex_);
    if (!serving_) return;
    waiting_.insert(call);
  }
  QMetaObject::invokeMethod(
      this,
      [this, call, run = std::move(run)] {
        {
          std::lock_guard lock(mutex_);
          if (call->released) return;
        }
        DrainDrawing();  // what the caller drew before comes first
        run();
        std::lock_guard lock(mutex_);
        call->done = true;
        waiting_.erase(call);
        changed_.notify_all();
      },
      Qt::QueuedConnection);
  // Unbounded on purpose: a modal window holds its caller until the user
  // closes it. StopServing() ends the wait when the GUI thread needs the
  // caller to finish.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return call->done || call->released; });
}

void CGuiThreadBridge::ScheduleDrain() {
  const qint64 wait_ms = kDrawingBatchMs.count() - since_drain_.elapsed();
  if (wait_ms <= 0) {
    DrainDrawing();
  } else if (!drain_timer_->isActive()) {
    drain_timer_->start(static_cast<int>(wait_ms));
  }
}

void CGuiThreadBridge::DrainDrawing() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(drawing_);
    drain_posted_ = false;
  }
  if (batch.empty()) return;
  for (const std::function<void()>& work : batch) work();
  since_drain_.restart();
}

void CGuiThreadBridge::StopServing() {
  std::lock_guard lock(mutex_);
  serving_ = false;
  drawing_.clear();
  for (const std::shared_ptr<HandOver>& call : waiting_) call->released = true;
  waiting_.clear();
  changed_.notify_all();
}

size_t CGuiThreadBridge::WaitingCalls() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace quorvan
