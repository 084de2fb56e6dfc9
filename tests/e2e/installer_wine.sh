#!/usr/bin/env bash
# The installers that the build makes, run under Wine as a Windows user runs them: silently, with
# and without /D=, in each install scope, over an earlier version, two products on one file type,
# into a folder where the program cannot be written, and then their uninstallers; and twice with
# their pages, answered by a driver program.
# Then, as another user of the machine would try them: links and lists planted in an all-users
# folder, the install folder written in other forms, two products that share file names, an
# earlier copy whose uninstaller is missing or broken, a product name that no file name carries as
# written, an English installer's box, and the vendor folder a change of scope leaves.
# Each case checks what a Windows user would: the files and their bytes, the uninstall entry, the
# shortcuts and the file types; after the uninstall, that exactly what was installed is gone and
# nothing else (a user's files in the install folder, and one the program wrote there, stay).
#
# This machine's kernel runs no 32-bit programs, so Wine runs only 64-bit ones here: the template
# is compiled for NSIS's amd64 target (the same script; Program Files and the 64-bit registry view
# instead of the x86 ones). The test programs come from mingw-w64. One Wine prefix for the whole
# run, made fresh in the build folder.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
for tool in "$wine64" "$wineserver" /usr/bin/x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-windres /usr/bin/Xvfb /usr/bin/makensis; do
  [ -x "$tool" ] || { echo "missing $tool (scripts/bootstrap test installs it)" >&2; exit 1; }
done

fixtures=$root/tests/installer/wine
export WINEPREFIX=${BRISOLET_BUILD_ROOT:-$root/build}/wine-prefix
# icacls is our own stand-in (below): Wine's takes any rights and sets none.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;icacls.exe=n" LANG=C.UTF-8
drive=$WINEPREFIX/drive_c
user_dir=$drive/users/$(id -un)
uninstall_root='Software\Microsoft\Windows\CurrentVersion\Uninstall'

# An X server of our own: Wine wants one for some of its start-up work and for any window.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$e2e_tmp/.display" 2>/dev/null &
xvfb_pid=$!
wine_cleanup() {
  "$wineserver" -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  e2e_cleanup
}
trap wine_cleanup EXIT
for _ in $(seq 100); do [ -s "$e2e_tmp/.display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$e2e_tmp/.display")"

rm -rf "$WINEPREFIX"
WINEARCH=win64 "$wine64" wineboot -i >/dev/null 2>&1 || true
"$wineserver" -w
[ -d "$drive/windows" ] || { echo "the Wine prefix could not be made" >&2; exit 1; }
# One server for the whole run: each command after the first then starts in a fraction of a second.
"$wineserver" -p
# Each run of icacls leaves its command line in C:\icacls.log.
x86_64-w64-mingw32-gcc -O1 -s -DLOG_FILE='"C:/icacls.log"' -o "$drive/windows/system32/icacls.exe" \
  "$root/tests/installer/wine/command_log.c"

# The runner beside a compiler of its own: makensis for the amd64 target, with our template.
mkdir -p "$e2e_tmp/bin/nsis"
cp "$INVOKE" "$e2e_tmp/bin/brisolet-invoke"
cp "$root/config/nsis/installer.nsi" "$e2e_tmp/bin/nsis/installer.nsi"
printf '#!/bin/sh\nexec /usr/bin/makensis -XTarget\\ amd64-unicode "$@"\n' >"$e2e_tmp/bin/nsis/makensis"
chmod +x "$e2e_tmp/bin/nsis/makensis"
INVOKE=$e2e_tmp/bin/brisolet-invoke

# The application: a real program with a version resource that loads its DLL, and data files in
# nested folders, some of which the exclude patterns leave out.
gcc_w64() { x86_64-w64-mingw32-gcc -O1 -s "$@"; }
make_app() {  # make_app FOLDER VERSION-MARK
  local app=$1
  mkdir -p "$app/data/nested" "$app/plugins/data" "$app/logs" "$app/数据"
  x86_64-w64-mingw32-windres "$fixtures/demo_app.rc" -O coff -o "$e2e_tmp/demo_app.res"
  gcc_w64 -o "$app/DemoApp.exe" "$fixtures/demo_app.c" "$e2e_tmp/demo_app.res"
  gcc_w64 -shared -o "$app/plugin.dll" "$fixtures/plugin.c"
  echo "readme $2" >"$app/data/readme.txt"
  echo "nested $2" >"$app/data/nested/deep.txt"
  echo "kept $2" >"$app/data/keep.txt"
  echo "plugin config $2" >"$app/plugins/data/plugin-config.txt"
  head -c 4096 /dev/urandom >"$app/blob.bin"
  echo "trace $2" >"$app/logs/trace.log"
  echo "说明 $2" >"$app/数据/说明.txt"
}
make_app "$e2e_tmp/app1" v1
mkdir -p "$e2e_tmp/app1/oldfolder" && echo old >"$e2e_tmp/app1/oldfolder/old-only.txt"
# The second version drops data\keep.txt and oldfolder\, and brings extra\new.txt.
make_app "$e2e_tmp/app2" v2
rm "$e2e_tmp/app2/data/keep.txt"
mkdir -p "$e2e_tmp/app2/extra" && echo new >"$e2e_tmp/app2/extra/new.txt"
installed1="DemoApp.exe plugin.dll data/keep.txt oldfolder/old-only.txt plugins/data/plugin-config.txt 数据/说明.txt"
excluded="data/readme.txt data/nested blob.bin logs/trace.log"
excludes='["data\\readme.txt","data/nested","blob.bin","*.log"]'

