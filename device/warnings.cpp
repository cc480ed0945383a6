/*
 * Looks up a model code's row and returns a pointer into that row, to either its check dialog or
 * its mismatch dialog, or nullptr when the code has no row.
 */
#include "device/warnings.h"

#include "device/model.h"

namespace quorvan {

const WarningDialog* CheckDialogFor(uint8_t model_code) {
  const ModelRow* row = ModelRowFor(model_code);
  return row != nullptr ? &row->check : nullptr;
}

const WarningDialog* MismatchDialogFor(uint8_t model_code) {
  const ModelRow* row = ModelRowFor(model_code);
  return row != nullptr ? &row->mismatch : nullptr;
}

const WarningDialog* DialogFor(const ModelWarning& warning) {
  // Any kind other than Check gets the mismatch dialog, and a model code without a row gives
  // nullptr for both kinds.
  return warning.kind == WarningKind::Check ? CheckDialogFor(warning.model_code)
                                            : MismatchDialogFor(warning.model_code);
}

}  // namespace quorvan
