#pragma once
// How the gradient progress bar paints, apart from any window system: the
// bands, their colours and truncations, the fill width, the blank strip at
// the lower bound and the centred percentage. The widget hands in a painter
// over its off-screen image; tests hand in one over a plain QImage.

#include <cstdint>
#include <string>

namespace quorvan {

// Colours are 0x00BBGGRR: red in the low byte.
inline constexpr uint8_t RedOf(uint32_t c) { return static_cast<uint8_t>(c & 0xFF); }
inline constexpr uint8_t GreenOf(uint32_t c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
inline constexpr uint8_t BlueOf(uint32_t c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }
inline constexpr uint32_t MakeColour(uint32_t r, uint32_t g, uint32_t b) {
  return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}

// Left, top, right, bottom; right and bottom are outside the rectangle.
struct BarRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const BarRect&) const = default;
};

struct TextExtent {
  int width = 0, height = 0;
};

// The few drawing operations the bar needs.
class BarPainter {
 public:
  virtual ~BarPainter() = default;
  virtual void FillRect(const BarRect& rect, uint32_t colour) = 0;
  // Size of a single line of `text` (UTF-8) in the painter's font.
  virtual TextExtent MeasureText(const std::string& text) = 0;
  // One line of text, centred horizontally and vertically in `rect`, with a
  // transparent background.
  virtual void DrawCentredText(const BarRect& rect, const std::string& text, uint32_t colour) = 0;
};

struct BarState {
  int32_t lower = 0;
  int32_t upper = 100;
  int32_t pos = 0;
  uint32_t start_colour = 0x800000;  // navy
  uint32_t end_colour = 0xFF0000;    // pure blue
  uint32_t background = 0;           // the button face, read when the bar is made
  uint32_t text_colour = 0xFFFFFF;
  int32_t show_percent = 0;
};

// The strip blanked at the lower bound: as wide as this many spaces.
inline constexpr int kBlankStripSpaces = 46;

struct BandPlan {
  int count = 0;            // N: the largest channel difference
  float width = 0;          // F = R / N
  float step[3] = {0, 0, 0};  // per-channel step, red, green, blue
};
BandPlan PlanBands(uint32_t start, uint32_t end, int client_width);
// Band i's rectangle and colour.
BarRect BandRect(const BandPlan& plan, int i, int client_height);
uint32_t BandColour(const BandPlan& plan, uint32_t start, int i);

// W: position / upper * R rounded to single precision, truncated, kept
// within 0..R.
// An upper bound of 0 gives 0.
int FillWidth(int32_t pos, int32_t upper, int client_width);

// "%.0f%%" of position * 100 / upper; an upper bound of 0 counts as 0%.
std::string PercentText(int32_t pos, int32_t upper);

// The bands up to W, then the background from W to the right edge.
void DrawGradient(BarPainter& painter, const BarState& state, const BarRect& client, int fill_width);

// The whole client area. `button_face` is the system colour read now, shown
// alone when the position is out of range.
void PaintProgressBar(BarPainter& painter, const BarState& state, const BarRect& client,
                      uint32_t button_face);

}  // namespace quorvan
