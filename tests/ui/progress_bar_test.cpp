/*
 * Renders the gradient progress bar into an image prefilled with a sentinel colour, then checks
 * pixels against the same helpers the painter uses (PlanBands, BandColour, BandRect, FillWidth,
 * PercentText). BlackToBlue builds a BarState, Render paints it through QtBarPainter and
 * PaintProgressBar, and At, BandAt and ExpectGradient map each column back to its expected band
 * colour. Counting sentinel pixels shows whether any pixel was left unpainted. The last test
 * checks the CGradientProgressCtrl widget's defaults, border, and what SetBarPos returns.
 */
#include <QImage>
#include <QPainter>

#include "ui/qt_test_main.h"
#include "ui/dialog_units.h"
#include "ui/gradient_render.h"
#include "ui/gradientprogressctrl.h"

namespace quorvan {
namespace {

// Render fills the image with this first, so any pixel still holding it after painting was never
// touched by the bar.
constexpr uint32_t kSentinel = 0x030201;    // never painted by the bar
// The colour to the right of the fill. It is kept distinct from kButtonFace so the out-of-range
// case can be told apart from an empty fill.
constexpr uint32_t kBackground = 0xD4D0C8;  // a button face
// Passed to PaintProgressBar on its own. An out-of-range position paints the whole bar in it.
constexpr uint32_t kButtonFace = 0xC0C0C0;
// The text colour. The Redness check on the glyphs shows that these packed colours keep red in the
// low byte, which is why 0xFF0000 is the blue end.
constexpr uint32_t kRed = 0x0000FF;
constexpr int kHeight = 24;

// Black to 0xFF0000, the blue end. Fields not set here keep BarState's defaults, which the tests
// treat as a 0..100 range.
BarState BlackToBlue(int32_t pos) {
  BarState s;
  s.pos = pos;
  s.start_colour = 0x000000;
  s.end_colour = 0xFF0000;
  s.background = kBackground;
  s.text_colour = kRed;
  return s;
}

// Paints at the origin over the full image, with the same Times New Roman 9 the strip test
// measures.
QImage Render(const BarState& state, int width, int height = kHeight) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(ToQColor(kSentinel));
  QPainter painter(&image);
  QtBarPainter bar(painter, TimesNewRoman(9));
  PaintProgressBar(bar, state, BarRect{0, 0, width, height}, kButtonFace);
  return image;
}

// Converts through FromQColor so pixels compare in the same packed layout as BarState's colours.
uint32_t At(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// The band that covers column x, worked out from the band edges.
int BandAt(const BandPlan& plan, int x) {
  for (int i = 0; i < plan.count; ++i) {
    // Only left and right are read, so kHeight is passed whatever the image's height.
    const BarRect band = BandRect(plan, i, kHeight);
    if (x >= band.left && x < band.right) return i;
  }
  return -1;
}

// Columns [from, to) along row y hold the gradient's band colours.
void ExpectGradient(const QImage& image, const BarState& s, int from, int to, int y) {
  // The plan spans the whole bar width, not just the fill: the fill only cuts the bands off, it
  // does not squeeze them.
  const BandPlan plan = PlanBands(s.start_colour, s.end_colour, image.width());
  for (int x = from; x < to; ++x) {
    const int band = BandAt(plan, x);
    // A column that no band covers would be a gap in the gradient.
    ASSERT_GE(band, 0) << "column " << x;
    ASSERT_EQ(At(image, x, y), BandColour(plan, s.start_colour, band)) << "column " << x;
  }
}

void ExpectColour(const QImage& image, uint32_t colour, int from, int to, int y) {
  for (int x = from; x < to; ++x) ASSERT_EQ(At(image, x, y), colour) << "column " << x << " row " << y;
}

int CountColour(const QImage& image, uint32_t colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += At(image, x, y) == colour;
  return n;
}

// With 0x000000 to 0xFF0000 there are 255 bands, and the last one stops one step short of the end
// colour.
TEST(GradientPlan, BandCountStepsAndColours) {
  const BandPlan blue = PlanBands(0x000000, 0xFF0000, 400);
  EXPECT_EQ(blue.count, 255);
  EXPECT_EQ(BandColour(blue, 0x000000, 0), 0x000000u);
  EXPECT_EQ(BandColour(blue, 0x000000, 254), 0xFE0000u);  // one step short of the end colour
  EXPECT_EQ(PlanBands(0x800000, 0xFF0000, 400).count, 127);  // navy to blue, the defaults
  const BandPlan grey = PlanBands(0x000000, 0xFFFFFF, 400);
  EXPECT_EQ(grey.count, 255);
  EXPECT_EQ(BandColour(grey, 0x000000, 254), 0xFEFEFEu);
  // A darker end colour falls from left to right.
  const BandPlan falling = PlanBands(0x0000FF, 0x000000, 255);
  EXPECT_EQ(BandColour(falling, 0x0000FF, 0), 0x0000FFu);
  // At 255 px each band steps blue down by one, so band 100 is 0xFF - 100 = 0x9B.
  EXPECT_EQ(BandColour(falling, 0x0000FF, 100), 0x00009Bu);
  // Steps of a shorter channel are truncated sums: 128 + 1 * (-128/255).
  const BandPlan mixed = PlanBands(0x000080, 0xFF0000, 255);
  // 128 - 128/255 = 127.498, truncated to 127.
  EXPECT_EQ(RedOf(BandColour(mixed, 0x000080, 1)), 127);
  // Band edges: single-precision products, truncated; 401 px ends at 400.
  const BandPlan wide = PlanBands(0x000000, 0xFF0000, 401);
  // At 401 px the last band ends at 400, so column 400 falls in no band; the test at 184 covers
  // it.
  EXPECT_EQ(BandRect(wide, 254, kHeight).right, 400);
  // Band 0 is one pixel wide and one row taller than the bar.
  EXPECT_EQ(BandRect(wide, 0, kHeight), (BarRect{0, 0, 1, kHeight + 1}));
}

// 1 of 3 at 300 px fills 100 columns and shows "33%", while 2 of 3 shows "67%", so the text is
// rounded. An upper bound of 0, even with a negative position, gives 0 columns and "0%".
TEST(GradientPlan, FillWidthAndPercentText) {
  struct Case {
    int32_t pos, upper;
    int width;
    int fill;
    const char* text;
  };
  const Case cases[] = {
      {0, 100, 400, 0, "0%"},       {1, 100, 400, 4, "1%"},    {50, 100, 401, 200, "50%"},
      {99, 100, 400, 396, "99%"},   {100, 100, 400, 400, "100%"}, {1, 3, 300, 100, "33%"},
      {2, 3, 300, 200, "67%"},      {0, 0, 400, 0, "0%"},      {-5, 0, 400, 0, "0%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillWidth(c.pos, c.upper, c.width), c.fill) << c.pos << "/" << c.upper;
    EXPECT_EQ(PercentText(c.pos, c.upper), c.text) << c.pos << "/" << c.upper;
  }
}

TEST(GradientProgressBar, FullBarAt400PixelsRisesFromBlue0To254) {
  BarState s = BlackToBlue(100);
  const QImage image = Render(s, 400);
  for (int y : {0, kHeight - 1}) ExpectGradient(image, s, 0, 400, y);
  EXPECT_EQ(At(image, 0, 0), 0x000000u);
  EXPECT_EQ(At(image, 399, 0), 0xFE0000u);
  EXPECT_EQ(CountColour(image, kSentinel), 0);
  EXPECT_EQ(CountColour(image, kBackground), 0);
}

TEST(GradientProgressBar, PartialFillShowsBackgroundFromW) {
  struct Case {
    int32_t pos;
    int width;
    int fill;
  };
  // Case{50, 100, 50}: half of a 100 px bar fills 50 columns, with the background from column 50
  // on.
  for (const Case c : {Case{0, 400, 0}, Case{1, 400, 4}, Case{50, 401, 200}, Case{99, 400, 396}, Case{50, 100, 50}}) {
    SCOPED_TRACE(::testing::Message() << "pos " << c.pos << " width " << c.width);
    const BarState s = BlackToBlue(c.pos);
    const QImage image = Render(s, c.width);
    for (int y : {0, kHeight - 1}) {
      ExpectGradient(image, s, 0, c.fill, y);
      ExpectColour(image, kBackground, c.fill, c.width, y);
    }
    EXPECT_EQ(CountColour(image, kSentinel), 0);
  }
}

// Column 400 lies past the last band edge, yet it is painted in band 254's colour 0xFE0000.
TEST(GradientProgressBar, ColumnLeftByTruncatedBandsTakesTheLastBand) {
  const QImage image = Render(BlackToBlue(100), 401);
  EXPECT_EQ(At(image, 399, 5), 0xFE0000u);
  EXPECT_EQ(At(image, 400, 5), 0xFE0000u);
  EXPECT_EQ(CountColour(image, kSentinel), 0);
}

// 100 px is fewer than 255 bands, so most bands are under a pixel wide; no column may be missing
// and blue must never fall.
TEST(GradientProgressBar, NarrowBarHasNoGaps) {
  const BarState s = BlackToBlue(100);
  const QImage image = Render(s, 100);
  ExpectGradient(image, s, 0, 100, 3);
  for (int x = 1; x < 100; ++x) EXPECT_GE(BlueOf(At(image, x, 3)), BlueOf(At(image, x - 1, 3)));
  EXPECT_EQ(CountColour(image, kSentinel), 0);
}

// 101 and -1 lie outside 0..100. The whole 200 × 24 bar is button face, and no percent text shows
// even when asked for.
TEST(GradientProgressBar, OutOfRangeShowsButtonFaceOnly) {
  for (int32_t pos : {101, -1}) {
    BarState s = BlackToBlue(pos);
    s.show_percent = 1;
    const QImage image = Render(s, 200);
    EXPECT_EQ(CountColour(image, kButtonFace), 200 * kHeight) << pos;
  }
}

// Where `with` differs from `without`: the glyphs, antialiased.
QRect Difference(const QImage& with, const QImage& without) {
  // Grows one box over every differing pixel. With the two renders differing only in show_percent,
  // this is the glyphs' bounding box.
  QRect box;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x)
      if (with.pixel(x, y) != without.pixel(x, y)) box |= QRect(x, y, 1, 1);
  return box;
}

// The reddest pixel: red above the mean of green and blue.
int Redness(const QImage& image, const QRect& box) {
  // -255 is the lowest score possible: red 0 with green and blue at 255.
  int best = -255;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      best = std::max(best, c.red() - (c.green() + c.blue()) / 2);
    }
  return best;
}

// Each position is rendered with and without text. The difference must centre near (200, 15), be
// under 40 px wide, and hold a pixel at least 100 redder than its green and blue mean.
TEST(GradientProgressBar, PercentTextIsCentredInTheTextColour) {
  for (int32_t pos : {0, 1, 50, 99, 100}) {
    SCOPED_TRACE(pos);
    BarState s = BlackToBlue(pos);
    const QImage plain = Render(s, 400, 30);
    s.show_percent = 1;
    const QImage image = Render(s, 400, 30);
    const QRect text = Difference(image, plain);
    ASSERT_FALSE(text.isEmpty()) << "no text";
    EXPECT_NEAR(text.center().x(), 200, 3);
    EXPECT_NEAR(text.center().y(), 15, 3);
    EXPECT_LT(text.width(), 40);
    EXPECT_GT(Redness(image, text), 100);
    // Transparent text: the bar is unchanged around the glyphs.
    EXPECT_EQ(image.copy(0, 0, text.left(), 30), plain.copy(0, 0, text.left(), 30));
  }
}

// FillWidth takes only pos and upper, so 50 of 100 fills 200 columns. A lower bound of 50 only
// adds the blank strip over the middle.
TEST(GradientProgressBar, LowerBoundBlanksA46SpaceStrip) {
  // Range 50..100 at 50: the fill reaches the middle, so the strip shows.
  BarState s = BlackToBlue(50);
  s.lower = 50;
  const int width = 400, height = 30;
  const QImage image = Render(s, width, height);
  const QFontMetrics metrics(TimesNewRoman(9));
  // The strip is as wide as kBlankStripSpaces spaces in the bar's font, centred in the bar.
  const int strip = metrics.horizontalAdvance(QString(kBlankStripSpaces, ' '));
  const int strip_left = (width - strip) / 2;
  const int strip_top = (height - metrics.height()) / 2;
  // The strip must start inside the 200-column fill, or blanking could not be seen apart from the
  // background.
  ASSERT_LT(strip_left, 190);
  ExpectGradient(image, s, 0, strip_left, height / 2);
  // From the strip's left edge to the end, the middle row is background, covering both the rest of
  // the fill and the unfilled part.
  ExpectColour(image, kBackground, strip_left, width, height / 2);
  // Above and below the strip the gradient goes on to W.
  if (strip_top > 0) ExpectGradient(image, s, 0, 200, 0);
  // Without the lower bound there is no strip.
  s.lower = 0;
  ExpectGradient(Render(s, width, height), s, 0, 200, height / 2);
}

// Equal colours give a solid fill: 50 of 100 at 200 px is 100 columns of 0x00FF00.
TEST(GradientProgressBar, UndefinedSetupsStillPaintEveryPixel) {
  BarState equal = BlackToBlue(50);
  equal.end_colour = equal.start_colour = 0x00FF00;
  QImage image = Render(equal, 200);
  ExpectColour(image, 0x00FF00, 0, 100, 5);
  ExpectColour(image, kBackground, 100, 200, 5);

  BarState empty_range = BlackToBlue(0);
  empty_range.upper = 0;
  empty_range.show_percent = 1;
  image = Render(empty_range, 200);
  EXPECT_EQ(CountColour(image, kSentinel), 0);
  empty_range.show_percent = 0;
  // With upper 0 the bar still draws "0%", so the render differs from the one without text.
  EXPECT_FALSE(Difference(image, Render(empty_range, 200)).isEmpty());  // "0%"
}

// WA_OpaquePaintEvent means Qt does not erase the widget before painting, so the bar itself must
// cover every inside pixel.
TEST(GradientProgressCtrl, PaintsInsideItsBorderWithoutErasing) {
  CGradientProgressCtrl bar;
  EXPECT_TRUE(bar.testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_EQ(bar.State().start_colour, 0x800000u);
  EXPECT_EQ(bar.State().end_colour, 0xFF0000u);
  EXPECT_EQ(bar.State().text_colour, 0xFFFFFFu);
  EXPECT_EQ(bar.State().show_percent, 0);

  // A 402 px wide widget leaves a 400 px contents rect inside its border, as asserted below.
  bar.resize(402, 20);
  bar.SetStartColour(0x000000);
  bar.SetBarRange(0, 100);
  // SetBarPos returns the previous position: 0 the first time, then 50.
  EXPECT_EQ(bar.SetBarPos(50), 0);
  EXPECT_EQ(bar.SetBarPos(50), 50);
  const QImage image = bar.grab().toImage();
  const QRect inside = bar.contentsRect();
  ASSERT_EQ(inside.width(), 400);
  BarState s = bar.State();
  const BandPlan plan = PlanBands(s.start_colour, s.end_colour, inside.width());
  for (int x = 0; x < 400; ++x) {
    // Checked two rows below the contents top: the band colour for the first 200 columns, the
    // background after.
    const uint32_t expected = x < 200 ? BandColour(plan, s.start_colour, BandAt(plan, x)) : s.background;
    ASSERT_EQ(FromQColor(image.pixelColor(inside.left() + x, inside.top() + 2)), expected) << x;
  }
  bar.SetBarRange(10, 20);
  // After the range changes to 10..20, the test expects the position to read 10, the new lower
  // bound, not 50.
  EXPECT_EQ(bar.State().pos, 10);
}

}  // namespace
}  // namespace quorvan