# Runtime installers that succeed and fail, in the build's WebView2 cache.
mkdir -p "$e2e_tmp/config-ok/.brisolet-cache" "$e2e_tmp/config-fail/.brisolet-cache"
gcc_w64 -DEXIT_CODE=0 -o "$e2e_tmp/config-ok/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe" "$fixtures/exit_with.c"
gcc_w64 -DEXIT_CODE=1 -o "$e2e_tmp/config-fail/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe" "$fixtures/exit_with.c"
# One that fails its first run only, noting each run in C:\webview2-runs.txt.
mkdir -p "$e2e_tmp/config-once/.brisolet-cache"
gcc_w64 -DRUNS_FILE='"C:/webview2-runs.txt"' -o "$e2e_tmp/config-once/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe" \
  "$fixtures/exit_with.c"
mkdir -p "$e2e_tmp/web" && echo '<p>hi</p>' >"$e2e_tmp/web/index.html"
# Answers an installer's pages as a user who takes every default, and Retry in the WebView2 box.
gcc_w64 -o "$e2e_tmp/gui_driver.exe" "$fixtures/gui_driver.c"
# Another product, which shares an install folder with the first.
mkdir -p "$e2e_tmp/other/second-data"
cp "$e2e_tmp/config-ok/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe" "$e2e_tmp/other/Second.exe"
echo "other data" >"$e2e_tmp/other/second-data/data.txt"

# build NAME APP SCOPE VERSION WEBVIEW2-MODE CONFIG [EXTRA-JSON]: builds and prints the installer's path.
build() {
  local out=$e2e_tmp/out/$1
  invoke build_nsis_installer "{\"sourceDir\":\"$e2e_tmp/web\",\"outputFile\":\"$out/web.zemo\",\"configDir\":\"$e2e_tmp/$6\",
    \"nsisOptions\":{\"appDir\":\"$2\",\"mainExe\":\"${MAIN_EXE:-DemoApp.exe}\",\"appName\":\"$1\",\"appVersion\":\"$4\",
      \"appId\":\"com.example.$1\",\"outputDir\":\"$out\",\"installScope\":\"$3\",\"languages\":[\"SimpChinese\",\"English\"],
      \"excludeFiles\":$excludes,\"compressionLevel\":1,\"webview2\":{\"mode\":\"$5\"}${7:+,$7}}}"
  [ "$RC" = 0 ] || { echo "build of $1 failed: $OUT" >&2; return 1; }
  json_get "$OUT" outputFile
}

# Runs a Windows program to its end.
win() {
  set +e
  timeout 180 "$wine64" "$@" >/dev/null 2>&1
  WIN_RC=$?
  set -e
}

# Uninstalls as Programs and Features does, and waits for the end: an NSIS uninstaller copies
# itself to %TEMP% and starts the copy with "_?={folder}" at the end of its command line, as it
# stands (no quotes), and that copy may then remove the original. Here that copy is made and run
# from a batch file, which passes the line as it is. The uninstaller is the folder's one, or the
# one named (two products in one folder have one each).
uninstall() {  # uninstall 'C:\Folder' [uninstall-{hex}.exe]
  local temp="C:\\users\\$(id -un)\\AppData\\Local\\Temp"
  local exe=${2:-$(cd "$(unix_path "$1")" && ls uninstall-*.exe)}
  mkdir -p "$(unix_path "$temp")"
  cp "$(unix_path "$1")/$exe" "$(unix_path "$temp")/Un_test.exe" || { WIN_RC=missing; return 0; }
  printf '@"%s\\Un_test.exe" /S _?=%s\r\n' "$temp" "$1" >"$(unix_path "$temp")/uninstall.bat"
  win cmd /c "$temp\\uninstall.bat"
  rm -f "$(unix_path "$temp")/Un_test.exe" "$(unix_path "$temp")/uninstall.bat"
}

# A silent install into a folder whose name holds a blank: /D= takes the rest of the command line
# as it stands, without quotes, and Wine quotes an argument that holds a blank, so a batch file
# passes the line.
install_into() {  # install_into SETUP 'C:\Folder'
  local temp="C:\\users\\$(id -un)\\AppData\\Local\\Temp"
  mkdir -p "$(unix_path "$temp")"
  printf '@"Z:%s" /S /D=%s\r\n' "${1//\//\\}" "$2" >"$(unix_path "$temp")/install.bat"
  win cmd /c "$temp\\install.bat"
  rm -f "$(unix_path "$temp")/install.bat"
}

# Wine's reg tool, on a loaded machine, now and then answers a query for a key that is there with
# neither the key nor its message that the key is missing (seen right after an installer wrote the
# key, twice in some fifty runs): an answer counts only when it has one of the two, and the
# question is asked again otherwise. One that never answers shows in the check that reads it.
reg_query() {  # reg_query KEY: the tool's answer, without CRs
  local out try
  for try in 1 2 3 4 5 6 7 8; do
    out=$("$wine64" reg query "$1" 2>"$e2e_tmp/.reg-error" | tr -d '\r') || true
    if grep -q '^HKEY_' <<<"$out"; then
      printf '%s\n' "$out"
      return 0
    fi
    # The tool prints that it found no key on its standard output.
    grep -q 'Unable to find the specified registry key' - "$e2e_tmp/.reg-error" <<<"$out" && return 0
    echo "reg query $1: no answer (try $try): $(head -c 200 "$e2e_tmp/.reg-error" | tr '\n' ' ')" >&2
    sleep 0.5
  done
  echo "reg query $1: no answer" >&2
  echo "(reg query gave no answer)"
}
# Changes the registry with the reg tool (add, delete, import), asked again when it fails.
reg_change() {
  local try
  for try in 1 2 3 4 5; do
    "$wine64" reg "$@" >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "reg $*: failed" >&2
  return 1
}

