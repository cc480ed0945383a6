#pragma once
// CMemDC: an off-screen image for one paint. Drawing goes into the image in
// the target's coordinates; the destructor copies the painted area to the
// target in one step, so the screen never shows a half-drawn control.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <optional>

namespace quorvan {

class CMemDC {
 public:
  // `target` is the painter open on the widget; `area` is the part of it
  // being painted (the event's rectangle), in the target's coordinates.
  CMemDC(QPainter& target, const QRect& area);
  ~CMemDC();
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  // Where to draw: the image, or the target itself when it is a printer.
  QPainter& Painter();
  bool OffScreen() const { return offscreen_; }

 private:
  QPainter& target_;
  QRect area_;
  bool offscreen_;
  QImage image_;
  std::optional<QPainter> painter_;
};

}  // namespace quorvan
