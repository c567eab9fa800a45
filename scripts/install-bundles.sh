#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into the user's plug-in folders (~/.vst3, ~/.lv2),
# replacing earlier copies. The Standalone programs stay in the build folder.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 INSTRUMENT_ARTEFACTS FX_ARTEFACTS" >&2; exit 2; }

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
for artefacts in "$1" "$2"; do
  for bundle in "$artefacts"/VST3/*.vst3 "$artefacts"/LV2/*.lv2; do
    [ -d "$bundle" ] || { echo "missing bundle in $artefacts" >&2; exit 1; }
    case "$bundle" in
      *.vst3) dest="$HOME/.vst3" ;;
      *.lv2) dest="$HOME/.lv2" ;;
    esac
    rm -rf "$dest/$(basename "$bundle")"
    cp -r "$bundle" "$dest/"
    echo "installed $dest/$(basename "$bundle")"
  done
done
