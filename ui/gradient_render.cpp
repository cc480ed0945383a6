#include "ui/gradient_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvan {

namespace {

int Channel(uint32_t colour, int index) {
  switch (index) {
    case 0: return RedOf(colour);
    case 1: return GreenOf(colour);
    default: return BlueOf(colour);
  }
}

}  // namespace

BandPlan PlanBands(uint32_t start, uint32_t end, int client_width) {
  BandPlan plan;
  int diff[3];
  for (int c = 0; c < 3; ++c) {
    diff[c] = Channel(end, c) - Channel(start, c);
    plan.count = std::max(plan.count, std::abs(diff[c]));
  }
  if (plan.count == 0) return plan;
  const float n = static_cast<float>(plan.count);
  plan.width = static_cast<float>(client_width) / n;
  for (int c = 0; c < 3; ++c) plan.step[c] = static_cast<float>(diff[c]) / n;
  return plan;
}

// F and the steps are single-precision values; the products with the band
// number are taken exactly (a double holds them whole) before truncation, so
// a band edge just short of an integer stays short of it: 401 pixels in 255
// bands end at 400, not at 401.
BarRect BandRect(const BandPlan& plan, int i, int client_height) {
  const int left = static_cast<int>(static_cast<double>(i) * plan.width);
  const int right = static_cast<int>(static_cast<double>(i + 1) * plan.width);
  return BarRect{left, 0, right, client_height + 1};
}

uint32_t BandColour(const BandPlan& plan, uint32_t start, int i) {
  uint32_t value[3];
  for (int c = 0; c < 3; ++c) {
    const double v = Channel(start, c) + static_cast<double>(i) * plan.step[c];
    value[c] = static_cast<uint32_t>(static_cast<int>(v)) & 0xFF;
  }
  return MakeColour(value[0], value[1], value[2]);
}

int FillWidth(int32_t pos, int32_t upper, int client_width) {
  if (upper == 0 || client_width <= 0) return 0;
  const float w = static_cast<float>(static_cast<double>(pos) / upper * client_width);
  // Kept within the client area so that the conversion stays defined; a
  // value outside it would paint the same as its nearest edge.
  if (!(w > 0.0f)) return 0;
  if (w >= static_cast<float>(client_width)) return client_width;
  return static_cast<int>(w);
}

std::string PercentText(int32_t pos, int32_t upper) {
  const double percent = upper == 0 ? 0.0 : static_cast<double>(pos) * 100.0 / static_cast<double>(upper);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f%%", percent);
  return text;
}

void DrawGradient(BarPainter& painter, const BarState& state, const BarRect& client, int fill_width) {
  const int r = client.right;
  const int b = client.bottom;
  const int w = fill_width;
  const BandPlan plan = PlanBands(state.start_colour, state.end_colour, r);

  if (plan.count == 0) {
    // Equal colours: a gradient of one colour over the filled part.
    if (w > 0) painter.FillRect({0, 0, w, b}, state.start_colour);
    if (w < r) painter.FillRect({w, 0, r, b}, state.background);
    return;
  }

  int covered = 0;
  uint32_t last_colour = state.start_colour;
  for (int i = 0; i < plan.count; ++i) {
    const BarRect band = BandRect(plan, i, b);
    const uint32_t colour = BandColour(plan, state.start_colour, i);
    painter.FillRect(band, colour);
    if (w == 0) {
      painter.FillRect({0, 0, r, b}, state.background);
      return;
    }
    if (band.right > w) {
      painter.FillRect({w, 0, r, b}, state.background);
      return;
    }
    covered = band.right;
    last_colour = colour;
  }
  // The truncated band edges can stop short of the right edge; the last band
  // reaches on to W and the background covers the rest.
  if (covered < w) painter.FillRect({covered, 0, w, b + 1}, last_colour);
  if (w < r) painter.FillRect({std::max(w, covered), 0, r, b}, state.background);
}

void PaintProgressBar(BarPainter& painter, const BarState& state, const BarRect& client,
                      uint32_t button_face) {
  if (state.pos < state.lower || state.pos > state.upper) {
    painter.FillRect(client, button_face);
    return;
  }
  DrawGradient(painter, state, client, FillWidth(state.pos, state.upper, client.right));

  if (state.pos == state.lower) {
    const TextExtent strip = painter.MeasureText(std::string(kBlankStripSpaces, ' '));
    const int left = client.left + (client.Width() - strip.width) / 2;
    const int top = client.top + (client.Height() - strip.height) / 2;
    BarRect rect{std::max(left, client.left), std::max(top, client.top),
                 std::min(left + strip.width, client.right), std::min(top + strip.height, client.bottom)};
    if (rect.left < rect.right && rect.top < rect.bottom) painter.FillRect(rect, state.background);
  }
  if (state.show_percent != 0) {
    painter.DrawCentredText(client, PercentText(state.pos, state.upper), state.text_colour);
  }
}

}  // namespace quorvan
