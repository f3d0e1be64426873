#pragma once

namespace tiberlin::util {

// Lowers the calling thread to the background nice value (10): well below
// the engine's own threads, still above work the rest of the machine marks
// as idle. Only this thread (on Linux a nice value is per thread); a thread
// may always lower itself, so this cannot fail for want of rights. Does
// nothing elsewhere.
void run_in_background();

}  // namespace tiberlin::util
