#!/bin/sh
# The message thread's CPU use with each editor's first page showing in a real window, at 100 %
# and 150 % zoom: while a host plays (transport running, notes or audio going through) and idle,
# each with the mascot animating and held still (the editor's own share).
# Usage: tools/bench/editor-cpu.sh [BUILD_DIR] [SECONDS]
# korvel-render starts its own Xvfb when DISPLAY is not set. Painting by the X server itself
# (Xvfb) is not counted. The measured stretch runs the message loop as a host's event loop does
# (asleep until the next event), so the tool's own polling is not counted either.
set -e
build=${1:-build}
seconds=${2:-10}
render="$build/tools/render/korvel-render_artefacts/Release/korvel-render"
korvel="$build/plugin/Korvel_artefacts/Release/VST3/Korvel.vst3"
fx="$build/plugin/KorvelFX_artefacts/Release/VST3/Korvel FX.vst3"
for bundle in "$korvel" "$fx"; do
  for scale in 1 1.5; do
    for mascot in "" --still-mascot; do
      "$render" watch "$bundle" --scale "$scale" --seconds "$seconds" $mascot
      "$render" watch "$bundle" --scale "$scale" --seconds "$seconds" --idle $mascot
    done
  done
done
