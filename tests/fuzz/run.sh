#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for PANEL_FUZZ_SEC
# seconds (default 10; 0 skips), with leak checks, from its corpus and its seeds in seeds/<target>.
# Does nothing when clang is not installed.
set -euo pipefail
SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SEC="${PANEL_FUZZ_SEC:-10}"
if [ "$SEC" = 0 ] || ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped"
  exit 0
fi
BUILD="$SRC/build/fuzz"
cmake -S "$SRC/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
for f in "$SRC"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "${f%.cpp}")"); done
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
# The targets run side by side, one core each, at most nproc at a time.
run_one() {
  local t="$1" seeds=()
  mkdir -p "$BUILD/corpus/$t"
  [ -d "$SRC/tests/fuzz/seeds/$t" ] && seeds=("$SRC/tests/fuzz/seeds/$t")
  "$BUILD/$t" -max_total_time="$SEC" -close_fd_mask=1 -detect_leaks=1 -artifact_prefix="$BUILD/$t-" \
    "$BUILD/corpus/$t" "${seeds[@]}" >"$BUILD/$t.log" 2>&1
}
jobs_max="$(nproc)"
pids=()
names=()
for t in "${targets[@]}"; do
  echo "fuzz: $t for ${SEC}s"
  run_one "$t" &
  pids+=("$!")
  names+=("$t")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do sleep 1; done
done
failed=0
for i in "${!pids[@]}"; do
  t="${names[$i]}"
  if ! wait "${pids[$i]}"; then
    tail -40 "$BUILD/$t.log"
    echo "fuzz: $t failed"
    failed=1
  else
    tail -2 "$BUILD/$t.log"
  fi
done
exit "$failed"
