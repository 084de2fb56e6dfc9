/* The application's DLL. */
#include <windows.h>

/* Exports a function returning 42 and a DllMain that lets LoadLibrary succeed. */
__declspec(dllexport) int plugin_answer(void) { return 42; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
