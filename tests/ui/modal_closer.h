#pragma once
// Closes every modal window as soon as it is up and notes what it was: the
// warnings of the opening sequence and the job's notice run their own modal
// loops, from which only a timer gets the test's control back.

#include <QApplication>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <set>
#include <vector>

namespace quorvan::testing {

class ModalCloser {
 public:
  struct Seen {
    QString class_name, object_name, title;
  };
  // Windows named in `leave` (by object name) stay up for the test to watch.
  explicit ModalCloser(std::set<QString> leave = {}) : leave_(std::move(leave)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<QDialog*>(modal);
      if (dialog == nullptr || !dialog->isVisible() || leave_.contains(dialog->objectName())) return;
      seen_.push_back({dialog->metaObject()->className(), dialog->objectName(), dialog->windowTitle()});
      dialog->accept();
    });
    timer_.start(5);
  }
  const std::vector<Seen>& seen() const { return seen_; }
  QStringList Names() const {
    QStringList names;
    for (const Seen& s : seen_) names << (s.object_name.isEmpty() ? s.class_name : s.object_name);
    return names;
  }

 private:
  std::set<QString> leave_;
  QTimer timer_;
  std::vector<Seen> seen_;
};

}  // namespace quorvan::testing
