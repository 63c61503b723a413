#!/usr/bin/env bash
# transcribe beside whisper.cpp's own whisper-cli: the same WAV, the same random-weight test
# model, the same decoding settings, each as a whole process under /usr/bin/time -v. The two
# take turns going first. Prints median and spread (min-max) of wall time, CPU time and peak
# memory of both, our ratio to whisper-cli (of the medians), and the median and spread of the
# ratios within each pair of runs, which a shared machine's changing load blurs the least.
#   bench/transcribe_vs_whisper_cli.sh <build folder> [runs] [input...]
# An input is named <length>-<rate>-<layout>, such as 30s-16k-mono, 120s-48k-stereo,
# 10min-48k-stereo or 60min-48k-stereo; without any, the first, 30s-48k-stereo and
# 10min-48k-stereo run. Inputs are made once with sox and kept in the build folder.
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${2:-7}"
shift $(($# < 2 ? $# : 2))
inputs=("$@")
[ ${#inputs[@]} -gt 0 ] || inputs=(30s-16k-mono 30s-48k-stereo 10min-48k-stereo)
work="$build/bench-data/transcribe"
mkdir -p "$work"

"$build/tools/make-test-model" "$work" >/dev/null
model="$work/ggml-test.bin"

# Pink noise with a tone on top; -R makes sox repeatable.
make_input() {  # make_input <name>: prints the path of the WAV
  local name="$1" length rate layout seconds channels
  IFS=- read -r length rate layout <<<"$name"
  case "$length" in
    *min) seconds=$((${length%min} * 60)) ;;
    *s) seconds=${length%s} ;;
    *) echo "unknown length in $name" >&2; return 1 ;;
  esac
  case "$layout" in mono) channels=1 ;; stereo) channels=2 ;; *) echo "unknown layout in $name" >&2; return 1 ;; esac
  local wav="$work/$name.wav"
  if [ ! -s "$wav" ]; then
    sox -R -n -r "${rate%k}000" -b 16 -c "$channels" "$wav.part.wav" synth "$seconds" pinknoise \
      synth "$seconds" sine mix 220 vol 0.4
    mv "$wav.part.wav" "$wav"
  fi
  echo "$wav"
}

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
# stats <file> <column> <scale>: "median min max" of the column, each times scale
stats() {
  cut -d' ' -f"$2" "$1" | sort -n | awk -v k="$3" '{ v[NR] = $1 * k } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s\n", m, v[1], v[NR] }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; $runs runs each"
printf "%-18s %-12s %22s %22s %26s\n" "input" "program" "wall s (min-max)" "cpu s (min-max)" "peak MiB (min-max)"
for name in "${inputs[@]}"; do
  wav="$(make_input "$name")"
  rm -f "$work/ours.txt" "$work/cli.txt"
  "${ours[@]}" "$wav" >/dev/null 2>&1  # warm the page cache for both
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      measure "$work/ours.txt" "${ours[@]}" "$wav"
      measure "$work/cli.txt" "${cli[@]}" "$wav"
    else
      measure "$work/cli.txt" "${cli[@]}" "$wav"
      measure "$work/ours.txt" "${ours[@]}" "$wav"
    fi
  done
  for who in ours cli; do
    read -r wall wall_lo wall_hi < <(stats "$work/$who.txt" 1 1)
    read -r cpu cpu_lo cpu_hi < <(stats "$work/$who.txt" 2 1)
    read -r rss rss_lo rss_hi < <(stats "$work/$who.txt" 3 "$(awk 'BEGIN { print 1 / 1024 }')")
    printf "%-18s %-12s %8.2f (%5.2f-%5.2f) %8.2f (%5.2f-%5.2f) %8.1f (%6.1f-%6.1f)\n" "$name" \
      "$([ $who = ours ] && echo transcribe || echo whisper-cli)" \
      "$wall" "$wall_lo" "$wall_hi" "$cpu" "$cpu_lo" "$cpu_hi" "$rss" "$rss_lo" "$rss_hi"
    eval "${who}_wall=$wall ${who}_cpu=$cpu ${who}_rss=$rss"
  done
  awk -v n="$name" -v ow="$ours_wall" -v cw="$cli_wall" -v oc="$ours_cpu" -v cc="$cli_cpu" \
      -v orss="$ours_rss" -v crss="$cli_rss" 'BEGIN {
    printf "%-18s ratio transcribe / whisper-cli: wall %.3f, cpu %.3f, peak memory %.3f\n", n, ow / cw, oc / cc, orss / crss }'
  paste -d' ' "$work/ours.txt" "$work/cli.txt" | awk '{ print $1 / $4, $2 / $5 }' > "$work/pairs.txt"
  read -r pw pw_lo pw_hi < <(stats "$work/pairs.txt" 1 1)
  read -r pc pc_lo pc_hi < <(stats "$work/pairs.txt" 2 1)
  printf "%-18s ratio within pairs: wall %.3f (%.3f-%.3f), cpu %.3f (%.3f-%.3f)\n" "$name" \
    "$pw" "$pw_lo" "$pw_hi" "$pc" "$pc_lo" "$pc_hi"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
