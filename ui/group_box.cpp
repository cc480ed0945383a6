#include "ui/group_box.h"

#include <QPainter>
#include <QStyle>

namespace quorvan {

CGroupBox::CGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

int CGroupBox::FrameTop() const { return fontMetrics().height() / 2 - 1; }

QRect CGroupBox::TitleRect() const {
  if (title().isEmpty()) return {};
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, width(), height()),
                                                Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, title());
  return QRect(kGroupTitleIndentPx, 0, text.width(), fontMetrics().height());
}

void CGroupBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect frame(0, FrameTop(), width(), height() - FrameTop());
  // Etched: a light line just inside and below a dark one, so the dark line
  // looks cut into the window. The dark one goes last and stays unbroken.
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.adjusted(1, 1, -1, -1));
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(frame.adjusted(0, 0, -2, -2));

  const QRect title = TitleRect();
  if (title.isEmpty()) return;
  painter.fillRect(title.adjusted(-kGroupTitleGapPx, 0, kGroupTitleGapPx, 0), palette().brush(backgroundRole()));
  style()->drawItemText(&painter, title, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, palette(), isEnabled(),
                        this->title(), QPalette::WindowText);
}

}  // namespace quorvan
