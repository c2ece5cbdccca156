# Installs the Debian packages VUVuve needs that are not there yet. Sourced by the run
# and test scripts; uses sudo when not run as root.
vuvuve_install_deps() {
  local wanted=(cmake ninja-build g++ nasm mtools dosfstools libsdl2-dev libncurses-dev
    zlib1g-dev "$@")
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