# The values of a registry key as "name=data" lines (none when the key is missing).
reg_values() {
  reg_query "$1" | awk -F '    ' 'NF >= 4 && $1 == "" { print $2 "=" $4 } /^\(reg query gave no answer\)$/ { print }'
}
reg_value() { reg_values "$1" | sed -n "s/^$2=//p"; }
# The file name of the uninstaller that an entry names.
uninstaller_of() { reg_value "$1" UninstallString | sed 's/^".*\\\(.*\)"$/\1/'; }

unix_path() { local p=${1#C:\\}; printf '%s/%s' "$drive" "${p//\\//}"; }

# Everything below a folder, one relative path a line, sorted.
tree_of() { (cd "$1" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) || true; }

check_installed() {  # check_installed LABEL FOLDER APP FILES...
  local label=$1 folder=$2 app=$3 f
  shift 3
  for f in "$@"; do
    check "$label: $f installed with its bytes" cmp -s "$app/$f" "$folder/$f"
  done
  for f in $excluded; do
    check "$label: excluded $f left out" test ! -e "$folder/$f"
  done
  check_match "$label: the uninstaller and its list" "$(ls "$folder" | grep uninstall)" $'^uninstall-([0-9a-f]{16})-[0-9a-f]{16}\\.files\nuninstall-\\1\\.exe$'
}

# A program of the install kept running, as a user keeps it open, until release_program.
hold_program() {  # hold_program 'C:\Folder\DemoApp.exe'
  rm -f "$drive/hold-ready" "$drive/hold-stop"
  "$wine64" "$1" --hold 'C:\hold-ready' 'C:\hold-stop' >/dev/null 2>&1 &
  held_pid=$!
  for _ in $(seq 200); do [ -e "$drive/hold-ready" ] && break; sleep 0.05; done
  [ -e "$drive/hold-ready" ] || { echo "the held program did not start" >&2; return 1; }
}
release_program() {
  touch "$drive/hold-stop"
  wait "$held_pid" || true
}

temp_runtime=$user_dir/AppData/Local/Temp/MicrosoftEdgeWebView2RuntimeInstallerX64.exe

# --- An all-users install into a folder that holds a user's files, then again without /D=.
name=SharedDemo
setup=$(build $name "$e2e_tmp/app1" "" 1.0.0 offlineInstaller config-ok)
mkdir -p "$drive/Shared/My Notes"
echo "my notes" >"$drive/Shared/My Notes/notes.txt"
echo "another program" >"$drive/Shared/other.exe"
win "$setup" /S '/D=C:\Shared'
check_eq "all users: the silent install succeeds" "$WIN_RC" 0
check_installed "all users" "$drive/Shared" "$e2e_tmp/app1" $installed1
key="HKLM\\$uninstall_root\\com.example.$name"
check_match "all users: the uninstall entry" "$(reg_value "$key" InstallLocation)|$(reg_value "$key" DisplayVersion)|$(reg_value "$key" UninstallString)" \
  '^C:\\Shared\|1\.0\.0\|"C:\\Shared\\uninstall-[0-9a-f]{16}\.exe"$'
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
check "all users: the start menu shortcut" test -f "$menu/$name.lnk"
check "all users: the runtime installer does not stay in %TEMP%" test ! -e "$temp_runtime"
# The program runs with its DLL and writes a file of its own into a folder the installer made.
win 'C:\Shared\DemoApp.exe' 'C:\Shared\data\runtime.log'
check_eq "the installed program runs" "$WIN_RC" 0
# A second install goes where the first one went, not into Program Files.
win "$setup" /S
check "all users: a second install makes no second copy" test ! -e "$drive/Program Files/$name"
check_eq "all users: the entry still names the first folder" "$(reg_value "$key" InstallLocation)" 'C:\Shared'
# Another product in the same folder, and a list of this product's name that another user
# planted there: it names files outside the folder, and the folder's other files through "."
# and ".." names and wildcards.
other_setup=$(MAIN_EXE=Second.exe build OtherDemo "$e2e_tmp/other" "" 1.0.0 skip config-ok)
win "$other_setup" /S '/D=C:\Shared'
other_key="HKLM\\$uninstall_root\\com.example.OtherDemo"
shared_exe=$(uninstaller_of "$key")
other_exe=$(uninstaller_of "$other_key")
for f in outside.txt drive.txt rooted.txt; do echo "not the installer's" >"$drive/$f"; done
printf '%s\r\n' '..\outside.txt' 'C:\drive.txt' '\rooted.txt' '*' 'My Notes\*.txt' '.\other.exe' 'My Notes\..\other.exe' \
  '...\..\other.exe' 'data\. \..\..\outside.txt' '..\' | iconv -f UTF-8 -t UTF-16LE >"$drive/Shared/${shared_exe%.exe}-0000000000000000.files"
uninstall 'C:\Shared' "$shared_exe"
check_eq "all users: a planted list removes nothing outside the folder" "$(cd "$drive" && ls outside.txt drive.txt rooted.txt 2>/dev/null)" \
  "$(printf '%s\n' drive.txt outside.txt rooted.txt)"
check_eq "all users: the other product in the folder keeps its files, its list and its uninstaller" "$(tree_of "$drive/Shared")" \
  "$( (printf '%s\n' 'My Notes' 'My Notes/notes.txt' Second.exe data data/runtime.log other.exe second-data second-data/data.txt
      cd "$drive/Shared" && ls "$other_exe" "${other_exe%.exe}"-*.files) | LC_ALL=C sort)"
