/* Stands in for the WebView2 runtime installer: ends with the exit code its build names. Built
   with RUNS_FILE, it adds a line to that file on each run and fails only the first one. */
#include <stdio.h>

int main(void) {
#ifdef RUNS_FILE
  int runs = 0;
  FILE* file = fopen(RUNS_FILE, "rb");
  if (file != NULL) {
    for (int c; (c = fgetc(file)) != EOF;) runs += c == '\n';
    fclose(file);
  }
  file = fopen(RUNS_FILE, "ab");
  if (file == NULL) return 3;
  fputs("run\n", file);
  fclose(file);
  return runs == 0 ? 1 : 0;
#else
  return EXIT_CODE;
#endif
}
