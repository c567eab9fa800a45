#!/usr/bin/env bash
# Whole-module cost against the peers a musician would otherwise load, in CPU seconds per second
# of audio at 48 kHz in 256-sample blocks, both sides in the same run:
#
#   1. dense MIDI (64 overlapping held notes on four channels and a 16-notes-per-second
#      arpeggio): Korvel with the layered presets Glass Halo and Ensemble Strings at 64 voices,
#      against FluidSynth with the General MIDI soundfont;
#   2. stereo pink noise through the heaviest chain (2-bit ADPCM, clean anti-alias, tone, 42 kHz
#      hold, "Space" at 50 %, disc stream 37.8 kHz 8-bit), against Calf Crusher followed by
#      Dragonfly Room Reverb (the crusher at 6 bits and 6x sample reduction, the reverb at its
#      defaults);
#   3. the same noise through a typical chain (4-bit ADPCM, 8 bits, "Room" at 40 %, no disc
#      stream), against the same pair.
#
# Each comparison runs three times; the printed ratio (Korvel / peer) is the median of the three.
# An effect chain's ratio in a run is taken against the mean of the peer pair's figures measured
# just before and just after it, so that the shared machine's drift in speed falls on both sides.
# The Korvel modules and both LV2 peers are hosted by korvel-render, whose figure is the CPU time
# of the render loop alone; FluidSynth's is its process time less that of loading its soundfont.
# Without the peers (`make bench-deps` installs them) only Korvel's own figures are printed.
# Run it while nothing else loads the machine (the project's builds share a lock for that).
#
# usage: [RUNS=3] tools/bench/module-rtf.sh [BUILD_DIR] [SECONDS]   (default: build, 60)
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
runs=${RUNS:-3}
rate=48000
block=256
render="$build/tools/render/korvel-render_artefacts/Release/korvel-render"
instrument="$build/plugin/Korvel_artefacts/Release/VST3/Korvel.vst3"
effect="$build/plugin/KorvelFX_artefacts/Release/VST3/Korvel FX.vst3"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
calf=/usr/lib/lv2/calf.lv2
dragonfly=/usr/lib/lv2/DragonflyRoomReverb.lv2
for needed in "$render" "$instrument" "$effect"; do
  [ -e "$needed" ] || { echo "error: $needed is missing: build first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- Material -----------------------------------------------------------------------------------
# Dense MIDI, format 0, 480 ticks per beat at 120 bpm (960 ticks per second). Channels 1-4 each
# hold a chord of 16 keys, struck again every 4 s (the channels a second apart, so 64 notes are
# always held and releases overlap the new strikes); channel 5 plays a 16-notes-per-second
# arpeggio over two octaves. Programs for FluidSynth: strings on channels 1-2, a warm pad on 3-4,
# a piano for the arpeggio.
perl -e '
  my ($seconds) = @ARGV; my $tps = 960; my @events;
  my @programs = (48, 48, 89, 89, 0);
  for my $c (0..4) { push @events, [0, pack("C2", 0xc0 | $c, $programs[$c])]; }
  for my $c (0..3) {
    for (my $t = $c; $t < $seconds - 1; $t += 4) {
      my $end = ($t + 4 < $seconds ? $t + 4 : $seconds) - 0.02;
      for my $k (0..15) {
        my $key = 36 + $c * 7 + $k * 2;
        push @events, [int(($t + $k * 0.01) * $tps), pack("C3", 0x90 | $c, $key, 70 + ($k * 5) % 40)];
        push @events, [int($end * $tps), pack("C3", 0x80 | $c, $key, 0)];
      }
    }
  }
  for (my $n = 0; $n < ($seconds - 1) * 16; ++$n) {
    my $key = 60 + (0, 4, 7, 12, 16, 19, 24, 19, 16, 12, 7, 4)[$n % 12];
    push @events, [int($n * $tps / 16), pack("C3", 0x94, $key, 90)];
    push @events, [int($n * $tps / 16 + 50), pack("C3", 0x84, $key, 0)];
  }
  @events = sort { $a->[0] <=> $b->[0] } @events;
  sub vlq { my $v = shift; my $s = pack("C", $v & 0x7f); while ($v >>= 7) { $s = pack("C", 0x80 | ($v & 0x7f)) . $s; } $s }
  my ($track, $now) = ("", 0);
  $track .= pack("C3", 0, 0xff, 0x51) . pack("C", 3) . pack("C3", 0x07, 0xa1, 0x20); # 500000 us per beat
  for my $e (@events) { $track .= vlq($e->[0] - $now) . $e->[1]; $now = $e->[0]; }
  $track .= vlq(int($seconds * $tps) - $now) . pack("C3", 0xff, 0x2f, 0);
  print "MThd", pack("Nnnn", 6, 0, 1, 480), "MTrk", pack("N", length $track), $track;
' "$seconds" > "$work/dense.mid"
# The same file with no notes: what FluidSynth spends on starting and loading its soundfont.
perl -e 'my $t = pack("C4", 0, 0xff, 0x2f, 0);
  print "MThd", pack("Nnnn", 6, 0, 1, 480), "MTrk", pack("N", length $t), $t;' > "$work/empty.mid"

# Stereo pink noise (Voss-McCartney over 16 rows, independent per side) at about -12 dBFS RMS,
# 32-bit float WAV.
perl -e '
  my ($seconds, $rate) = @ARGV; srand(7); my $n = $seconds * $rate;
  my @rows = map { [map { rand() - 0.5 } 1..16] } 0..1; my @sum = (0, 0);
  for my $c (0..1) { $sum[$c] += $_ for @{$rows[$c]}; }
  my $data = "";
  for my $i (1..$n) {
    my $bit = 0; my $j = $i; while (($j & 1) == 0 && $bit < 15) { $j >>= 1; ++$bit; }
    for my $c (0..1) {
      my $new = rand() - 0.5; $sum[$c] += $new - $rows[$c][$bit]; $rows[$c][$bit] = $new;
      $data .= pack("f<", ($sum[$c] + rand() - 0.5) * 0.12);
    }
  }
  print "RIFF", pack("V", 36 + length $data), "WAVEfmt ", pack("VvvVVvv", 16, 3, 2, $rate, $rate * 8, 8, 32),
        "data", pack("V", length $data), $data;
' "$seconds" "$rate" > "$work/pink.wav"

# --- Measuring ----------------------------------------------------------------------------------
# korvel-render prints "cpu: S s, real-time factor F"; the factor is what we compare.
# The LV2 world's warnings about bundles it sees twice go to a log, shown when a render fails.
rtf() {
  local value
  value=$("$render" "$@" 2>"$work/render.log" | sed -n 's/^cpu: .*real-time factor \([0-9.]*\)$/\1/p')
  if [ -z "$value" ]; then
    echo "error: korvel-render $1 $2 gave no figure:" >&2
    cat "$work/render.log" >&2
    exit 1
  fi
  echo "$value"
}
# CPU seconds (user + system) of a whole command.
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f", $1 + $2 }' "$work/time.txt"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.5f", (a + b) / 2 }'; }