check_eq "all users: the other product keeps its entry" "$(reg_value "$other_key" InstallLocation)" 'C:\Shared'
uninstall 'C:\Shared' "$other_exe"
check_eq "all users: what stays after the uninstall is what was there before and what the program wrote" \
  "$(tree_of "$drive/Shared")" "$(printf '%s\n' 'My Notes' 'My Notes/notes.txt' data data/runtime.log other.exe)"
check_eq "all users: the user's notes are untouched" "$(cat "$drive/Shared/My Notes/notes.txt")" "my notes"
check_eq "all users: the uninstall entry is gone" "$(reg_values "$key")" ""
check "all users: the start menu folder is gone" test ! -e "$menu"
rm -f "$drive/outside.txt" "$drive/drive.txt" "$drive/rooted.txt"

# --- A per-user install to a chosen folder over an existing file type, then an upgrade.
name=UserDemo
reg_change add 'HKCU\Software\Classes\.txt' /ve /d txtfile /f
assoc='"fileAssociations":[{"ext":".txt","description":"Demo text"}]'
setup1=$(build $name "$e2e_tmp/app1" perUser 1.0.0 skip config-ok "$assoc")
setup2=$(build $name "$e2e_tmp/app2" perUser 2.0.0 skip config-ok "$assoc")
# C:\MyApps was there before: the uninstall leaves it.
mkdir -p "$drive/MyApps"
win "$setup1" /S '/D=C:\MyApps\YS'
check_installed "per user" "$drive/MyApps/YS" "$e2e_tmp/app1" $installed1
check "per user: /D= wins over the default folder" test ! -e "$user_dir/AppData/Local/$name"
key="HKCU\\$uninstall_root\\com.example.$name"
check_eq "per user: the entry in the user's hive" "$(reg_value "$key" InstallLocation)" 'C:\MyApps\YS'
check_eq "per user: no all-users entry" "$(reg_values "HKLM\\$uninstall_root\\com.example.$name")" ""
check_eq "per user: the file type, in the user's classes, keeping the earlier one" \
  "$(reg_value 'HKCU\Software\Classes\.txt' '(Default)')|$(reg_value 'HKCU\Software\Classes\.txt' "com.example.$name.txt.previous")" \
  "com.example.$name.txt|txtfile"
check_eq "per user: the open command" "$(reg_value "HKCU\\Software\\Classes\\com.example.$name.txt\\shell\\open\\command" '(Default)')" \
  '"C:\MyApps\YS\DemoApp.exe" "%1"'
check "per user: the start menu shortcut" test -f "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$name/$name.lnk"
# While the program runs, neither the upgrade nor the uninstall touches anything, and a silent
# run says so by its exit code.
before=$(tree_of "$drive/MyApps/YS")
hold_program 'C:\MyApps\YS\DemoApp.exe'
win "$setup2" /S
check "running program: the upgrade fails" test "$WIN_RC" != 0
uninstall 'C:\MyApps\YS'
check "running program: the uninstall fails" test "$WIN_RC" != 0
check_eq "running program: nothing was removed or overwritten" "$(tree_of "$drive/MyApps/YS")" "$before"
check "running program: version 1's file is unchanged" cmp -s "$e2e_tmp/app1/data/keep.txt" "$drive/MyApps/YS/data/keep.txt"
check_eq "running program: the entry stays" "$(reg_value "$key" DisplayVersion)" 1.0.0
release_program
mkdir -p "$drive/MyApps/YS/data" && echo "the user's own" >"$drive/MyApps/YS/data/mine.txt"
win "$setup2" /S
check_eq "per user: the upgrade goes where the first install went" "$(reg_value "$key" InstallLocation)|$(reg_value "$key" DisplayVersion)" \
  'C:\MyApps\YS|2.0.0'
check "per user: the upgrade's new file" cmp -s "$e2e_tmp/app2/extra/new.txt" "$drive/MyApps/YS/extra/new.txt"
check "per user: the upgrade removes the file version 2 dropped" test ! -e "$drive/MyApps/YS/data/keep.txt"
check "per user: and the folder it dropped" test ! -e "$drive/MyApps/YS/oldfolder"
check_eq "per user: a user's file stays through the upgrade" "$(cat "$drive/MyApps/YS/data/mine.txt")" "the user's own"
check_match "per user: one list after the upgrade" "$(ls "$drive/MyApps/YS" | grep uninstall)" $'^uninstall-([0-9a-f]{16})-[0-9a-f]{16}\\.files\nuninstall-\\1\\.exe$'
rm -f "$drive/MyApps/YS/data/mine.txt"
uninstall 'C:\MyApps\YS'
check "per user: the uninstall removes what either version installed" test ! -e "$drive/MyApps/YS"
check "per user: and only that (the folder above, there before, stays)" test -d "$drive/MyApps"
check_eq "per user: the uninstall entry is gone" "$(reg_values "$key")" ""
check_eq "per user: the earlier file type is back" \
  "$(reg_value 'HKCU\Software\Classes\.txt' '(Default)')|$(reg_value 'HKCU\Software\Classes\.txt' "com.example.$name.txt.previous")" "txtfile|"
check_eq "per user: our file type is gone" "$(reg_values "HKCU\\Software\\Classes\\com.example.$name.txt")" ""

