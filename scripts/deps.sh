# Installs the Debian packages VUVuve needs that are not there yet. Sourced by the run
# and test scripts; uses sudo when not run as root.
vuvuve_install_deps() {
  local wanted=(cmake ninja-build g++ nasm mtools dosfstools fdisk libsdl2-dev libncurses-dev
    zlib1g-dev libxbyak-dev "$@")
  local missing=()
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# The Windows cross build and its tests: mingw-w64 for i686 with POSIX threads and its zlib,
# Wine with its 32-bit part (which needs the i386 architecture), and the tools the Windows
# stage of the tests uses.
vuvuve_install_windows_deps() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture for Wine's 32-bit part"
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -qq || true
  fi
  vuvuve_install_deps g++-mingw-w64-i686-posix libz-mingw-w64-dev libgtest-dev wine \
    wine32:i386 zip xvfb xdotool x11-utils imagemagick python3 "$@"
}
