/*
 * Holds the table of five models and looks rows up by model code or by the 10-character identity,
 * each by a linear scan in table order. The build's identity comes from QUORVAN_BUILD_MODEL_ID.
 * DeriveModel turns it into a code and an image size. From that code, callers reach the row's ATO
 * list, its left-disabled settings and its two warning dialogs.
 */
#include "device/model.h"

#include <array>

#include "device/messages.h"

#ifndef QUORVAN_BUILD_MODEL_ID
// With this default, DeriveModel() finds the first row: code 1, image size 0x39FFF.
#define QUORVAN_BUILD_MODEL_ID "K-310     "
#endif

namespace quorvan {
namespace {

using F = SettingField;

// The settings each model leaves alone.
constexpr std::array<F, 2> kSpeedModelsLeave{F::Level, F::Clock};
// K-510 leaves only Atspd alone, and N30Vex leaves three fields. The three speed-list models share
// kSpeedModelsLeave.
constexpr std::array<F, 1> kK510Leaves{F::Atspd};
constexpr std::array<F, 3> kN30VexLeaves{F::Acspd, F::Clock, F::Atspd};

// clang-format off
constexpr std::array<ModelRow, 5> kModels{{
    {.code = 1, .id = "K-310     ", .image_size = 0x39FFF, .ato_list = AtoList::kSpeed,
     .left_disabled = kSpeedModelsLeave,
     .check = {165, "CCheckK310", kAttentionCaption, 226, 46, 12, true, kCheckK310Lines},
     .mismatch = {170, "CDifferentK310", kAttentionCaption, 230, 58, 12, true, kDifferentK310Lines}},
    {.code = 2, .id = "K-410     ", .image_size = 0x39FFF, .ato_list = AtoList::kSpeed,
     .left_disabled = kSpeedModelsLeave,
     .check = {167, "CCheckK410", kStatusCaption, 224, 47, 12, false, kCheckK410Lines},
     .mismatch = {173, "CDifferentK410", kStatusCaption, 204, 60, 12, false, kDifferentK410Lines}},
    {.code = 3, .id = "K-510     ", .image_size = 0x2FFFF, .ato_list = AtoList::kRadius,
     .left_disabled = kK510Leaves,
     .check = {164, "CCheckK510", kStatusCaption, 143, 45, 22, false, kCheckK510Lines},
     .mismatch = {169, "CDifferentK510", kStatusCaption, 143, 56, 22, false, kDifferentK510Lines}},
    {.code = 4, .id = "N30Vex    ", .image_size = 0x39FFF, .ato_list = AtoList::kRadius,
     .left_disabled = kN30VexLeaves,
     .check = {166, "CCheckN30Vex", kStatusCaption, 143, 45, 22, false, kCheckN30VexLines},
     .mismatch = {171, "CDifferentN30Vex", kStatusCaption, 143, 56, 22, false, kDifferentN30VexLines}},
    {.code = 5, .id = "N40Vex    ", .image_size = 0x39FFF, .ato_list = AtoList::kSpeed,
     .left_disabled = kSpeedModelsLeave,
     .check = {168, "CCheckN40Vex", kStatusCaption, 143, 45, 22, false, kCheckN40VexLines},
     .mismatch = {172, "CDifferentN40Vex", kStatusCaption, 143, 56, 22, false, kDifferentN40VexLines}},
}};
// clang-format on

}  // namespace

std::string_view BuildModelId() { return QUORVAN_BUILD_MODEL_ID; }

std::span<const ModelRow> ModelTable() { return kModels; }

// Codes start at 1, so code 0 always falls through to nullptr.
const ModelRow* ModelRowFor(uint8_t model_code) {
  for (const ModelRow& row : kModels) {
    if (row.code == model_code) return &row;
  }
  return nullptr;
}

AtoList AtoListOf(uint8_t model_code) {
  const ModelRow* row = ModelRowFor(model_code);
  // An unknown code, 0 included, gets the radius list, the same as K-510 and N30Vex.
  return row != nullptr ? row->ato_list : AtoList::kRadius;
}

ModelInfo DeriveModel(std::string_view model_id) {
  ModelInfo info;
  for (const ModelRow& row : kModels) {
    // Every character is compared, so an id without its padding, such as "K-310", matches no row.
    // It keeps code 0 and kDefaultImageSize.
    if (row.id == model_id) {
      info.ModelCode = row.code;
      info.ModelImageSize = row.image_size;
      return info;
    }
  }
  return info;
}

}  // namespace quorvan
