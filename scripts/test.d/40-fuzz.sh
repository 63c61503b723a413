# The WAV reading path under libFuzzer for 60 seconds, built with clang and AddressSanitizer +
# UndefinedBehaviorSanitizer. A crash, a sanitizer report or a broken invariant fails the stage;
# the offending input is kept in $VB_ARTIFACTS/fuzz.
set -euo pipefail
root="$VB_ROOT"
build="$root/build-fuzz"
"$root/scripts/build" "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVB_FUZZ=ON -DVB_BUILD_APP=OFF -DVB_BUILD_TESTS=OFF -DVB_BUILD_BENCH=OFF -- wav_reader_fuzz

# Seeds: one small file of every layout the reader meets, plus damaged ones.
corpus="$build/wav-corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
tone() { sox -D -n -r "$1" -c "$2" "${@:3}" synth 0.01 sine 440; }
tone 16000 1 -b 16 "$corpus/s16-mono.wav"
tone 48000 2 -b 16 "$corpus/s16-stereo.wav"
tone 8000 1 -b 8 -e unsigned-integer "$corpus/u8.wav"
tone 16000 1 -b 24 "$corpus/s24.wav"
tone 16000 1 -b 32 "$corpus/s32.wav"
tone 16000 2 -b 32 -e floating-point "$corpus/f32.wav"
tone 16000 1 -b 64 -e floating-point "$corpus/f64.wav"
tone 16000 4 -b 16 "$corpus/extensible.wav"
tone 8000 1 -b 8 -e a-law "$corpus/alaw.wav"
head -c 60 "$corpus/s16-stereo.wav" >"$corpus/truncated.wav"
head -c 44 "$corpus/s16-mono.wav" >"$corpus/header-only.wav"

artifacts="$VB_ARTIFACTS/fuzz"
mkdir -p "$artifacts"
"$build/tests/fuzz/wav_reader_fuzz" -max_total_time=60 -max_len=4096 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" 2>&1 | tee "$artifacts/wav_reader_fuzz.log" | tail -n 25
