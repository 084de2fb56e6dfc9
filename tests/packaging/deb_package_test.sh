#!/usr/bin/env bash
# Builds the Debian package from this build folder's binaries (cpack, the folder's own packaging
# settings; a test build needs no signing keys) and checks it as Debian's tools see it: lintian
# finds no error and no warning beyond the one the packaging cannot avoid, dpkg-deb shows the
# control fields and the files, and the installed program, stripped, still loads its window module.
set -euo pipefail
build=${BRISOLET_BUILD_ROOT:?the build folder}
version=${BRISOLET_VERSION:?the project version}
for tool in cpack lintian dpkg-deb dpkg-parsechangelog file dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/bootstrap test installs it)" >&2; exit 1; }
done

# The end-to-end scripts' checks, which need the runner of this build folder only to exist.
BRISOLET_INVOKE=$build/test/brisolet-invoke
. "$(dirname "$0")/../e2e/lib.sh"
tmp=$e2e_tmp

# The Ninja build has no preinstall step, so cpack installs what is built and builds nothing.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$tmp/out/brisolet_${version}_amd64.deb
[ -f "$deb" ] || { echo "no package at $deb" >&2; ls "$tmp/out" >&2; exit 1; }

# CPack's DEB generator calls ldconfig from postinst and postrm for any shared object under
# /usr/lib/<folder>, which the window module in /usr/lib/brisolet/ is. The calls find nothing
# to do there; this warning is the only one that stays.
lintian --no-cfg --pedantic --info --fail-on none "$deb" >"$tmp/lintian.txt" 2>"$tmp/lintian.err" ||
  { cat "$tmp/lintian.err" >&2; exit 1; }
tags=$(sed -n 's/^\([EW]\): brisolet: \([^ ]*\).*/\1 \2/p' "$tmp/lintian.txt" | sort -u | tr '\n' ' ')
check_eq "lintian's errors and warnings ($(tr '\n' ';' <"$tmp/lintian.txt"))" "$tags" "W maintscript-calls-ldconfig "
# Of its notes and pedantic remarks: the binaries are built with Debian's hardening flags and
# carry no compiler notes, and the desktop entry has keywords.
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro binary-has-unneeded-section \
  desktop-entry-lacks-keywords-entry; do
  check_eq "lintian: no $tag" "$(grep -E "^[A-Z]: brisolet: $tag( |$)" "$tmp/lintian.txt" || true)" ""
done

field() { dpkg-deb -f "$deb" "$1"; }
check_eq "Package" "$(field Package)" brisolet
check_eq "Version" "$(field Version)" "$version"
check_eq "Architecture" "$(field Architecture)" amd64
check_eq "Section" "$(field Section)" devel
check_eq "summary" "$(field Description | head -n 1)" \
  "Packs, signs and previews web application packages and builds their installers"
check_match "extended description" "$(field Description | sed -n 2p)" "^ Brisolet is a desktop tool "

# dpkg-shlibdeps' libraries, each with the lowest version its symbols need where the library
# states one (a pattern of that version; "-": a version may be given or not), and the fixed
# dependencies, which have none.
depends=$(field Depends)
while read -r name bound; do
  case $bound in
    -) bound_pattern='( \([^)]*\))?' ;;
    '') bound_pattern='' ;;
    *) bound_pattern=" \\(>= $bound\\)" ;;
  esac
  check_match "Depends names $name" ", $depends," ", $(sed 's/[.+]/\\&/g' <<<"$name")$bound_pattern,"
done <<'EOF'
libc6 2\.[0-9]+
libstdc++6 [0-9]+
libgcc-s1 -
libglib2.0-0 [0-9.]+
libgtk-3-0 [0-9.]+
libwebkit2gtk-4.1-0 [0-9.]+
libjavascriptcoregtk-4.1-0 -
libsoup-3.0-0 -
libcurl4 -
libssl3 -
libfmt9 -
libbrotli1 -
zlib1g -
fonts-noto-cjk
fonts-noto-color-emoji
nsis
pkexec
EOF
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | sort)
check_eq "each dependency once" "$(uniq -d <<<"$names")" ""

