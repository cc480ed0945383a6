#pragma once
// The model warnings: a check dialog when the detector did not answer, a
// mismatch dialog when it is another model; one of each per model, in the
// model's row (device/model.h).

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvan {

struct WarningDialog {
  int resource_id;               // its dialog template: 164, 165, ...
  std::string_view class_name;   // "CCheckK310", ...
  std::string_view caption;      // "Внимание!" or "STATUS"
  int width, height;             // client size in dialog units
  int font_points;               // Times New Roman at this size
  bool centred;                  // text alignment: centred or left
  std::span<const std::string_view> lines;  // one static text each, top to bottom
};

// nullptr for model code 0 (and any code without a row).
const WarningDialog* CheckDialogFor(uint8_t model_code);
const WarningDialog* MismatchDialogFor(uint8_t model_code);

// Which warning the views are to show: a model's check or its mismatch.
enum class WarningKind { Check, Mismatch };
struct ModelWarning {
  WarningKind kind = WarningKind::Check;
  uint8_t model_code = 0;
};
// The dialog that shows it; nullptr when the model has none.
const WarningDialog* DialogFor(const ModelWarning& warning);

}  // namespace quorvan
