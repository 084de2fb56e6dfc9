#!/usr/bin/env bash
# The installer build through the runner, as the page calls it: the answer on stdout and each
# "nsis-log" line on stderr as it is emitted. The compiler is the runner's nsis/makensis (a link
# to Debian's makensis) with our template beside it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

mkdir -p "$e2e_tmp/web" "$e2e_tmp/app/res" "$e2e_tmp/config/.brisolet-cache"
echo '<p>hi</p>' > "$e2e_tmp/web/index.html"
printf 'MZ app' > "$e2e_tmp/app/Demo.exe"
echo data > "$e2e_tmp/app/res/data.txt"
echo skip > "$e2e_tmp/app/res/trace.log"
# A cached runtime installer: the build takes it without going to the network.
printf 'MZ offline stand-in' > "$e2e_tmp/config/.brisolet-cache/MicrosoftEdgeWebView2RuntimeInstallerX64.exe"

args() {  # args MODE LANGUAGES
  cat <<JSON
{"sourceDir":"$e2e_tmp/web","outputFile":"$e2e_tmp/out/web.zemo","configDir":"$e2e_tmp/config",
 "packOptions":{"sortByPath":true},
 "nsisOptions":{"appDir":"$e2e_tmp/app","mainExe":"Demo.exe","appName":"演示 App","appVersion":"2.0.1",
   "appId":"com.example.demo","outputDir":"$e2e_tmp/out","installScope":"both","languages":$2,
   "excludeFiles":["*.log"],"compressionLevel":1,"webview2":{"mode":"$1","minVersion":"110.0.1587.63"},
   "fileAssociations":[{"ext":".demo","description":"Demo file"}],"versionMode":"manual"}}
JSON
}

# Event lines as "level message", one per line.
events() {
  node -e '
    const lines = require("fs").readFileSync(process.argv[1], "utf8").split("\n").filter(Boolean);
    for (const l of lines) { const e = JSON.parse(l); if (e.event !== "nsis-log") throw l; console.log(e.payload.level + " " + e.payload.message); }
  ' "$e2e_tmp/.stderr"
}

installer="$e2e_tmp/out/演示 App-2.0.1-setup.exe"

invoke build_nsis_installer "$(args skip '["SimpChinese"]')"
check_eq "skip build succeeds" "$RC" 0
check_eq "answer" "$OUT" "{\"message\":\"安装包生成成功: $installer\",\"outputFile\":\"$installer\",\"installerSizeBytes\":$(stat -c %s "$installer" 2>/dev/null || echo 0)}"
check_eq "lines without the runtime" "$(events | cut -d'|' -f1)" "info 准备打包 演示 App v2.0.1
progress 5
progress 30
progress 40
progress 85
progress 90
progress 95
progress 100"
check_eq "package written first" "$(events | sed -n 3p)" "progress 30|ZEMO 打包完成: $e2e_tmp/out/web.zemo"
listing=$(7zz l -ba -slt "$installer" | sed -n 's/^Path = //p' | grep -v -e '^\$PLUGINSDIR/' | LC_ALL=C sort)
# The list and the uninstaller are named after the product, the list after the build too.
check_match "installer content: the files, the uninstaller and its list of them" "$listing" \
  $'^Demo\.exe\nres/data\.txt\nuninstall-([0-9a-f]{16})-[0-9a-f]{16}\.files\nuninstall-\\1\.exe$'


invoke build_nsis_installer "$(args offlineInstaller '["SimpChinese","English"]')"
check_eq "offline build succeeds" "$RC" 0
check_eq "lines with the runtime" "$(events | cut -d'|' -f1 | tr '\n' ' ')" \
  "info 准备打包 演示 App v2.0.1 progress 5 progress 30 progress 40 progress 50 progress 80 progress 85 progress 90 progress 95 progress 100 "
check_eq "only the installer and the package in the output folder" "$(ls -A "$e2e_tmp/out" | LC_ALL=C sort | tr '\n' '|')" "web.zemo|演示 App-2.0.1-setup.exe|"
check_contains "runtime bundled" "$(7zz l -ba -slt "$installer" | sed -n 's/^Path = //p')" "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"

