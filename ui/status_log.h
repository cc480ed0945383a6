#pragma once
// The status log's lines, drawn wrapped to the log's width. A list box clips
// a line at its right edge, and advice such as the doctor's ends with the
// command that mends things, so a long line is shown on as many rows as it
// needs. An item stays one line of the log: only its drawing wraps, so what
// the program adds and deletes, and what tests read, is the line as written.

#include <QFontMetrics>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

class QListView;

namespace quorvan {

// `text` broken at spaces into rows: the first no wider than `width` pixels,
// the others no wider than `width - indent` (they are drawn `indent` further
// in, so that where one line of the log ends and the next begins shows). A
// word wider than its row on its own is cut where the row is full; nothing
// else is. A line feed in the text starts a new row.
QStringList WrapLogLine(const QString& text, const QFontMetrics& metrics, int width, int indent = 0);

class CLogLineDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // `log` is the list it draws for, and outlives it.
  explicit CLogLineDelegate(QListView* log);

  // Room for a row of text: the log's inside less its vertical scroll bar,
  // whether or not that is shown (so rows need not change when it appears),
  // and less the margins an item keeps around its text.
  int TextWidth() const;
  // How much further in the second and later rows of a line start.
  int Indent() const;
  // The rows `text` is drawn in.
  QStringList Rows(const QString& text) const;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Layout {
    QStringList rows;
    int width = 0;  // of the widest row, its indent included
  };
  // The view asks for every line's size at each change of the log (a
  // transfer changes it for every packet), so a line is laid out once for
  // the width it was laid out for.
  Layout LayoutOf(const QString& text) const;
  int TextMargin() const;

  QListView* log_;
  mutable QHash<QString, Layout> layouts_;
  mutable int layouts_width_ = -1;  // TextWidth() when layouts_ were made
  mutable int row_height_ = -1;     // an item of one row, as the style makes it
};

}  // namespace quorvan
