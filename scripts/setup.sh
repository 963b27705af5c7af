#!/usr/bin/env bash
# Installs the Debian packages Corvane needs to build and test. Safe to run again:
# when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev openssl
  libpugixml-dev
  libsystemd-dev
  libpam0g-dev libpam-wrapper
  libcrypt-dev
  libgtest-dev googletest
  python3 curl lftp
  wget aria2 axel tnftp rclone python3-aioftp
  qt6-base-dev qt6-svg-dev
  xvfb xauth fonts-dejavu-core
  dbus-daemon
  fail2ban
  systemd
  clang libclang-rt-14-dev
  debhelper lintian logrotate webalizer
  haproxy glusterfs-server glusterfs-client iproute2
  prometheus-cpp-dev libcivetweb-dev prometheus
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# Installing needs root: as root the packages are installed directly (a minimal Debian has no
# sudo), as another user through sudo, which asks for the password.
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