# --- Both scopes: /D= wins; without it the all-users default; a runtime installer that fails
# does not hold a silent install.
name=BothDemo
setup=$(build $name "$e2e_tmp/app1" both 1.0.0 offlineInstaller config-fail '"installDir":"Demo Both"')
win "$setup" /S '/D=C:\BothDir'
check_installed "both, /D=" "$drive/BothDir" "$e2e_tmp/app1" $installed1
uninstall 'C:\BothDir'
check "both, /D=: the uninstall removes the folder" test ! -e "$drive/BothDir"
win "$setup" /S
check_eq "both: a failing runtime installer does not stop a silent install" "$WIN_RC" 0
check_installed "both, default folder" "$drive/Program Files/Demo Both" "$e2e_tmp/app1" $installed1
check "both: the failed runtime installer does not stay in %TEMP%" test ! -e "$temp_runtime"
key="HKLM\\$uninstall_root\\com.example.$name"
check_eq "both: the all-users entry" "$(reg_value "$key" InstallLocation)" 'C:\Program Files\Demo Both'
# The user's root names another install of the product, as one of another scope would: the
# all-users uninstaller still works in its own root, and leaves that install's entry and shortcut.
user_key="HKCU\\$uninstall_root\\com.example.$name"
user_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$name"
all_menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"InstallLocation"="C:\\\\Elsewhere"\r\n"CurrentUser"="1"\r\n' \
  "${user_key/HKCU/HKEY_CURRENT_USER}" >"$drive/other-install.reg"
reg_change import 'C:\other-install.reg'
mkdir -p "$user_menu" && echo "another install's" >"$user_menu/$name.lnk"
uninstall 'C:\Program Files\Demo Both'
check "both: the uninstall removes the folder" test ! -e "$drive/Program Files/Demo Both"
check_eq "both: the uninstall entry is gone" "$(reg_values "$key")" ""
check "both: and the all-users shortcut" test ! -e "$all_menu"
check_eq "both: the user's entry of another install stays" "$(reg_value "$user_key" InstallLocation)" 'C:\Elsewhere'
check "both: and that install's shortcut" test -f "$user_menu/$name.lnk"
reg_change delete "$user_key" /f
rm -r "$user_menu" "$drive/other-install.reg"

# --- A change of scope: an upgrade from an all-users install to a per-user version leaves one
# copy and one entry, and none while the earlier copy's program runs.
setup2=$(build $name "$e2e_tmp/app2" perUser 2.0.0 skip config-ok '"installDir":"Demo Both"')
win "$setup" /S '/D=C:\BothDir'
hold_program 'C:\BothDir\DemoApp.exe'
win "$setup2" /S
check "scope change: while the earlier copy's program runs, the upgrade fails" test "$WIN_RC" != 0
check_eq "scope change: and leaves that copy and its entry alone" "$(reg_value "$key" InstallLocation)|$(reg_values "$user_key")" 'C:\BothDir|'
check_installed "scope change: the earlier copy" "$drive/BothDir" "$e2e_tmp/app1" $installed1
release_program
win "$setup2" /S
check_eq "scope change: the per-user upgrade succeeds" "$WIN_RC" 0
check "scope change: the all-users copy is gone" test ! -e "$drive/BothDir"
check_eq "scope change: and its entry" "$(reg_values "$key")" ""
check "scope change: and its shortcut" test ! -e "$all_menu"
entry=$(reg_values "$user_key")
folder=$(sed -n 's/^InstallLocation=//p' <<<"$entry")
check_eq "scope change: the per-user entry" "$(sed -n 's/^DisplayVersion=//p' <<<"$entry")" 2.0.0
check "scope change: the per-user copy" cmp -s "$e2e_tmp/app2/extra/new.txt" "$(unix_path "$folder")/extra/new.txt"
uninstall "$folder"
check "scope change: the uninstall removes the per-user copy" test ! -e "$(unix_path "$folder")"
check_eq "scope change: and its entry" "$(reg_values "$user_key")" ""

# --- Two all-users products on one extension that names txtfile before, uninstalled in both
# orders, the first installed again over itself in the second round. The folders above an install
# folder that its install made go at its uninstall.
classes='HKLM\Software\Classes\.txt'
ext_state() {  # the extension's type, then its earlier types as "name=data " in name order
  local values
  values=$(reg_values "$classes")
  printf '%s|%s' "$(sed -n 's/^(Default)=//p' <<<"$values")" "$(grep '\.previous=' <<<"$values" | LC_ALL=C sort | tr '\n' ' ')"
}
reg_change add "$classes" /ve /d txtfile /f
setup_a=$(build TypeA "$e2e_tmp/app1" "" 1.0.0 skip config-ok "$assoc,\"installDir\":\"Vendor\\\\App\"")
setup_b=$(build TypeB "$e2e_tmp/app1" "" 1.0.0 skip config-ok "$assoc")
type_a=com.example.TypeA.txt type_b=com.example.TypeB.txt
win "$setup_a" /S
check_installed "two products, the first" "$drive/Program Files/Vendor/App" "$e2e_tmp/app1" DemoApp.exe
install_into "$setup_b" 'C:\My Apps\Deep\App'
check_eq "two products: the second takes the extension over the first" "$(ext_state)" \
  "$type_b|$type_a.previous=txtfile $type_b.previous=$type_a "
uninstall 'C:\Program Files\Vendor\App'
check_eq "two products: the first uninstalled from below, the second takes its earlier type" "$(ext_state)" \
  "$type_b|$type_b.previous=txtfile "
check "two products: Program Files\Vendor, which the first install made, goes" test ! -e "$drive/Program Files/Vendor"
uninstall 'C:\My Apps\Deep\App'
check_eq "two products: then the extension's own type is back" "$(ext_state)" "txtfile|"
check "two products: C:\My Apps and its Deep, which the second install made, go" test ! -e "$drive/My Apps"
win "$setup_a" /S
install_into "$setup_b" 'C:\My Apps\App'
win "$setup_a" /S
check_eq "two products: the first installed again takes the extension back" "$(ext_state)" \
  "$type_a|$type_a.previous=$type_b $type_b.previous=txtfile "
