/*
 * Converts layouts given in dialog units into pixels: BaseUnitsOf measures a font's average letter
 * width and its height, and DluToPixels scales x and width by a quarter of that width, and y and
 * height by an eighth of that height, each rounded through MulDiv. DialogFont sizes fonts at a
 * fixed 96 dpi, so the units do not follow the display.
 */
#include "ui/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <cstdint>

namespace quorvan {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t divisor = c;
  const bool negative = (product < 0) != (divisor < 0);
  if (product < 0) product = -product;
  if (divisor < 0) divisor = -divisor;
  // Half the divisor is added to the magnitude before dividing, then the sign is put back, so
  // halves round away from zero: MulDiv(3, 2, 4) = (6+2)/4 = 2, and MulDiv(-3, 2, 4) = -2.
  const int64_t quotient = (product + divisor / 2) / divisor;
  return static_cast<int>(negative ? -quotient : quotient);
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QString alphabet;
  for (char c = 'A'; c <= 'Z'; ++c) alphabet += QChar(c);
  for (char c = 'a'; c <= 'z'; ++c) alphabet += QChar(c);
  const QFontMetrics metrics(font);
  return DialogBaseUnits{(metrics.horizontalAdvance(alphabet) / 26 + 1) / 2, metrics.height()};
}

QRect DluToPixels(const DialogBaseUnits& units, int x, int y, int w, int h) {
  return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(w, units.cx, 4),
               MulDiv(h, units.cy, 8));
}

QSize DluToPixels(const DialogBaseUnits& units, int w, int h) {
  return QSize(MulDiv(w, units.cx, 4), MulDiv(h, units.cy, 8));
}

QFont DialogFont(const QStringList& families, int points) {
  QFont font;
  const QStringList present = QFontDatabase::families();
  QStringList chosen;
  for (const QString& family : families) {
    if (present.contains(family, Qt::CaseInsensitive)) chosen << family;
  }
  // Font substitution (Times New Roman -> Liberation Serif) happens below the
  // database's list, so keep the wished-for names after the ones found.
  for (const QString& family : families) {
    if (!chosen.contains(family)) chosen << family;
  }
  font.setFamilies(chosen);
  font.setPixelSize(MulDiv(points, kLayoutDpi, 72));
  font.setWeight(QFont::Normal);
  return font;
}

QFont TimesNewRoman(int points) { return DialogFont({"Times New Roman", "Liberation Serif"}, points); }

}  // namespace quorvan
