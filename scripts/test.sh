#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [--sanitize=address|thread] [build-dir]
#   --sanitize=address  AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/ by default
#   --sanitize=thread   ThreadSanitizer, in build-tsan/ by default
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=
build_dir=
for arg in "$@"; do
  case $arg in
    --sanitize=address | --sanitize=thread) sanitize=${arg#--sanitize=} ;;
    --sanitize=*) echo "$0: --sanitize takes address or thread, not '${arg#--sanitize=}'" >&2; exit 2 ;;
    -*) echo "usage: $0 [--sanitize=address|thread] [build-dir]" >&2; exit 2 ;;
    *)
      [ -z "$build_dir" ] || { echo "usage: $0 [--sanitize=address|thread] [build-dir]" >&2; exit 2; }
      build_dir=$arg
      ;;
  esac
done
case $sanitize in
  address) build_dir=${build_dir:-build-asan} ;;
  thread) build_dir=${build_dir:-build-tsan} ;;
  *) build_dir=${build_dir:-build} ;;
esac

bash scripts/install-deps.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S . -B "$build_dir" -G Ninja -DHALDEN_WARNINGS_AS_ERRORS=$werror -DHALDEN_SANITIZE="$sanitize"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
