#!/usr/bin/env bash
# Whole-module cost: CPU seconds per second of audio (real-time factor) of both plug-ins loaded
# from their VST3 bundles by korvel-render, at 48 kHz in 128-sample blocks with every chain stage
# at its heaviest, and of FluidSynth rendering the same MIDI file for scale (when installed:
# apt-get install fluidsynth fluid-soundfont-gm).
#
# usage: tools/bench/module-rtf.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
render="$build/tools/render/korvel-render_artefacts/Release/korvel-render"
instrument="$build/plugin/Korvel_artefacts/Release/VST3/Korvel.vst3"
effect="$build/plugin/KorvelFX_artefacts/Release/VST3/Korvel FX.vst3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 64 notes held for 20 seconds (MIDI keys 32..95), one track, 480 ticks per beat at 120 bpm.
perl -e '
  my $track = "";
  for my $k (32..95) { $track .= pack("C4", 0, 0x90, $k, 90); }
  $track .= pack("C3", 0x81, 0x96, 0x00) . pack("C3", 0x80, 32, 0);
  for my $k (33..95) { $track .= pack("C4", 0, 0x80, $k, 0); }
  $track .= pack("C4", 0, 0xff, 0x2f, 0);
  print "MThd", pack("Nnnn", 6, 0, 1, 480), "MTrk", pack("N", length $track), $track;
' > "$work/dense.mid"

heavy=(--param crushAdpcm=2-bit --param crushRate=42000 --param crushAntiAlias=Clean --param crushTone=100
       --param crushMacro=0 --param reverbMode=Space --param reverbMix=50 --param "xaStream=37.8 kHz 8-bit")

echo "== Korvel, 64 voices, heaviest chain, 48 kHz, 128-sample blocks"
"$render" play "$instrument" --midi "$work/dense.mid" --out "$work/instrument.wav" --rate 48000 --block 128 \
  --param voices=64 "${heavy[@]}"

echo "== Korvel FX, heaviest chain on 20 s of stereo noise, 48 kHz, 128-sample blocks"
# 20 s of stereo white noise at half scale, 32-bit float WAV.
perl -e '
  srand(7); my $n = 20 * 48000 * 2; my $data = "";
  $data .= pack("f<", (rand() - 0.5)) for 1..$n;
  print "RIFF", pack("V", 36 + length $data), "WAVEfmt ", pack("VvvVVvv", 16, 3, 2, 48000, 48000 * 8, 8, 32),
        "data", pack("V", length $data), $data;
' > "$work/noise.wav"
"$render" process "$effect" --in "$work/noise.wav" --out "$work/effect.wav" --block 128 "${heavy[@]}"

if command -v fluidsynth >/dev/null && [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ]; then
  echo "== FluidSynth, same MIDI file, 48 kHz"
  /usr/bin/time -f "cpu: %U s user + %S s system for 22 s of audio" \
    fluidsynth -ni -F "$work/fluid.wav" -r 48000 /usr/share/sounds/sf2/FluidR3_GM.sf2 "$work/dense.mid" >/dev/null
fi
