// How the standalone gateway waits to be stopped (Ctrl+C, or the end signal), one file per system.
#pragma once

namespace quillfen::testgw {

// Call before any thread starts.
void prepare_stop();
// Returns once the program is asked to stop.
void wait_for_stop();

}  // namespace quillfen::testgw
