/*
 * Lets the standalone gateway wait for a console stop event: the console handler signals a
 * manual-reset event, which wait_for_stop blocks on.
 */
#include <windows.h>

#include "gateway/stop.h"

namespace quillfen::testgw {
namespace {

HANDLE g_stop = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

}  // namespace

void prepare_stop() {
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop() { ::WaitForSingleObject(g_stop, INFINITE); }

}  // namespace quillfen::testgw
