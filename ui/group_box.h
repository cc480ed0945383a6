#pragma once
// CGroupBox: a group box drawn the way the dialogs it copies draw one. The
// etched frame fills the whole rectangle the template gives, its top line
// runs through the middle of the title's line, and the title sits on that
// line a little in from the left end, breaking it. Qt's styles put the title
// above the frame instead, which pushes the top line down under the controls
// the box frames.
//
// The box paints only its frame and title; what it frames are its siblings,
// laid over it, as in the original window.

#include <QGroupBox>
#include <QRect>

namespace quorvan {

// From the box's left edge to its title's first pixel column.
inline constexpr int kGroupTitleIndentPx = 7;
// The frame line stops this far short of the title on either side.
inline constexpr int kGroupTitleGapPx = 1;

class CGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  CGroupBox(const QString& title, QWidget* parent);

  // The row of the frame's top line, in the box's coordinates.
  int FrameTop() const;
  // Where the title is drawn; empty when the box has none.
  QRect TitleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorvan
