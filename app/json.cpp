/*
 * Writes JSON compactly, keeping non-ASCII text and replacing invalid UTF-8.
 */
#include "app/json.h"

namespace quorvan {

std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace quorvan
