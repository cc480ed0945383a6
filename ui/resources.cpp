#include "ui/resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a global function, so it cannot be used inside a namespace.
static void RegisterQuorvanResources() { Q_INIT_RESOURCE(quorvan); }

namespace quorvan {

void EnsureResources() {
  static const bool registered = (RegisterQuorvanResources(), true);
  (void)registered;
}

}  // namespace quorvan
