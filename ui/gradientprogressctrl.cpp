/*
 * Connects the window-free bar renderer to Qt. QtBarPainter carries out fills, text measuring and
 * centred text on a QPainter, turning the 0x00BBGGRR colours into QColor and back. The widget
 * holds a BarState that its setters change, and only SetBarPos asks for a repaint. paintEvent
 * draws the frame, then paints the exposed part of the client area through an off-screen CMemDC,
 * shifted so the renderer sees a rectangle starting at 0,0.
 */
#include "ui/gradientprogressctrl.h"

#include <QFontMetrics>
#include <QPaintEvent>

#include "ui/memdc.h"

namespace quorvan {

QColor ToQColor(uint32_t colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

uint32_t FromQColor(const QColor& colour) {
  return MakeColour(static_cast<uint32_t>(colour.red()), static_cast<uint32_t>(colour.green()),
                    static_cast<uint32_t>(colour.blue()));
}

QtBarPainter::QtBarPainter(QPainter& painter, const QFont& font) : painter_(painter), font_(font) {}

void QtBarPainter::FillRect(const BarRect& rect, uint32_t colour) {
  // Empty or inverted rectangles, such as a fill width of 0, are skipped rather than passed to Qt.
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  painter_.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(colour));
}

TextExtent QtBarPainter::MeasureText(const std::string& text) {
  // The metrics are taken for the painter's device, so the measured width fits the resolution of
  // the image being drawn on.
  const QFontMetrics metrics(font_, painter_.device());
  return TextExtent{metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void QtBarPainter::DrawCentredText(const BarRect& rect, const std::string& text, uint32_t colour) {
  // save and restore keep the font, pen and background mode from leaking into later fills on the
  // same painter.
  painter_.save();
  painter_.setFont(font_);
  painter_.setPen(ToQColor(colour));
  painter_.setBackgroundMode(Qt::TransparentMode);
  painter_.drawText(QRect(rect.left, rect.top, rect.Width(), rect.Height()),
                    Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(text));
  painter_.restore();
}

CGradientProgressCtrl::CGradientProgressCtrl(QWidget* parent) : QFrame(parent) {
  // Every pixel is painted from the off-screen image: no erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  // This colour is read only here; each paint also passes in the button colour as it is at that
  // moment.
  state_.background = FromQColor(palette().color(QPalette::Button));
}

void CGradientProgressCtrl::SetBarRange(int32_t lower, int32_t upper) {
  state_.lower = lower;
  state_.upper = upper;
  state_.pos = lower;
}

int32_t CGradientProgressCtrl::SetBarPos(int32_t pos) {
  const int32_t previous = state_.pos;
  state_.pos = pos;
  update();
  return previous;
}

void CGradientProgressCtrl::ShowPercent(int32_t show) { state_.show_percent = show; }
void CGradientProgressCtrl::SetStartColour(uint32_t colour) { state_.start_colour = colour; }
void CGradientProgressCtrl::SetEndColour(uint32_t colour) { state_.end_colour = colour; }
void CGradientProgressCtrl::SetPercentColour(uint32_t colour) { state_.text_colour = colour; }

void CGradientProgressCtrl::paintEvent(QPaintEvent* event) {
  QPainter target(this);
  drawFrame(&target);
  const QRect client = contentsRect();
  // When the exposed region lies wholly on the frame, only the frame is drawn and no off-screen
  // image is made.
  const QRect area = event->rect() & client;
  if (area.isEmpty()) return;
  CMemDC memdc(target, area);
  QPainter& painter = memdc.Painter();
  painter.save();
  painter.setClipRect(client);
  // The clip keeps the renderer's fills off the frame.
  painter.translate(client.topLeft());
  QtBarPainter bar(painter, font());
  PaintProgressBar(bar, state_, BarRect{0, 0, client.width(), client.height()},
                   FromQColor(palette().color(QPalette::Button)));
  painter.restore();
}

}  // namespace quorvan
