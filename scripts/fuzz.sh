#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and AddressSanitizer, and fuzzes the configuration
# loader. Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

seconds=${1:-60}
build_dir=build-fuzz
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALDEN_BUILD_FUZZ=ON -DHALDEN_BUILD_TESTS=OFF -DHALDEN_BUILD_BENCH=OFF
cmake --build "$build_dir" --target config_load_fuzz

corpus="$build_dir/corpus/config_load"
mkdir -p "$corpus"
"$build_dir/fuzz/config_load_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
  -print_final_stats=1 "$corpus" fuzz/seeds/config_load
