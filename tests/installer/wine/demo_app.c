/* The application the installer tests install: it loads its plugin, and with an argument it
   writes that file beside itself, as a program that keeps data in its own folder does. With
   "--hold READY STOP" it keeps running, as a program the user has open, from the moment it has
   written READY until STOP exists (a minute at most). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  HMODULE plugin = LoadLibraryA("plugin.dll");
  if (plugin == NULL) return 2;
  if (argc > 3 && strcmp(argv[1], "--hold") == 0) {
    FILE* ready = fopen(argv[2], "w");
    if (ready == NULL) return 3;
    fclose(ready);
    for (int i = 0; i < 1200 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    return 0;
  }
  if (argc > 1) {
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 3;
    fputs("written at run time\n", out);
    fclose(out);
  }
  return 0;
}
