#pragma once

namespace quillfen {

// The program: start-up, then the window's event loop until the window closes.
int run(int argc, char** argv);

}  // namespace quillfen