# As root on a machine with another user (nobody): a configuration in a folder open to all,
# where that user made the cache, bundles nothing of theirs; with the runtime's download refused
# (the development build's origin), the build fails with the download's text. A temporary folder
# of theirs holds no build folder: the build fails naming it.
if [ "$(id -u)" = 0 ]; then
  shared="$e2e_tmp/drop"
  mkdir -p "$shared/config/.brisolet-cache"
  chmod 1777 "$shared"
  printf 'MZ-ATTACKER' > "$shared/config/.brisolet-cache/MicrosoftEdgeWebview2Setup.exe"
  chown -R nobody "$shared/config"
  invoke build_nsis_installer "$(args downloadBootstrapper '["SimpChinese"]' | sed "s|\"configDir\":\"$e2e_tmp/config\"|\"configDir\":\"$shared/config\"|")"
  check_eq "another user's cache: the build fails" "$RC" 1
  check_contains "with the download's text" "$OUT" "下载 WebView2 安装程序失败: "
  check_contains "and says why the cache was passed over" "$(events)" \
    "info 不使用 WebView2 缓存目录 $shared/config/.brisolet-cache: Permission denied: not passing through the folder $shared/config, which another user owns in a sticky folder that all may write to，改为下载到本次构建的目录"

  foreign_tmp="$e2e_tmp/foreign-tmp"
  mkdir -p "$foreign_tmp"
  chmod 0777 "$foreign_tmp"
  chown nobody "$foreign_tmp"
  TMPDIR=$foreign_tmp invoke build_nsis_installer "$(args skip '["SimpChinese"]')"
  check_eq "another user's temporary folder" "$RC|$OUT" \
    "1|创建临时目录失败: the temporary folder $foreign_tmp is not safe for private folders: $foreign_tmp belongs to another user (uid $(id -u nobody)) (set TMPDIR to a folder that only you or root can change)"
  check_eq "nothing made there" "$(ls -A "$foreign_tmp")" ""
fi

# A language is a file name to makensis: only NSIS's own are taken.
invoke build_nsis_installer "$(args skip '["SimpChinese","../../../tmp/x"]')"
check_eq "unknown language" "$RC|$OUT" "1|不支持的安装语言: ../../../tmp/x"

invoke build_nsis_installer "{\"sourceDir\":\"$e2e_tmp/web\",\"outputFile\":\"$e2e_tmp/o.zemo\",\"configDir\":\"\"}"
check_eq "nsisOptions required" "$OUT" "invalid args \`nsisOptions\` for command \`build_nsis_installer\`: command build_nsis_installer missing required key nsisOptions"
invoke build_nsis_installer "{\"sourceDir\":\"$e2e_tmp/web\",\"outputFile\":\"$e2e_tmp/o.zemo\",\"nsisOptions\":{\"languages\":null,\"appName\":null},\"configDir\":\"\"}"
check_eq "options reader" "$OUT" "invalid args \`nsisOptions\` for command \`build_nsis_installer\`: invalid type: null, expected a string"
invoke build_nsis_installer "{\"sourceDir\":\"$e2e_tmp/web\",\"outputFile\":\"$e2e_tmp/o.zemo\",\"nsisOptions\":{},\"configDir\":\"\"}"
check_eq "empty options stop after packing" "$OUT|$(events | wc -l)" "请指定应用目录|3"

# An output folder shared with other users: the installer's name taken by another user's file, or
# a folder of theirs on the way, is refused by name before the compiler runs.
if [ "$(id -u)" = 0 ]; then
  shared="$e2e_tmp/shared"
  mkdir -p "$shared/theirs"
  chmod 1777 "$shared"
  chown nobody "$shared/theirs"
  printf 'theirs' >"$shared/演示 App-2.0.1-setup.exe"
  chown nobody "$shared/演示 App-2.0.1-setup.exe"
  chmod 666 "$shared/演示 App-2.0.1-setup.exe"
  kind="which another user owns in a sticky folder that all may write to"
  invoke build_nsis_installer "$(args skip '["SimpChinese"]' | sed "s|\"outputDir\":\"$e2e_tmp/out\"|\"outputDir\":\"$shared\"|")"
  check_eq "another user's file at the installer's name" "$RC|$OUT" \
    "1|创建临时文件失败: Permission denied: not writing into $shared/演示 App-2.0.1-setup.exe, $kind"
  check_eq "their file untouched" "$(cat "$shared/演示 App-2.0.1-setup.exe")" "theirs"
  invoke build_nsis_installer "$(args skip '["SimpChinese"]' | sed "s|\"outputDir\":\"$e2e_tmp/out\"|\"outputDir\":\"$shared/theirs/inst\"|")"
  check_eq "another user's folder on the way" "$RC|$OUT" \
    "1|创建输出目录失败: Permission denied: not passing through the folder $shared/theirs, $kind"
fi

# The development build's release feed is a refused loopback port.
invoke fetch_webview2_versions '{}'
check_eq "feed unreachable" "$RC" 1
check_contains "feed failure text" "$OUT" "请求微软 API 失败: "

e2e_finish
