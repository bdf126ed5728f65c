#!/usr/bin/env bash
# The release package: builds the optimised preset and its Debian package, checks the package
# and what it installs with Debian's own tools, extracts it into a temporary root (the machine
# itself is not changed) and runs the packaged app's scenario from there.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset app >/dev/null
cmake --build --preset app
rm -rf build/app/package
cpack --preset app >/dev/null
debs=(build/app/package/shiye_*_amd64.deb)
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends Recommends

root=$(mktemp -d -t shiye-package-XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail() {
  echo "package: $*" >&2
  exit 1
}
for path in usr/bin/shiye usr/bin/shiye-cli usr/lib/*/shiye/shiye-window \
  usr/share/applications/com.shiye.desktop.desktop \
  usr/share/metainfo/com.shiye.desktop.metainfo.xml \
  usr/share/icons/hicolor/256x256/apps/com.shiye.desktop.png \
  usr/share/man/man1/shiye.1.gz usr/share/man/man1/shiye-cli.1.gz \
  usr/share/doc/shiye/copyright usr/share/doc/shiye/changelog.gz; do
  compgen -G "$root/$path" >/dev/null || fail "/$path is missing"
done
dpkg-deb --field "$deb" Depends | grep -q 'xdg-utils' || fail "Depends lacks xdg-utils"
# The recognition data of copied images is opened by name, not linked.
for data in tesseract-ocr-eng tesseract-ocr-chi-sim; do
  dpkg-deb --field "$deb" Depends | grep -qw "$data" || fail "Depends lacks $data"
done
# libcurl is loaded on the first AI request: the package names it, the programs do not link it,
# and the tray program links no web engine (that is the window program's).
dpkg-deb --field "$deb" Depends | grep -q 'libcurl4' || fail "Depends lacks libcurl4"
for program in usr/bin/shiye usr/bin/shiye-cli; do
  ! readelf -d "$root/$program" | grep -q 'NEEDED.*libcurl' || fail "/$program links libcurl"
done
! readelf -d "$root/usr/bin/shiye" | grep -q 'NEEDED.*WebEngine' || fail "/usr/bin/shiye links the web engine"
# What the resident tray process maps before its first show stays small: no network, crypto or
# shared logging library.
for library in libQt6Network libcrypto libssl libspdlog; do
  ! readelf -d "$root/usr/bin/shiye" | grep -q "NEEDED.*$library" ||
    fail "/usr/bin/shiye links $library"
done
# One version throughout: the package, the metainfo's release and the changelog.
version=$(dpkg-deb --field "$deb" Version)
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/com.shiye.desktop.metainfo.xml" ||
  fail "the metainfo's release is not $version"
zcat "$root/usr/share/doc/shiye/changelog.gz" | head -1 | grep -qF "shiye ($version)" ||
  fail "the changelog's last entry is not $version"

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/com.shiye.desktop.desktop"
echo "== appstreamcli validate"
appstreamcli validate --no-net --explain "$root/usr/share/metainfo/com.shiye.desktop.metainfo.xml"
echo "== lintian"
# Warnings left on purpose are listed in docs/architecture.md ("Installing").
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== the extracted package under Xvfb"
SHIYE_PACKAGE_ROOT="$root" SHIYE_BIN="$root/usr/bin/shiye" SHIYE_CLI="$root/usr/bin/shiye-cli" \
  bash tests/e2e/run.sh package/installed.test.js
