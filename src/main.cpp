// The desktop program: everything happens in the shell's run, which never returns.
#include "desktop/linux/desktop_app.h"

int main(int argc, char** argv) { gtk_shell::run(argc, argv); }
