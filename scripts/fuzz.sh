#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and
# fuzzes one target or all of them in turn, printing for each the executions, the coverage and the result.
# Usage: scripts/fuzz.sh [target] [seconds]   (default: all targets, 60 seconds each)
#        scripts/fuzz.sh [seconds]            (all targets)
# The targets are the names in fuzz/CMakeLists.txt (service_reply, certificate, ...). The corpus grows in
# build-fuzz/corpus/<target>; inputs that fail are kept in build-fuzz/artifacts/<target>/; the JSON
# targets take the tokens of fuzz/dict/<target>.dict. With HALDEN_FUZZ_NO_BUILD=1 the build is skipped
# (for runs in parallel from one build); with HALDEN_FUZZ_RUNS=N a target also stops after N executions.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=$(sed -n 's/^  \([a-z0-9_]*\) [A-Za-z]*Fuzz\.cpp$/\1/p' fuzz/CMakeLists.txt)
target=all
seconds=60
if [ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
elif [ $# -ge 1 ]; then
  target=$1
  seconds=${2:-60}
  if ! grep -qx "$target" <<<"$targets"; then
    echo "unknown target '$target'; the targets are:" $targets >&2
    exit 2
  fi
fi
[ "$target" = all ] || targets=$target

build_dir=build-fuzz
if [ "${HALDEN_FUZZ_NO_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHALDEN_BUILD_FUZZ=ON -DHALDEN_BUILD_TESTS=OFF -DHALDEN_BUILD_BENCH=OFF >/dev/null
  # shellcheck disable=SC2046
  cmake --build "$build_dir" --target $(printf '%s_fuzz ' $targets)
fi

# The longest input each target is given: about the largest real file or reply of its kind, or a little
# past what the reader looks at.
max_len() {
  case $1 in
    notice_file | proxy_list | machine_settings | language_file) echo 4096 ;;
    certificate | certificate_fields | cert_store_entry | channel_credential | text_codecs) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for name in $targets; do
  corpus=$build_dir/corpus/$name
  artifacts=$build_dir/artifacts/$name
  log=$build_dir/logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
  status=0
  started=$SECONDS
  "$build_dir/fuzz/${name}_fuzz" -max_total_time="$seconds" ${HALDEN_FUZZ_RUNS:+-runs="$HALDEN_FUZZ_RUNS"} \
    -max_len="$(max_len "$name")" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$artifacts/" "$corpus" "fuzz/seeds/$name" >"$log" 2>&1 || status=$?
  elapsed=$((SECONDS - started))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  files=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="FAILED (exit $status): see $log and $artifacts/"
    failed=1
  fi
  printf '%-20s %12s executions in %ss  cov: %s ft: %s  corpus: %s files  %s\n' "$name" "${runs:-?}" \
    "$elapsed" "${cov:-?}" "${ft:-?}" "$files" "$result"
done
exit $failed
