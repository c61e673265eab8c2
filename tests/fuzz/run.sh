#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own tree and runs each for PANEL_FUZZ_SEC
# seconds (default 20; 0 skips), with leak checks, from its corpus and its seeds in seeds/<target>.
# Does nothing when clang is not installed.
set -euo pipefail
SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SEC="${PANEL_FUZZ_SEC:-20}"
if [ "$SEC" = 0 ] || ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped"
  exit 0
fi
BUILD="$SRC/build/fuzz"
cmake -S "$SRC/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
targets=()
for f in "$SRC"/tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "${f%.cpp}")"); done
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"
for t in "${targets[@]}"; do
  mkdir -p "$BUILD/corpus/$t"
  seeds=()
  [ -d "$SRC/tests/fuzz/seeds/$t" ] && seeds=("$SRC/tests/fuzz/seeds/$t")
  echo "fuzz: $t for ${SEC}s"
  if ! "$BUILD/$t" -max_total_time="$SEC" -close_fd_mask=1 -detect_leaks=1 -artifact_prefix="$BUILD/" \
      "$BUILD/corpus/$t" "${seeds[@]}" >"$BUILD/$t.log" 2>&1; then
    tail -40 "$BUILD/$t.log"
    echo "fuzz: $t failed"
    exit 1
  fi
  tail -2 "$BUILD/$t.log"
done