uninstall 'C:\Program Files\Vendor\App'
check_eq "two products: the first uninstalled from the top, the second's type is back" "$(ext_state)" "$type_b|$type_b.previous=txtfile "
check "two products: the reinstall kept what the first install made" test ! -e "$drive/Program Files/Vendor"
uninstall 'C:\My Apps\App'
check_eq "two products: after the other order too, the extension's own type is back" "$(ext_state)" "txtfile|"
check_eq "two products: both types are gone" \
  "$(reg_values "HKLM\\Software\\Classes\\$type_a")$(reg_values "HKLM\\Software\\Classes\\$type_b")" ""
check "two products: C:\My Apps goes again" test ! -e "$drive/My Apps"

# --- An install that cannot write a file stops before the shortcuts, the file types and the
# entry. Wine run by root writes into read-only folders and over read-only files, so a folder
# takes the program's name instead.
mkdir -p "$drive/Blocked/DemoApp.exe"
win "$setup_b" /S '/D=C:\Blocked'
check_eq "blocked: a silent install that cannot write its program fails" "$WIN_RC" 2
check_eq "blocked: no uninstall entry" "$(reg_values "HKLM\\$uninstall_root\\com.example.TypeB")" ""
check "blocked: no start menu shortcut" test ! -e "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/TypeB"
check_eq "blocked: no file type" "$(ext_state)" "txtfile|"

# --- The pages, answered by the driver: the same failure stops the install with a message;
# then a runtime installer that fails once is run again on Retry, and the install completes.
name=PagesDemo
setup=$(build $name "$e2e_tmp/app1" "" 1.0.0 offlineInstaller config-once)
gui() {  # gui SETUP ARGUMENT...: runs it through the driver, which logs each box to C:\gui.log
  local setup=$1
  shift
  rm -f "$drive/gui.log"
  win "$e2e_tmp/gui_driver.exe" 'C:\gui.log' WebView2 "Z:${setup//\//\\}" "$@"
}
mkdir -p "$drive/BlockedPages/DemoApp.exe"
gui "$setup" '/D=C:\BlockedPages'
check_eq "pages, blocked: the installer ends as aborted" "$WIN_RC" 2
# The language dialog offers the system's language first, English here (LANG=C.UTF-8), and the
# installer's own boxes speak it as its pages do.
check "pages, blocked: our box says, in the chosen language, that the install is not complete" \
  grep -qF 'The files in the install folder cannot be written; the installation is not complete: C:\BlockedPages' "$drive/gui.log"
check_eq "pages, blocked: no entry" "$(reg_values "HKLM\\$uninstall_root\\com.example.$name")" ""
check "pages, blocked: nothing after the files ran (not the runtime installer)" test ! -e "$drive/webview2-runs.txt"
rm -f "$drive/webview2-runs.txt"
gui "$setup"
check_eq "pages: the install completes" "$WIN_RC" 0
check_eq "pages: the WebView2 box was shown once" "$(grep -c 'WebView2 安装失败' "$drive/gui.log")" 1
check_eq "pages: Retry ran the runtime installer again" "$(cat "$drive/webview2-runs.txt")" $'run\nrun'
check "pages: the runtime installer does not stay in %TEMP%" test ! -e "$temp_runtime"
key="HKLM\\$uninstall_root\\com.example.$name"
check_eq "pages: the entry" "$(reg_value "$key" InstallLocation)" "C:\\Program Files\\$name"
uninstall "C:\\Program Files\\$name"
check "pages: the uninstall removes the folder" test ! -e "$drive/Program Files/$name"

# --- Another user plants links and lists in an all-users folder that the install made outside
# Program Files, where on Windows any signed-in user may change what a folder made in C:\ holds
# until the install sets its rights. A Unix link stands in for the junction of mklink /J, which
# needs no privilege; Wine reports it as a reparse point.
name=HostileDemo
setup=$(build $name "$e2e_tmp/app1" "" 1.0.0 skip config-ok)
rm -f "$drive/icacls.log"
win "$setup" /S '/D=C:\Hostile\App'
check_eq "links: the install succeeds" "$WIN_RC" 0
check_eq "links: the outermost folder the install made gets the rights of Program Files" \
  "$(tr -d '\r' <"$drive/icacls.log" 2>/dev/null)" \
  '"C:\windows\system32\icacls.exe" "C:\Hostile" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
hostile=$drive/Hostile/App
hostile_exe=$(uninstaller_of "HKLM\\$uninstall_root\\com.example.$name")
mkdir -p "$drive/victim/emptydir"
echo "the victim's" >"$drive/victim/v9.txt"
echo "the victim's" >"$drive/victim/keep.txt"
echo "the system's" >"$drive/windows/victim-sys.txt"
ln -s "$drive/victim" "$hostile/link"
ln -s "$drive/windows" "$hostile/winlink"
# A list of the product's name that names files through the links.
plant_list() {
  printf '%s\r\n' 'link\v9.txt' 'winlink\victim-sys.txt' 'link\emptydir\' 'link\keep.txt' |
    iconv -f UTF-8 -t UTF-16LE >"$hostile/${hostile_exe%.exe}-planted.files"
}
victim_state() { (tree_of "$drive/victim"; cat "$drive/victim/v9.txt" "$drive/victim/keep.txt" "$drive/windows/victim-sys.txt") 2>&1; }
victim_before=$(victim_state)
plant_list
win "$setup" /S
check_eq "links: an upgrade in place beside links it does not pass succeeds" "$WIN_RC" 0
check_eq "links: and deletes nothing through the planted list" "$(victim_state)" "$victim_before"
check "links: the planted list goes (only the list)" test ! -e "$hostile/${hostile_exe%.exe}-planted.files"
# The installed data folder becomes a link to the victim's folder, which holds a file of a name
# that the product's own list names (data\keep.txt).
plant_list
rm -r "$hostile/data"
ln -s "$drive/victim" "$hostile/data"
win "$setup" /S
check_eq "links: an upgrade whose files lie through a link stops before it writes" "$WIN_RC" 2
check_eq "links: and writes or deletes nothing there" "$(victim_state)" "$victim_before"
uninstall 'C:\Hostile\App' "$hostile_exe"
check_eq "links: the uninstall deletes nothing through a link or a planted list" "$(victim_state)" "$victim_before"
check_eq "links: it leaves the links as they are, and removes everything else" "$(cd "$hostile" && ls)" \
  "$(printf '%s\n' data link winlink)"
