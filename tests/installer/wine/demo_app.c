/* The application the installer tests install: it loads its plugin, and with an argument it
   writes that file beside itself, as a program that keeps data in its own folder does. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  HMODULE plugin = LoadLibraryA("plugin.dll");
  if (plugin == NULL) return 2;
  if (argc > 1) {
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 3;
    fputs("written at run time\n", out);
    fclose(out);
  }
  return 0;
}
