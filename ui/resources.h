#pragma once
// The pictures of res/ live in this static library; a program that links it
// must register them before the first use.

namespace quorvan {
void EnsureResources();
}  // namespace quorvan
