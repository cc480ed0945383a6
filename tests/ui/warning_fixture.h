/*
 * Two WarningDialog entries for the dialog tests: a two-line warning and a three-line one. The
 * tests expect them to come out centred at 16 px and left-aligned at 29 px respectively.
 */
#pragma once
// Two warning dialogs as the core describes them, for the window's tests.

#include <string_view>

#include "device/warnings.h"

namespace quorvan::testing {

inline constexpr std::string_view kCheckK310Lines[] = {
    "Вы пытаетесь установить прошивку для Karnelle N30 Vex.",
    "Убедитесь, что модель Вашего радар-детектора - N30 Vex.",
};
inline constexpr WarningDialog kCheckK310{165, "CCheckK310", "Внимание!", 226, 46, 12, true, kCheckK310Lines};

inline constexpr std::string_view kDifferentN30VexLines[] = {
    "This model is different.",
    "This firmware is for the N30Vex.",
    "Please check it again. RD is a N30Vex?",
};
inline constexpr WarningDialog kDifferentN30Vex{171, "CDifferentN30Vex", "STATUS", 143, 56, 22, false,
                                                kDifferentN30VexLines};

}  // namespace quorvan::testing
