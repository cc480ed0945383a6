#pragma once
// A pipe a thread writes to so that another one's poll() wakes: both ends
// non-blocking (a full pipe is signalled already; an empty one reads as
// nothing) and closed on exec, so no program we start inherits them.

namespace quorvan {

// ends[0] is for reading, ends[1] for writing; false (and errno) when the
// system gives no pipe.
bool OpenSelfPipe(int ends[2]);

}  // namespace quorvan
