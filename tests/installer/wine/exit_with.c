/* Stands in for the WebView2 runtime installer: ends with the exit code its build names. */
int main(void) { return EXIT_CODE; }
