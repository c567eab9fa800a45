#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need.
# Idempotent: when everything is present it only runs dpkg-query and exits.
#
# usage: scripts/install-deps.sh [--bench]
#   --bench  also installs the peers tools/bench/module-rtf.sh compares the modules with
#            (FluidSynth with its General MIDI soundfont, Calf's and Dragonfly's LV2 plug-ins).
#            Neither the build nor the tests need them.
set -euo pipefail

bench=0
for arg in "$@"; do
  case "$arg" in
    --bench) bench=1 ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config ccache
  juce-modules-source juce-tools
  libflac-dev libvorbis-dev libogg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth x11-apps netpbm
  libstk-dev zlib1g-dev libpng-dev
  nodejs
)
if [ "$bench" -eq 1 ]; then
  packages+=(fluidsynth fluid-soundfont-gm calf-plugins dragonfly-reverb-lv2 time)
fi

missing=()
# npm installs the glTF validator the mascot tests run. Some Node.js builds bring their own npm
# (and conflict with Debian's npm package): only ask for the package when no npm is on the path.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "error: packages missing (${missing[*]}) and not root and no sudo" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
