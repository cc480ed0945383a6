#pragma once
// The build's model: BUILD_MODEL_ID (10 characters, space padded, set by the
// build option of the same name) and what follows from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvan {

inline constexpr size_t kModelIdLength = 10;
inline constexpr uint32_t kDefaultImageSize = 0x39FFF;

// The identity string this build is made for (from the build option).
std::string_view BuildModelId();

struct ModelInfo {
  uint8_t ModelCode = 0;                     // 0..5
  uint32_t ModelImageSize = kDefaultImageSize;
};

// Codes 1, 2 and 5 show the ATO speed list; 0, 3 and 4 the radius list.
bool IsSpeedListModel(uint8_t model_code);

struct ModelRow {
  uint8_t code;
  std::string_view id;          // 10 characters
  uint32_t image_size;
};
// The model table, in comparison order (codes 1 to 5).
std::span<const ModelRow> ModelTable();

// First row whose identity equals `model_id` exactly (all 10 characters);
// code 0 and the default image size when none does.
ModelInfo DeriveModel(std::string_view model_id);
inline ModelInfo DeriveModel() { return DeriveModel(BuildModelId()); }

}  // namespace quorvan
