#!/usr/bin/env bash
# Installs the Debian packages Probix builds, runs and tests with, when any is missing.
# Idempotent: does nothing (and needs no network) once everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-charts-dev libqt6opengl6-dev qt6-image-formats-plugins
  libqt6svg6 libgl-dev
  libjsoncpp-dev libunwind-dev zlib1g-dev libxxhash-dev libtiff-dev libpoppler-qt6-dev
  libsane-dev sane-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth fonts-dejavu-core
  dpkg-dev lintian appstream desktop-file-utils librsvg2-bin man-db
  openssh-client openssh-server
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
# The tests start an OpenSSH server of their own on 127.0.0.1; the package's
# system service must not start (nor be left enabled) on a build machine.
# invoke-rc.d asks policy-rc.d: 101 means "not now". One that is there
# already stays as it is.
policy=/usr/sbin/policy-rc.d
made_policy=
installing_server=
for p in "${missing[@]}"; do
  [ "$p" = openssh-server ] && installing_server=1
done
if [ -n "$installing_server" ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
cleanup() {
  [ -n "$made_policy" ] && $SUDO rm -f "$policy"
  return 0
}
trap cleanup EXIT
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
if [ -n "$installing_server" ] && command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  # Installed here for the tests: no system server at the next boot either.
  $SUDO systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
fi
