#include "device/warnings.h"

#include <array>

namespace quorvan {
namespace {

// The texts of each dialog, one static text per line, top to bottom.
constexpr std::array<std::string_view, 2> kCheckK310Lines{
    "Вы пытаетесь установить прошивку для Karnelle N30 Vex.",
    "Убедитесь, что модель Вашего радар-детектора - N30 Vex.",
};
constexpr std::array<std::string_view, 3> kDifferentK310Lines{
    "В детектор будет загружена прошивка для Karnelle N-30 Vex",
    "Радар-детектор другой модели может быть безвозвратно поврежден!",
    "Внимательно проверьте модель подключенного радар-детектора.",
};
constexpr std::array<std::string_view, 2> kCheckK410Lines{
    "Вы пытаетесь установить прошивку для Vostrel K-410LX.",
    "Убедитесь, что номер модели Вашего радар-детектора - K-410LX.",
};
constexpr std::array<std::string_view, 3> kDifferentK410Lines{
    "Вы пытаетесь установить прошивку для Vostrel K-410LX.",
    "Подключен радар-детектор другой модели.",
    "Проверьте номер модели Вашего радар-детектора.",
};
constexpr std::array<std::string_view, 2> kCheckK510Lines{
    "This firmware is for the K-510LX.",
    "Please check it again. RD is a K-510LX?",
};
constexpr std::array<std::string_view, 3> kDifferentK510Lines{
    "This model is different.",
    "This firmware is for the K-510LX.",
    "Please check it again. RD is a K-510LX?",
};
constexpr std::array<std::string_view, 2> kCheckN30VexLines{
    "This firmware is for the N30Vex.",
    "Please check it again. RD is a N30Vex?",
};
constexpr std::array<std::string_view, 3> kDifferentN30VexLines{
    "This model is different.",
    "This firmware is for the N30Vex.",
    "Please check it again. RD is a N30Vex?",
};
constexpr std::array<std::string_view, 2> kCheckN40VexLines{
    "This firmware is for the N40Vex.",
    "Please check it again. RD is a N40Vex?",
};
constexpr std::array<std::string_view, 3> kDifferentN40VexLines{
    "This model is different.",
    "This firmware is for the N40Vex.",
    "Please check it again. RD is a N40Vex?",
};

// One check dialog and one mismatch dialog per model code, 1 to 5.
const std::array<WarningDialog, 5> kCheckDialogs{{
    {165, "CCheckK310", "Внимание!", 226, 46, 12, true, kCheckK310Lines},
    {167, "CCheckK410", "STATUS", 224, 47, 12, false, kCheckK410Lines},
    {164, "CCheckK510", "STATUS", 143, 45, 22, false, kCheckK510Lines},
    {166, "CCheckN30Vex", "STATUS", 143, 45, 22, false, kCheckN30VexLines},
    {168, "CCheckN40Vex", "STATUS", 143, 45, 22, false, kCheckN40VexLines},
}};
const std::array<WarningDialog, 5> kDifferentDialogs{{
    {170, "CDifferentK310", "Внимание!", 230, 58, 12, true, kDifferentK310Lines},
    {173, "CDifferentK410", "STATUS", 204, 60, 12, false, kDifferentK410Lines},
    {169, "CDifferentK510", "STATUS", 143, 56, 22, false, kDifferentK510Lines},
    {171, "CDifferentN30Vex", "STATUS", 143, 56, 22, false, kDifferentN30VexLines},
    {172, "CDifferentN40Vex", "STATUS", 143, 56, 22, false, kDifferentN40VexLines},
}};

}  // namespace

const WarningDialog* CheckDialogFor(uint8_t model_code) {
  if (model_code < 1 || model_code > kCheckDialogs.size()) return nullptr;
  return &kCheckDialogs[model_code - 1];
}

const WarningDialog* MismatchDialogFor(uint8_t model_code) {
  if (model_code < 1 || model_code > kDifferentDialogs.size()) return nullptr;
  return &kDifferentDialogs[model_code - 1];
}

}  // namespace quorvan