have_fluid=0; have_fx_peers=0
if command -v fluidsynth >/dev/null && [ -f "$soundfont" ]; then have_fluid=1; fi
if [ -d "$calf" ] && [ -d "$dragonfly" ]; then
  have_fx_peers=1
  # calf.lv2 holds dozens of plug-ins and korvel-render loads the first its manifest names: a
  # bundle of our own declares only the crusher (the LV2 world then loads the system's copy of
  # it). Its control ports are set by their symbols.
  crusher="$work/lv2/calf-crusher.lv2"
  mkdir -p "$crusher"
  ln -s "$calf/calf.so" "$crusher/calf.so"
  ln -s "$calf/Crusher.ttl" "$crusher/Crusher.ttl"
  cat > "$crusher/manifest.ttl" <<'EOF'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<http://calf.sourceforge.net/plugins/Crusher> a lv2:Plugin ;
    lv2:binary <calf.so> ; rdfs:seeAlso <Crusher.ttl> .
EOF
fi

# Calf Crusher then Dragonfly Room Reverb on the noise: the sum of their figures.
peer_pair() {
  local a b
  a=$(rtf process "$crusher" --in "$work/pink.wav" --out "$work/calf.wav" --block $block --param sym:bits=6 --param sym:samples=6) || exit 1
  b=$(rtf process "$dragonfly" --in "$work/calf.wav" --out "$work/dragonfly.wav" --block $block) || exit 1
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.5f", a + b }'
}

