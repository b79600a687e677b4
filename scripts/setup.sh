#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  cmake g++ ninja-build ccache pkg-config
  juce-modules-source
  libgtest-dev libbenchmark-dev
  lv2-dev liblilv-dev lilv-utils
  fontconfig-config fonts-dejavu-core
  fluidsynth fluid-soundfont-gm sox
  xvfb xauth xdotool x11-apps imagemagick
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q </dev/null
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
