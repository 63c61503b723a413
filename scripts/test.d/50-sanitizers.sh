# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# concurrency tests under ThreadSanitizer. Labels choose what runs: "unit" and "concurrency".
set -euo pipefail
root="$VB_ROOT"
jobs="$(nproc)"
"$root/scripts/build" "$root/build-asan" -DVB_SANITIZE=address,undefined -DVB_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L unit --timeout 900)
if grep -rqs 'concurrency' "$root"/tests/unit/*.cmake; then
  "$root/scripts/build" "$root/build-tsan" -DVB_SANITIZE=thread -DVB_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  (cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j "$jobs" -L concurrency --timeout 900)
fi