heavy=(--param crushMacro=0 --param crushAdpcm=2-bit --param crushRate=42000 --param crushAntiAlias=Clean
       --param crushTone=100 --param reverbMode=Space --param reverbMix=50 --param "xaStream=37.8 kHz 8-bit")
typical=(--param crushMacro=0 --param crushAdpcm=4-bit --param crushBits=8 --param reverbMode=Room
         --param reverbMix=40 --param xaStream=Off)

declare -A ratios figures
note() { figures[$1]+="$2 "; }
for run in $(seq 1 $runs); do
  echo "== run $run of $runs" >&2
  fluid=""
  if [ $have_fluid -eq 1 ]; then
    full=$(cpu_of fluidsynth -ni -q -F "$work/fluid.wav" -r $rate -z $block "$soundfont" "$work/dense.mid")
    empty=$(cpu_of fluidsynth -ni -q -F "$work/empty.wav" -r $rate -z $block "$soundfont" "$work/empty.mid")
    fluid=$(awk -v f="$full" -v e="$empty" -v s="$seconds" 'BEGIN { printf "%.5f", (f - e) / (s + 0) }')
    note fluidsynth "$fluid"
  fi
  for preset in pads.glass-halo strings.ensemble; do
    k=$(rtf play "$instrument" --midi "$work/dense.mid" --out "$work/korvel.wav" --rate $rate --block $block \
          --seconds "$seconds" --preset $preset --param voices=64)
    note "korvel $preset" "$k"
    [ -n "$fluid" ] && ratios["dense MIDI, $preset / FluidSynth"]+="$(ratio "$k" "$fluid") "
  done

  # Each effect figure is compared with the mean of the peer pair's figures just before and just
  # after it, so that a drift in the shared machine's speed over the run falls on both sides.
  peer=""
  if [ $have_fx_peers -eq 1 ]; then
    peer=$(peer_pair)
    note "calf crusher + dragonfly room" "$peer"
  fi
  for chain in heavy typical; do
    declare -n settings=$chain
    k=$(rtf process "$effect" --in "$work/pink.wav" --out "$work/fx.wav" --block $block "${settings[@]}")
    note "korvel fx $chain" "$k"
    if [ -n "$peer" ]; then
      after=$(peer_pair)
      note "calf crusher + dragonfly room" "$after"
      ratios["pink noise, $chain chain / Calf Crusher + Dragonfly Room"]+="$(ratio "$k" "$(mean "$peer" "$after")") "
      peer=$after
    fi
  done
done

echo "CPU seconds per second of audio, $rate Hz, $block-sample blocks, $seconds s (median of $runs):"
for key in "${!figures[@]}"; do
  # shellcheck disable=SC2086
  printf '  %-40s %s\n' "$key" "$(median ${figures[$key]})"
done | sort
if [ ${#ratios[@]} -gt 0 ]; then
  echo "Ratios, Korvel / peer (median of $runs):"
  for key in "${!ratios[@]}"; do
    # shellcheck disable=SC2086
    printf '  %-62s %s\n' "$key" "$(median ${ratios[$key]})"
  done | sort
else
  echo "No peers installed (make bench-deps): no ratios."
fi
