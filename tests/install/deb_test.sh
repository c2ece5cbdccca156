#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` from the build folder makes vuvuve_<version>_<arch>.deb
# with exactly the installed files under /usr, the libraries it needs declared, and a root
# unpacked from it with dpkg -x runs the bundled monitor from any directory.
# Usage: deb_test.sh CPACK BUILD_DIR VERSION
set -u

CPACK=$1
BUILD=$2
VERSION=$3

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

(cd "$BUILD" && "$CPACK" -G DEB -B "$WORK/pkg" >"$WORK/cpack.log" 2>&1) ||
  { echo "FAIL: cpack: $(cat "$WORK/cpack.log")"; exit 1; }
deb=$(ls "$WORK"/pkg/vuvuve_"$VERSION"_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no vuvuve_${VERSION}_*.deb in: $(ls "$WORK/pkg")"; exit 1; }

# Every file, and nothing else.
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$WORK/files"
cat >"$WORK/expected" <<'EOF'
./usr/bin/vuvuve
./usr/bin/vuvuve-debugview
./usr/share/applications/vuvuve.desktop
./usr/share/icons/hicolor/scalable/apps/vuvuve.svg
./usr/share/man/man1/vuvuve.1.gz
./usr/share/vuvuve/BIOSData/VirtualBIOS_INT.bin
./usr/share/vuvuve/BIOSData/VirtualBios_0xf0000.bin
./usr/share/vuvuve/DOS.bin
EOF
diff -u "$WORK/expected" "$WORK/files" >"$WORK/files.diff" ||
  fail "the package's files differ: $(cat "$WORK/files.diff")"

# The control fields: name, version, and the libraries the programs link.
[ "$(dpkg-deb -f "$deb" Package)" = vuvuve ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$VERSION" ] ||
  fail "package version $(dpkg-deb -f "$deb" Version), project version $VERSION"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsdl2-2.0-0 zlib1g; do
  echo "$depends" | grep -q "\b$lib\b" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -Eq "libncursesw6|libtinfo6" || fail "Depends lacks curses: $depends"

# Unpacked into a scratch root, the program runs from an empty directory and finds its
# bundled disk and BIOS images.
dpkg -x "$deb" "$WORK/root"
mkdir -p "$WORK/empty"
(cd "$WORK/empty" && timeout 60 "$WORK/root/usr/bin/vuvuve" --headless --until '> ' --screen \
  >"$WORK/screen" 2>"$WORK/err")
status=$?
[ "$status" -eq 0 ] || fail "unpacked vuvuve: status $status: $(cat "$WORK/err")"
grep -q "VUVuve machine monitor" "$WORK/screen" ||
  fail "unpacked vuvuve: no monitor on the screen: $(cat "$WORK/screen") $(cat "$WORK/err")"
[ "$("$WORK/root/usr/bin/vuvuve" --version)" = "vuvuve $VERSION" ] ||
  fail "unpacked vuvuve --version: $("$WORK/root/usr/bin/vuvuve" --version)"
man -l "$WORK/root/usr/share/man/man1/vuvuve.1.gz" >/dev/null 2>&1 ||
  gzip -t "$WORK/root/usr/share/man/man1/vuvuve.1.gz" || fail "the manual page is not readable"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS"
