#pragma once
// The models: one row each, with everything that differs between them. The
// build's model is BUILD_MODEL_ID (10 characters, space padded, set by the
// build option of the same name), and what follows from its row.
//
// A new model is a row in ModelTable (model.cpp), its two warning templates
// in the Windows resources (res/win32/quorvan.rc, with their ids in
// ui/win32/resource.h) and a row in the simulated detector's own table
// (sim/identity_frame.cpp). Tests hold the four together.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/settings_block.h"
#include "device/warnings.h"

namespace quorvan {

inline constexpr size_t kModelIdLength = 10;
inline constexpr uint32_t kDefaultImageSize = 0x39FFF;

// The identity string this build is made for (from the build option).
std::string_view BuildModelId();

struct ModelInfo {
  uint8_t ModelCode = 0;  // 0: the build's identity matches no row
  uint32_t ModelImageSize = kDefaultImageSize;
};

// What list 1045 of the settings panel edits: the ATO speed, or the search
// radius for GPS points. A build without a row shows the radius list.
enum class AtoList : uint8_t { kSpeed, kRadius };

struct ModelRow {
  uint8_t code;                 // ModelCode: 1, 2, ... in comparison order
  std::string_view id;          // the identity string, 10 characters
  uint32_t image_size;          // ModelImageSize
  AtoList ato_list;
  // Settings whose lists the settings check box leaves disabled on this
  // model (the fields are sent all the same).
  std::span<const SettingField> left_disabled;
  WarningDialog check;          // the detector did not answer
  WarningDialog mismatch;       // the detector is another model
};
// The model table, in comparison order.
std::span<const ModelRow> ModelTable();
// The row of a model code; nullptr for code 0 and codes without a row.
const ModelRow* ModelRowFor(uint8_t model_code);

// The ATO list of a model code (the radius list when the code has no row).
AtoList AtoListOf(uint8_t model_code);

// First row whose identity equals `model_id` exactly (all 10 characters);
// code 0 and the default image size when none does.
ModelInfo DeriveModel(std::string_view model_id);
inline ModelInfo DeriveModel() { return DeriveModel(BuildModelId()); }

}  // namespace quorvan
