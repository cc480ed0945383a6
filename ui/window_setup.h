#pragma once
// What both windows do to themselves, once, before the opening sequence
// shows anything in them: the About entry of the system menu, the progress
// bar's range and colours, then icons, topmost, top-left and foreground.

#include <cstdint>

namespace quorvan {

struct ProgressBarSetup {
  int32_t lower = 0;
  int32_t upper = 100;
  int32_t pos = 0;
  bool show_percent = true;
  uint32_t start_colour = 0x000000;  // 0x00BBGGRR
  uint32_t end_colour = 0xFF0000;
  uint32_t percent_colour = 0x0000FF;
};

}  // namespace quorvan
