/* Stands in for a system tool the installer runs: adds its whole command line, in UTF-8, as one
   line to the file that its build names (LOG_FILE), and ends with 0. */
#include <stdio.h>
#include <windows.h>

int main(void) {
  char line[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, NULL, NULL);
  FILE* out = fopen(LOG_FILE, "ab");
  if (out == NULL || n <= 0) return 3;
  fwrite(line, 1, (size_t)n - 1, out);
  fputc('\n', out);
  fclose(out);
  return 0;
}
