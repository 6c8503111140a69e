// A system error as the shell's messages show it: the system's text, then its number.
#pragma once

#include <cstdint>
#include <string>

namespace quillfen::shell {

#ifdef _WIN32
std::string os_text(std::uint32_t error);  // a GetLastError() code
#else
std::string os_text(int err);  // an errno value
#endif

}  // namespace quillfen::shell
