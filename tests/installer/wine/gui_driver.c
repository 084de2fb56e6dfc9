/* Runs an installer with its pages and answers them as a user who takes every default does:
   Next (or OK, Yes, Finish) wherever it is enabled, and Close once an aborted install leaves only
   that. A box that offers Retry gets it when its text holds RETRY-TEXT, Ignore otherwise, or
   Cancel where it has no Ignore. The text of every box it answers goes to LOG, one line each, in UTF-8. Ends with
   the installer's exit code, or 99 when the installer has not ended after two minutes.
   Usage: gui_driver LOG RETRY-TEXT PROGRAM [ARGUMENT...], the arguments without blanks. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static DWORD installer_pid;
static const char* log_path;
static wchar_t retry_text[256];
static HWND stuck_window, logged_window;
static int stuck_polls;

static void log_text(const wchar_t* text) {
  char bytes[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  if (n <= 0) return;
  FILE* out = fopen(log_path, "ab");
  if (out == NULL) return;
  fwrite(bytes, 1, (size_t)n - 1, out);
  fputc('\n', out);
  fclose(out);
}

static int usable(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  return button != NULL && IsWindowVisible(button) && IsWindowEnabled(button);
}

static void press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

static BOOL CALLBACK answer(HWND window, LPARAM unused) {
  (void)unused;
  DWORD pid = 0;
  wchar_t class_name[64];
  GetWindowThreadProcessId(window, &pid);
  GetClassNameW(window, class_name, 64);
  if (pid != installer_pid || !IsWindowVisible(window) || wcscmp(class_name, L"#32770") != 0) return TRUE;
  /* A message box holds its text in the static control 0xFFFF; the installer's own window and
     the language dialog have none. */
  if (GetDlgItem(window, 0xFFFF) != NULL) {
    wchar_t text[2048] = L"";
    GetDlgItemTextW(window, 0xFFFF, text, 2048);
    if (window != logged_window) log_text(text);
    logged_window = window;
    if (usable(window, IDRETRY)) {
      press(window, wcsstr(text, retry_text) != NULL ? IDRETRY : usable(window, IDIGNORE) ? IDIGNORE : IDCANCEL);
      return TRUE;
    }
    if (usable(window, IDYES)) {
      press(window, IDYES);
      return TRUE;
    }
  }
  if (usable(window, IDOK)) {
    stuck_window = NULL;
    press(window, IDOK);
  } else if (usable(window, IDCANCEL)) {
    /* Next can be off for a moment between pages; Close is the only way on once it stays off. */
    if (stuck_window == window && ++stuck_polls >= 10) {
      press(window, IDCANCEL);
    } else if (stuck_window != window) {
      stuck_window = window;
      stuck_polls = 0;
    }
  }
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 4) return 98;
  log_path = argv[1];
  MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, retry_text, 256);
  /* The arguments go unquoted: NSIS takes /D= only so. */
  char command[4096] = "\"";
  strncat(command, argv[3], sizeof command - strlen(command) - 1);
  strncat(command, "\"", sizeof command - strlen(command) - 1);
  for (int i = 4; i < argc; ++i) {
    strncat(command, " ", sizeof command - strlen(command) - 1);
    strncat(command, argv[i], sizeof command - strlen(command) - 1);
  }
  STARTUPINFOA startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 97;
  installer_pid = process.dwProcessId;
  for (int waited = 0; WaitForSingleObject(process.hProcess, 100) == WAIT_TIMEOUT; waited += 100) {
    if (waited > 120000) {
      TerminateProcess(process.hProcess, 99);
      return 99;
    }
    EnumWindows(answer, 0);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}
