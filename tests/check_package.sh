#!/usr/bin/env bash
# The Debian package as a user gets it: wraps the build tree it is given
# with CPack (install and strip, no second build), unpacks the .deb into a
# temporary root and checks that
#   - the unpacked program runs: --version names the package's version,
#     --help lists the options, it serves as its own engine host, and the
#     installed example system drives the
#     simulated engine from a folder outside the source and build trees;
#   - the files a desktop, man and a software centre look for are there;
#   - Depends come from the libraries (the Qt ones among them);
#   - lintian finds no error, appstreamcli and desktop-file-validate accept
#     the metadata and man reads the manual page without a warning.
# scripts/package.sh makes the Release package for users; this checks the
# same install rules and package settings on the test build.
#
#   bash tests/check_package.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for tool in cpack dpkg-deb lintian appstreamcli desktop-file-validate man; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing; bash scripts/install-deps.sh installs it"
    exit 1
  fi
done

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi
debs=("$work"/out/probix_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  cat "$work/cpack.log"
  echo "FAIL: expected one probix_*.deb, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
echo "package: $(basename "$deb")"

root=$work/root
dpkg-deb -x "$deb" "$root"
version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# libpoppler-qt6-3 comes from the PDF plug-in, which the program loads only
# when it opens a PDF; libsane1 is named by hand: the first scan loads it.
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libc6 libpoppler-qt6-3 libsane1; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends does not name $lib"
done

expected=(
  usr/bin/probix
  usr/share/applications/com.halvex.probix.desktop
  usr/share/metainfo/com.halvex.probix.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/probix.svg
  usr/share/man/man1/probix.1.gz
  usr/share/doc/probix/copyright
  usr/share/doc/probix/changelog.gz
  usr/share/doc/probix/trace-format.md
  usr/share/doc/probix/command-scripts.md
  usr/share/doc/probix/simulated-engine.md
  usr/share/doc/probix/examples/sim-two-lanes.json
  usr/share/doc/probix/examples/sample-job.txt
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/probix.png")
done
for f in "${expected[@]}"; do
  [ -f "$root/$f" ] || fail "$f is not in the package"
done
# A PNG's width and height are the big-endian words at bytes 16 and 20.
for size in 16 48 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/probix.png
  [ -f "$png" ] || continue
  shape=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$shape" = "${size}x${size}" ] || fail "$png is $shape, not ${size}x${size}"
done

# The PDF plug-in lies where the installed program's run path ($ORIGIN/...)
# leads, and every library it needs is found.
runpath=$(readelf -d "$root/usr/bin/probix" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
plugin=${runpath//\$ORIGIN/$root/usr/bin}/probix-pdf.so
if [[ "$runpath" != '$ORIGIN/'* ]]; then
  fail "the program's run path is '$runpath', not one relative to the program"
elif [ ! -f "$plugin" ]; then
  fail "no PDF plug-in where the program's run path leads: $plugin"
elif ldd "$plugin" | grep -q "not found"; then
  fail "the PDF plug-in needs libraries that are not there: $(ldd "$plugin" | grep "not found" | tr '\n' ' ')"
fi

# The program, run from a folder of its own with a home of its own: it must
# need nothing from the trees it was built in.
probix=$root/usr/bin/probix
mkdir -p "$work/elsewhere" "$work/home"
run() {
  (cd "$work/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/home" \
     XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" "$probix" "$@")
}
out=$(run --version) || fail "probix --version exited with $?"
[ "$out" = "Corvane Probix $version" ] || fail "probix --version printed '$out', the package is $version"
out=$(run --help) || fail "probix --help exited with $?"
for option in --engine --sim-config --script --settings --version; do
  grep -q -- "$option" <<<"$out" || fail "probix --help does not mention $option"
done
if ! run --headless --sim-config "$root/usr/share/doc/probix/examples/sim-two-lanes.json" >"$work/headless.log" 2>&1; then
  cat "$work/headless.log"
  fail "the headless start on the installed two-lane example failed"
elif ! grep -q "Connected" "$work/headless.log"; then
  cat "$work/headless.log"
  fail "the headless start on the installed two-lane example did not connect"
fi
# The installed program is its own engine host too.
if ! run --headless --engine-host --sim-config "$root/usr/share/doc/probix/examples/sim-two-lanes.json" \
     >"$work/hosted.log" 2>&1 || ! grep -q "Connected" "$work/hosted.log"; then
  cat "$work/hosted.log"
  fail "the headless start with the simulated engine in an engine host failed"
fi
# No path of the source or build tree in the program: nothing it could
# look for there once installed.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
for dir in "$source_dir" "$build"; do
  if grep -qaF "$dir/" "$probix" || { [ -f "${plugin:-}" ] && grep -qaF "$dir/" "$plugin"; }; then
    fail "the installed program holds the path $dir: $(grep -aoF "$dir/" "$probix" | head -n 3 | tr '\n' ' ')"
  fi
done

if ! appstreamcli validate --no-net "$root/usr/share/metainfo/com.halvex.probix.metainfo.xml"; then
  fail "appstreamcli does not accept the metainfo file"
fi
if ! desktop-file-validate "$root/usr/share/applications/com.halvex.probix.desktop"; then
  fail "desktop-file-validate does not accept the desktop entry"
fi
# Every option --help names has an entry (a tagged paragraph) in the manual
# page.
manual=$(gzip -dc "$root/usr/share/man/man1/probix.1.gz" | sed 's/\\-/-/g')
entries=$(awk 'tagged { print; tagged = 0 } /^\.TP/ { tagged = 1 }' <<<"$manual")
for option in $(run --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qE -- "^\.B[IR]? (.* )?$option( |\$)" <<<"$entries" || fail "the manual page has no entry for $option"
done
for section in SYNOPSIS OPTIONS '"EXIT STATUS"' FILES EXAMPLES; do
  grep -q "^\.SH $section" <<<"$manual" || fail "the manual page has no section $section"
done
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/probix.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "man warns about the manual page: $man_warnings"

# lintian: errors fail; the warnings and notes are shown (packaging/CMakeLists.txt
# says why the ones left are left).
if ! lintian --fail-on error --info "$deb"; then
  fail "lintian reports errors"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