check_eq "links: the entry is gone" "$(reg_values "HKLM\\$uninstall_root\\com.example.$name")" ""
rm -rf "$drive/Hostile" "$drive/victim" "$drive/windows/victim-sys.txt"

# --- The install folder written in other forms than Windows keeps it: the entry records the
# folder as Windows resolves it, so the uninstall finds its entry, shortcut and file type again.
name=FormsDemo
setup=$(build $name "$e2e_tmp/app1" "" 1.0.0 skip config-ok '"fileAssociations":[{"ext":".revf","description":"Forms"}]')
key="HKLM\\$uninstall_root\\com.example.$name"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
for form in 'C:\Rev Trail.|C:\Rev Trail|C:\Rev Trail' 'C:\Rev Dbl\\App|C:\Rev Dbl\App|C:\Rev Dbl' \
  'C:\Rev Seg\.\App|C:\Rev Seg\App|C:\Rev Seg'; do
  IFS='|' read -r given folder top <<<"$form"
  install_into "$setup" "$given"
  check_eq "written forms: $given is recorded as $folder" "$(reg_value "$key" InstallLocation)" "$folder"
  check "written forms: the program lies in $folder" test -f "$(unix_path "$folder")/DemoApp.exe"
  uninstall "$folder"
  check_eq "written forms, $given: the uninstall removes the entry" "$(reg_values "$key")" ""
  check "written forms, $given: and the shortcut" test ! -e "$menu"
  check_eq "written forms, $given: and the file type" "$(reg_values "HKLM\\Software\\Classes\\com.example.$name.revf")" ""
  check "written forms, $given: and the folders the install made" test ! -e "$(unix_path "$top")"
done

# --- Two products that ship files of the same names (a toolkit's runtime) into one folder that
# was there: an upgrade's removal of what it dropped and an uninstall leave the other's files.
mkdir -p "$drive/SharedNames"
setup_a=$(build NamesA "$e2e_tmp/app1" "" 1.0.0 skip config-ok)
setup_a2=$(build NamesA "$e2e_tmp/app2" "" 2.0.0 skip config-ok)
setup_b=$(build NamesB "$e2e_tmp/app1" "" 1.0.0 skip config-ok)
rm -f "$drive/icacls.log"
win "$setup_a" /S '/D=C:\SharedNames'
win "$setup_b" /S '/D=C:\SharedNames'
check "shared names: a folder that was there keeps its rights" test ! -e "$drive/icacls.log"
exe_a=$(uninstaller_of "HKLM\\$uninstall_root\\com.example.NamesA")
exe_b=$(uninstaller_of "HKLM\\$uninstall_root\\com.example.NamesB")
win "$setup_a2" /S
check_eq "shared names: the first product's upgrade" "$WIN_RC|$(reg_value "HKLM\\$uninstall_root\\com.example.NamesA" DisplayVersion)" "0|2.0.0"
check "shared names: keeps a file it dropped that the other product has" test -f "$drive/SharedNames/data/keep.txt"
uninstall 'C:\SharedNames' "$exe_a"
for f in DemoApp.exe plugin.dll data/keep.txt plugins/data/plugin-config.txt "$exe_b"; do
  check "shared names: after the first product's uninstall, the second's $f stays" test -f "$drive/SharedNames/$f"
done
check "shared names: what only the first product had goes" test ! -e "$drive/SharedNames/extra/new.txt"
win 'C:\SharedNames\DemoApp.exe'
check_eq "shared names: the second product's program still starts" "$WIN_RC" 0
uninstall 'C:\SharedNames' "$exe_b"
check "shared names: the second uninstall removes the rest" test ! -e "$drive/SharedNames"

