#include "ui/status_log.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

namespace quorvan {
namespace {

// How many leading characters of `word` fit in `width`; at least one, and
// never half of a surrogate pair.
qsizetype FittingPrefix(const QString& word, const QFontMetrics& metrics, int width) {
  qsizetype n = 1;
  while (n < word.size() && metrics.horizontalAdvance(word.left(n + 1)) <= width) ++n;
  if (n < word.size() && word[n - 1].isHighSurrogate()) n = n > 1 ? n - 1 : n + 1;
  return n;
}

// Characters by which the later rows of a line stand in.
constexpr int kIndentChars = 2;
// Enough for every line a log shows at a time; past it the layouts start over.
constexpr qsizetype kLayoutsKept = 256;

void WrapParagraph(const QString& text, const QFontMetrics& metrics, int width, int indent, QStringList& rows) {
  auto room = [&] { return rows.isEmpty() ? width : std::max(1, width - indent); };
  if (metrics.horizontalAdvance(text) <= room()) {  // most lines
    rows << text;
    return;
  }
  QString row;
  bool first = true;
  for (const QString& word : text.split(' ')) {
    const QString candidate = first ? word : row + ' ' + word;
    if (!first && metrics.horizontalAdvance(candidate) > room()) {
      rows << row;  // the break takes the place of this space
      row = word;
    } else {
      row = candidate;
    }
    first = false;
    while (row.size() > 1 && metrics.horizontalAdvance(row) > room()) {
      const qsizetype fit = FittingPrefix(row, metrics, room());
      if (fit >= row.size()) break;
      rows << row.left(fit);
      row = row.mid(fit);
    }
  }
  rows << row;
}

}  // namespace

QStringList WrapLogLine(const QString& text, const QFontMetrics& metrics, int width, int indent) {
  if (width <= 0) return {text};
  QStringList rows;
  for (const QString& paragraph : text.split('\n')) WrapParagraph(paragraph, metrics, width, indent, rows);
  return rows;
}

CLogLineDelegate::CLogLineDelegate(QListView* log) : QStyledItemDelegate(log), log_(log) {}

int CLogLineDelegate::TextMargin() const {
  // What the styles keep on either side of an item's text.
  return log_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, log_) + 1;
}

int CLogLineDelegate::TextWidth() const {
  return log_->contentsRect().width() - log_->verticalScrollBar()->sizeHint().width() - 2 * TextMargin();
}

int CLogLineDelegate::Indent() const { return kIndentChars * QFontMetrics(log_->font()).averageCharWidth(); }

CLogLineDelegate::Layout CLogLineDelegate::LayoutOf(const QString& text) const {
  const int width = TextWidth();
  if (width != layouts_width_ || layouts_.size() >= kLayoutsKept) {
    layouts_.clear();
    layouts_width_ = width;
  }
  if (auto it = layouts_.constFind(text); it != layouts_.constEnd()) return *it;
  const QFontMetrics metrics(log_->font());
  Layout layout;
  layout.rows = WrapLogLine(text, metrics, width, Indent());
  for (qsizetype i = 0; i < layout.rows.size(); ++i) {
    layout.width = std::max(layout.width, metrics.horizontalAdvance(layout.rows[i]) + (i > 0 ? Indent() : 0));
  }
  layouts_.insert(text, layout);
  return layout;
}

QStringList CLogLineDelegate::Rows(const QString& text) const { return LayoutOf(text).rows; }

QSize CLogLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Layout layout = LayoutOf(index.data(Qt::DisplayRole).toString());
  if (row_height_ < 0) {
    // One row as tall as the style makes it; each further row a line more.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text = layout.rows.first();
    const QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    row_height_ = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget).height();
  }
  const int line = QFontMetrics(log_->font()).lineSpacing();
  return QSize(layout.width + 2 * TextMargin(), row_height_ + static_cast<int>(layout.rows.size() - 1) * line);
}

void CLogLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QStringList rows = LayoutOf(opt.text).rows;
  // The style draws the item without its text (background, selection, focus);
  // the rows go on top, as the style would colour them.
  opt.text.clear();
  const QWidget* widget = opt.widget;
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (opt.state & QStyle::State_Active)  ? QPalette::Normal
                                                                           : QPalette::Inactive;
  const bool selected = (opt.state & QStyle::State_Selected) != 0;
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  const int line = opt.fontMetrics.lineSpacing();
  const QRect text = opt.rect.adjusted(TextMargin(), 0, -TextMargin(), 0);
  int y = text.top() + (text.height() - static_cast<int>(rows.size()) * line) / 2;
  for (qsizetype i = 0; i < rows.size(); ++i, y += line) {
    const int in = i > 0 ? Indent() : 0;
    painter->drawText(QRect(text.left() + in, y, text.width() - in, line), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      rows[i]);
  }
  painter->restore();
}

}  // namespace quorvan
