/*
 * Buffers one paint in an off-screen RGB32 image sized for the device pixel ratio, and the
 * destructor copies it onto the target. Printer targets and empty areas are drawn on directly.
 */
#include "ui/memdc.h"

#include <QPaintDevice>

namespace quorvan {

CMemDC::CMemDC(QPainter& target, const QRect& area)
    : target_(target), area_(area), offscreen_(target.device()->devType() != QInternal::Printer) {
  if (!offscreen_ || area_.isEmpty()) return;
  const qreal ratio = target.device()->devicePixelRatioF();
  image_ = QImage(area_.size() * ratio, QImage::Format_RGB32);
  image_.setDevicePixelRatio(ratio);
  painter_.emplace(&image_);
  // Shifts drawing so the area's corner lands at the image's origin.
  painter_->translate(-area_.topLeft());
}

CMemDC::~CMemDC() {
  if (!painter_) return;
  painter_->end();
  painter_.reset();
  target_.drawImage(area_.topLeft(), image_);
}

QPainter& CMemDC::Painter() { return painter_ ? *painter_ : target_; }

}  // namespace quorvan
