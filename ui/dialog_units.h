#pragma once
// Dialog units: the window layouts are given in units of the dialog's font,
// a quarter of its average character width across and an eighth of its
// character height down, converted to pixels as the dialog manager of the
// original platform does.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

namespace quorvan {

// Layouts are made for a 96 dpi screen; fonts get their pixel size from that,
// so the layout is the same whatever the display reports.
inline constexpr int kLayoutDpi = 96;

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c
// is 0 (the platform's MulDiv).
int MulDiv(int a, int b, int c);

struct DialogBaseUnits {
  int cx = 0;  // average character width of "A".."Z" "a".."z", rounded
  int cy = 0;  // character height
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Dialog units to pixels; every value converts on its own.
QRect DluToPixels(const DialogBaseUnits& units, int x, int y, int w, int h);
QSize DluToPixels(const DialogBaseUnits& units, int w, int h);

// A font of `points` at kLayoutDpi. The first family found serves; the
// others stand in for a face this machine may not have.
QFont DialogFont(const QStringList& families, int points);
// "Times New Roman" (Liberation Serif has its metrics).
QFont TimesNewRoman(int points);

}  // namespace quorvan
