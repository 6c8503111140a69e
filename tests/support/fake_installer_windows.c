/* A stand-in for a release's installer: when started, it leaves "<its own path>.ran" beside
   itself and ends. */
#include <windows.h>

int main(void) {
  static wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(NULL, path, 32768 - 8);
  if (n == 0 || n >= 32768 - 8) return 1;
  lstrcatW(path, L".ran");
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(h);
  return 0;
}
