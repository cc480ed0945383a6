#include "device/model.h"

#include <array>

#ifndef QUORVAN_BUILD_MODEL_ID
#define QUORVAN_BUILD_MODEL_ID "K-310     "
#endif

namespace quorvan {
namespace {
constexpr std::array<ModelRow, 5> kModels{{
    {1, "K-310     ", 0x39FFF},
    {2, "K-410     ", 0x39FFF},
    {3, "K-510     ", 0x2FFFF},
    {4, "N30Vex    ", 0x39FFF},
    {5, "N40Vex    ", 0x39FFF},
}};
}  // namespace

std::string_view BuildModelId() { return QUORVAN_BUILD_MODEL_ID; }

bool IsSpeedListModel(uint8_t model_code) {
  return model_code == 1 || model_code == 2 || model_code == 5;
}

std::span<const ModelRow> ModelTable() { return kModels; }

ModelInfo DeriveModel(std::string_view model_id) {
  ModelInfo info;
  for (const ModelRow& row : kModels) {
    if (row.id == model_id) {
      info.ModelCode = row.code;
      info.ModelImageSize = row.image_size;
      return info;
    }
  }
  return info;
}

}  // namespace quorvan