# The files, links and modes as dpkg-deb lists them (mode, path and link target).
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { line = $1 " " $6; if ($7 == "->") line = line " -> " $8; print line }' | sort)
check_eq "package contents" "$listing" "$(sort <<'EOF'
lrwxrwxrwx ./usr/bin/brisolet -> ../lib/brisolet/brisolet
-rwxr-xr-x ./usr/lib/brisolet/brisolet
-rw-r--r-- ./usr/lib/brisolet/icons/setup.ico
-rw-r--r-- ./usr/lib/brisolet/libbrisolet-desktop.so
-rw-r--r-- ./usr/lib/brisolet/nsis/installer.nsi
lrwxrwxrwx ./usr/lib/brisolet/nsis/makensis -> ../../../bin/makensis
-rw-r--r-- ./usr/share/applications/com.orvek.brisolet.desktop
-rw-r--r-- ./usr/share/doc/brisolet/changelog.gz
-rw-r--r-- ./usr/share/doc/brisolet/copyright
-rw-r--r-- ./usr/share/icons/hicolor/512x512/apps/com.orvek.brisolet.png
-rw-r--r-- ./usr/share/man/man1/brisolet.1.gz
EOF
)"

unpacked=$tmp/root
dpkg-deb -x "$deb" "$unpacked"
for binary in usr/lib/brisolet/brisolet usr/lib/brisolet/libbrisolet-desktop.so; do
  check_match "$binary is stripped" "$(file -b "$unpacked/$binary")" ", stripped$"
done
zcat "$unpacked/usr/share/doc/brisolet/changelog.gz" >"$tmp/changelog"
check_eq "the changelog's newest entry" "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" "$version"
check_match "the manual page's version" "$(zcat "$unpacked/usr/share/man/man1/brisolet.1.gz" | head -n 1)" "\"brisolet ${version//./\\.}\""
desktop=$unpacked/usr/share/applications/com.orvek.brisolet.desktop
check_eq "the desktop entry starts the installed program" "$(grep '^Exec=' "$desktop")" "Exec=/usr/bin/brisolet %u"
check_eq "the desktop entry handles brisolet: links" "$(grep '^MimeType=' "$desktop")" "MimeType=x-scheme-handler/brisolet;"
check_match "the desktop entry has keywords" "$(grep '^Keywords=' "$desktop")" "^Keywords=([^;]+;)+$"

# The copyright file names every npm package in the front end's bundle (the list its build wrote),
# with the version the lockfile gives, its licence and its notices, and the C++ header libraries.
bundle=$build/ui-bundle-packages.json
if [ -f "$root/ui/package.json" ]; then
  [ -f "$bundle" ] || { echo "the front end's build wrote no list of its packages at $bundle" >&2; exit 1; }
  node - "$unpacked/usr/share/doc/brisolet/copyright" "$bundle" "$root/ui/package-lock.json" >"$tmp/copyright-check.txt" <<'NODE'
const fs = require("fs");
const [copyright, bundle, lock] = process.argv.slice(2).map((file) => fs.readFileSync(file, "utf8"));
const paragraphs = copyright.split(/\n\n/).map((block) => {
  const fields = {};
  let last;
  for (const line of block.split("\n")) {
    if (line.startsWith(" ")) {
      fields[last] += `\n${line}`;
      continue;
    }
    last = line.slice(0, line.indexOf(":"));
    fields[last] = line.slice(line.indexOf(":") + 1).trim();
  }
  return fields;
});
const packages = JSON.parse(lock).packages;
const folders = JSON.parse(bundle);
console.log(`bundle ${folders.length}`);
for (const folder of folders) {
  const name = folder.slice(folder.lastIndexOf("node_modules/") + 13);
  const p = paragraphs.find((q) => q.Files === `ui/${folder}/*`);
  if (!p) console.log(`missing ${name}`);
  else if (!p.Comment?.includes(`${name} ${packages[folder].version},`)) console.log(`no version ${name}`);
  else if (!p.Copyright || !p.License || !p.License.includes("\n")) console.log(`no notice or licence text ${name}`);
}
for (const headers of ["nlohmann", "asio", "fmt"]) {
  const p = paragraphs.find((q) => q.Files === `/usr/include/${headers}/*`);
  if (!p || !p.Copyright || !p.License?.includes("\n")) console.log(`missing ${headers}`);
}
NODE
  check_eq "the copyright file names each bundled package and header library" \
    "$(grep -v '^bundle ' "$tmp/copyright-check.txt")" ""
  # The list is the bundle's: the libraries the page is built from are in it.
  for name in react react-dom @heroui/react react-markdown tailwindcss; do
    check_contains "the bundle's packages include $name" "$(cat "$bundle")" "\"node_modules/$name\""
  done
fi

# Without a display the program ends in its window module, which it loads from beside itself:
# so the stripped program found the module and bound every symbol the module takes from it.
mkdir -p "$tmp/home"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" \
  dbus-run-session -- "$unpacked/usr/lib/brisolet/brisolet" >/dev/null 2>"$tmp/start.txt"
status=$?
set -e
check_eq "the installed program without a display" "$(grep -v '^dbus-daemon' "$tmp/start.txt") (exit $status)" \
  "error while running the application: cannot open display: (DISPLAY is not set) (exit 101)"

e2e_finish
