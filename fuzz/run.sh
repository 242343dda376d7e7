#!/usr/bin/env bash
# Builds the fuzz targets of the configuration code with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang-14), then runs one or all of them.
#
#   fuzz/run.sh                  build, then run every target for 600 s
#   fuzz/run.sh ini 60           build, then run fuzz_ini for 60 s
#   fuzz/run.sh build            build only
#
# Findings land in fuzz/out/<target>/ (crash-*, a reproducer: fuzz/out/build/fuzz/fuzz_<target>
# FILE).
# New inputs found while running go to fuzz/out/<target>/corpus; the seeds in
# fuzz/corpus/<target>/ are only read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$here/out
tree=$out/build
bin=$tree/fuzz
CXX=${CXX:-clang++-14}
mkdir -p "$out"

# The targets are CMake's (TOLV_FUZZ), in a clang tree of their own.
build() {
    cmake -S "$root" -B "$tree" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="${CC:-clang-14}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTOLV_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree" -j "$(nproc)" --target fuzz_ini fuzz_command >/dev/null
}

run() { # target seconds
    local t=$1 secs=$2
    mkdir -p "$out/$t/corpus"
    "$bin/fuzz_$t" -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
        -dict="$here/$t.dict" -artifact_prefix="$out/$t/" "$out/$t/corpus" "$here/corpus/$t"
}

# Two runs started together share one build.
exec 9>"$out/build.lock"
flock 9
build
flock -u 9
case "${1:-all}" in
build) ;;
all)
    for t in ini command; do run "$t" "${2:-600}"; done
    ;;
ini | command) run "$1" "${2:-600}" ;;
*)
    echo "run.sh: unknown target '$1'; targets are: ini, command, all, build" >&2
    exit 2
    ;;
esac