# --- An earlier all-users copy whose uninstaller is missing or broken, then a per-user version:
# while that copy's folder holds it, the install stops, says what to do and changes nothing;
# once the user has removed the folder, it removes the shortcut, file type and entry it left.
name=EarlyDemo
early_assoc='"fileAssociations":[{"ext":".early","description":"Early"}]'
setup1=$(build $name "$e2e_tmp/app1" "" 1.0.0 skip config-ok "$early_assoc")
setup2=$(build $name "$e2e_tmp/app2" perUser 2.0.0 skip config-ok "$early_assoc")
key="HKLM\\$uninstall_root\\com.example.$name"
user_key="HKCU\\$uninstall_root\\com.example.$name"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/$name"
early="$drive/Old Place/Rev Earlier"
install_into "$setup1" 'C:\Old Place\Rev Earlier'
early_exe=$(uninstaller_of "$key")
gcc_w64 -DEXIT_CODE=0 -o "$e2e_tmp/does_nothing.exe" "$fixtures/exit_with.c"
for broken in missing random empty "ends at once"; do
  case $broken in
    missing) rm "$early/$early_exe" ;;
    random) head -c 65536 /dev/urandom >"$early/$early_exe" ;;
    empty) : >"$early/$early_exe" ;;
    *) cp "$e2e_tmp/does_nothing.exe" "$early/$early_exe" ;;
  esac
  before=$(tree_of "$early")
  if [ "$broken" = missing ]; then
    # With its pages, in English: the box names the folder and what to do.
    gui "$setup2"
    check "earlier copy, uninstaller missing: the box names the folder and says what to do" \
      grep -qF "The earlier installation of $name (C:\\Old Place\\Rev Earlier) could not be uninstalled; the installation is not complete. Close $name if it is running and try again; if it still cannot be uninstalled (its uninstaller is missing or damaged, for example), delete that folder and run this setup again." "$drive/gui.log"
  else
    win "$setup2" /S
  fi
  check_eq "earlier copy, uninstaller $broken: the per-user install stops" "$WIN_RC" 2
  check_eq "earlier copy, uninstaller $broken: and changes nothing" \
    "$(tree_of "$early")|$(reg_value "$key" InstallLocation)|$(reg_values "$user_key")" "$before|C:\\Old Place\\Rev Earlier|"
done
rm -r "$drive/Old Place"
win "$setup2" /S
check_eq "earlier copy removed by hand: the per-user install succeeds" "$WIN_RC" 0
check_eq "earlier copy removed by hand: its entry goes" "$(reg_values "$key")" ""
check "earlier copy removed by hand: and its shortcut" test ! -e "$menu"
check_eq "earlier copy removed by hand: and its file type" "$(reg_values "HKLM\\Software\\Classes\\com.example.$name.early")" ""
check_eq "earlier copy removed by hand: the per-user entry" "$(reg_value "$user_key" DisplayVersion)" 2.0.0
uninstall "$(reg_value "$user_key" InstallLocation)"
check_eq "earlier copy removed by hand: the per-user copy uninstalls" "$(reg_values "$user_key")" ""

# --- A product name that no file name carries as written, in an English installer: the
# installer, the shortcut and the folders take the cleaned name, the entry shows the whole one,
# the uninstall finds the shortcut again, and the running-program box speaks English.
out=$e2e_tmp/out/acdc
invoke build_nsis_installer "{\"sourceDir\":\"$e2e_tmp/web\",\"outputFile\":\"$out/web.zemo\",\"configDir\":\"$e2e_tmp/config-ok\",
  \"nsisOptions\":{\"appDir\":\"$e2e_tmp/app1\",\"mainExe\":\"DemoApp.exe\",\"appName\":\"AC/DC Player\",\"appVersion\":\"1.0.0\",
    \"appId\":\"com.example.acdc\",\"outputDir\":\"$out\",\"languages\":[\"English\"],\"compressionLevel\":1,\"webview2\":{\"mode\":\"skip\"}}}"
check_eq "product name: the build succeeds" "$RC" 0
setup=$(json_get "$OUT" outputFile)
check_eq "product name: the installer's file name" "$(basename "$setup")" "AC_DC Player-1.0.0-setup.exe"
win "$setup" /S
key="HKLM\\$uninstall_root\\com.example.acdc"
check_eq "product name: the entry shows the whole name; the folder takes the cleaned one" \
  "$(reg_value "$key" DisplayName)|$(reg_value "$key" InstallLocation)" 'AC/DC Player|C:\Program Files\AC_DC Player'
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/AC_DC Player"
check "product name: the shortcut, in a Start-menu folder of the cleaned name" test -f "$menu/AC_DC Player.lnk"
hold_program 'C:\Program Files\AC_DC Player\DemoApp.exe'
gui "$setup"
release_program
check_eq "English installer: while the program runs, the install ends when the user cancels" "$WIN_RC" 2
check "English installer: the running-program box speaks English" grep -qF \
  'AC/DC Player is running (C:\Program Files\AC_DC Player\DemoApp.exe). Close it, then click Retry; click Cancel to quit.' "$drive/gui.log"
uninstall 'C:\Program Files\AC_DC Player'
check "product name: the uninstall removes the shortcut and its folder" test ! -e "$menu"
check_eq "product name: and the entry" "$(reg_values "$key")" ""

# --- A change of scope from the default all-users folder below a vendor folder: once the earlier
# copy is gone, so is the vendor folder its install made. Its main program is read-only there,
# which is no running program (Wine run by root opens it for writing anyway).
setup1=$(build VendorDemo "$e2e_tmp/app1" both 1.0.0 skip config-ok '"installDir":"Rev Vendor\\App"')
setup2=$(build VendorDemo "$e2e_tmp/app1" perUser 2.0.0 skip config-ok '"installDir":"Rev Vendor\\App"')
win "$setup1" /S
check "vendor folder: the all-users copy" test -f "$drive/Program Files/Rev Vendor/App/DemoApp.exe"
"$wine64" attrib +r 'C:\Program Files\Rev Vendor\App\DemoApp.exe' >/dev/null 2>&1
win "$setup2" /S
check_eq "vendor folder: the per-user version, over a read-only main program, replaces it" "$WIN_RC" 0
check "vendor folder: Program Files\\Rev Vendor, which the earlier install made, goes with it" \
  test ! -e "$drive/Program Files/Rev Vendor"
user_key="HKCU\\$uninstall_root\\com.example.VendorDemo"
uninstall "$(reg_value "$user_key" InstallLocation)"
check_eq "vendor folder: the per-user copy uninstalls" "$(reg_values "$user_key")" ""

e2e_finish
