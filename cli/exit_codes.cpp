#include "cli/exit_codes.h"

namespace quorvan::cli {

ExitCode ExitForOpenError(const Error& error) {
  return error.code == ErrorCode::DeviceLost ? kExitDeviceLost : kExitPortOpen;
}

}  // namespace quorvan::cli
