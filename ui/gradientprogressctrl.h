#pragma once
// CGradientProgressCtrl: the progress bar of the main window (control 1014).
// It paints its whole client area itself, through an off-screen image, and
// never erases its background separately, so it does not flicker while the
// update moves it.
//
// Threads: every member is used on the GUI thread only; workers reach the bar
// through the window's queued calls.

#include <QFont>
#include <QFrame>
#include <QPainter>
#include <cstdint>

#include "ui/gradient_render.h"

namespace quorvan {

// BarPainter over a QPainter (the widget's off-screen image, or a QImage in
// tests). Colours are 0x00BBGGRR.
class QtBarPainter : public BarPainter {
 public:
  QtBarPainter(QPainter& painter, const QFont& font);
  void FillRect(const BarRect& rect, uint32_t colour) override;
  TextExtent MeasureText(const std::string& text) override;
  void DrawCentredText(const BarRect& rect, const std::string& text, uint32_t colour) override;

 private:
  QPainter& painter_;
  QFont font_;
};

QColor ToQColor(uint32_t colour);
uint32_t FromQColor(const QColor& colour);

class CGradientProgressCtrl : public QFrame {
  Q_OBJECT
 public:
  explicit CGradientProgressCtrl(QWidget* parent = nullptr);

  // Position goes to the lower bound. No repaint.
  void SetBarRange(int32_t lower, int32_t upper);
  // Repaints; returns the previous position.
  int32_t SetBarPos(int32_t pos);
  void ShowPercent(int32_t show);
  void SetStartColour(uint32_t colour);
  void SetEndColour(uint32_t colour);
  void SetPercentColour(uint32_t colour);

  const BarState& State() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BarState state_;
};

}  // namespace quorvan
