#!/usr/bin/env bash
# transcribe beside whisper.cpp's own whisper-cli: the same 30 s WAV, the same random-weight
# test model, the same decoding settings, each as a whole process under /usr/bin/time -v.
# Prints median wall time, CPU time and peak memory of both and our ratio to whisper-cli.
#   bench/transcribe_vs_whisper_cli.sh <build folder> [runs]
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${2:-7}"
work="$build/bench-data/transcribe"
mkdir -p "$work"

"$build/tools/make-test-model" "$work" >/dev/null
model="$work/ggml-test.bin"
# Pink noise with a tone on top; -R makes sox repeatable.
sox -R -n -r 16000 -b 16 -c 1 "$work/30s-16k-mono.wav" synth 30 pinknoise synth 30 sine mix 220 vol 0.4
sox -R -n -r 48000 -b 16 -c 2 "$work/30s-48k-stereo.wav" synth 30 pinknoise synth 30 sine mix 220 vol 0.4

ours=("$build/bench/transcribe_bench" "$model")
# Our fixed settings in whisper-cli's words: beam search of 5 with one candidate at the
# non-zero start temperature (our best-of stays at the engine's -1, which means one), German,
# no timestamps, suppressed non-speech tokens, thresholds as ours, no flash attention, 4 threads.
cli=("$build/bin/whisper-cli" -m "$model" -l de -nt -np -bs 5 -bo 1 -tp 0.3 -tpi 0.2 -et 2.4 -lpt -1.0
     -nth 0.55 -sns -nfa -t 4 -f)

measure() {  # measure <output file> <command...>: appends "wall cpu maxrss_kb"
  local out="$1"; shift
  local log; log="$(mktemp)"
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time/ { u = $2 } /System time/ { s = $2 } /Maximum resident/ { m = $2 }
    END { printf "%.2f %.2f %d\n", w, u + s, m }' "$log" >> "$out"
  rm -f "$log"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-18s %-12s %9s %9s %12s\n" "input" "program" "wall s" "cpu s" "peak MiB"
for wav in "$work/30s-16k-mono.wav" "$work/30s-48k-stereo.wav"; do
  name="$(basename "$wav" .wav)"
  rm -f "$work/ours.txt" "$work/cli.txt"
  "${ours[@]}" "$wav" >/dev/null 2>&1  # warm the page cache for both
  for ((i = 0; i < runs; i++)); do
    measure "$work/ours.txt" "${ours[@]}" "$wav"
    measure "$work/cli.txt" "${cli[@]}" "$wav"
  done
  for who in ours cli; do
    wall=$(cut -d' ' -f1 "$work/$who.txt" | median)
    cpu=$(cut -d' ' -f2 "$work/$who.txt" | median)
    rss=$(cut -d' ' -f3 "$work/$who.txt" | median)
    printf "%-18s %-12s %9.2f %9.2f %12.1f\n" "$name" "$([ $who = ours ] && echo transcribe || echo whisper-cli)" \
      "$wall" "$cpu" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
    eval "${who}_wall=$wall ${who}_cpu=$cpu ${who}_rss=$rss"
  done
  awk -v n="$name" -v ow="$ours_wall" -v cw="$cli_wall" -v oc="$ours_cpu" -v cc="$cli_cpu" \
      -v orss="$ours_rss" -v crss="$cli_rss" 'BEGIN {
    printf "%-18s ratio transcribe / whisper-cli: wall %.3f, cpu %.3f, peak memory %.3f\n", n, ow / cw, oc / cc, orss / crss }'
done
