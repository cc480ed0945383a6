#pragma once
// The main window's controls: kind, id, text and place in dialog units of
// Times New Roman 9 pt. Controls without an id have kNoId.

#include <span>
#include <string_view>

namespace quorvan {

inline constexpr int kNoId = -1;
inline constexpr int kMainDialogWidthDu = 287;
inline constexpr int kMainDialogHeightDu = 335;
inline constexpr int kMainDialogFontPoints = 9;

enum class ControlKind { Picture, GroupBox, Label, InfoBox, StatusLog, CheckBox, ProgressBar, PushButton, List };

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;
  int x, y, w, h;  // for a list, h is the height with the list dropped down
};

// In the window's z-order, bottom first: the group boxes lie under what they frame.
std::span<const ControlTemplate> MainDialogControls();

// Tab order: status log, download button, the lists in id order, then the
// information boxes.
std::span<const int> MainDialogTabOrder();

}  // namespace quorvan
