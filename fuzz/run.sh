#!/usr/bin/env bash
# Builds the fuzz targets of the configuration code with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang-14), then runs one or all of them.
#
#   fuzz/run.sh                  build, then run every target for 600 s
#   fuzz/run.sh ini 60           build, then run fuzz_ini for 60 s
#   fuzz/run.sh build            build only
#
# Findings land in fuzz/out/<target>/ (crash-*, a reproducer: fuzz/out/bin/fuzz_<target> FILE).
# New inputs found while running go to fuzz/out/<target>/corpus; the seeds in
# fuzz/corpus/<target>/ are only read.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$here/out
bin=$out/bin
CXX=${CXX:-clang++-14}
mkdir -p "$bin"

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=undefined -ffunction-sections -fdata-sections
       -I"$root/src" -I"$root/platform" -I"$here")
# setupsub.cpp is linked with stubs of the platform it calls (stubs.cpp); driver.cpp only for
# the program state, its main dropped. exit() of the configuration returns to the harness.
build() {
    "$CXX" "${flags[@]}" -fsanitize=fuzzer-no-link -include "$here/exit_seam.h" \
        -c "$root/src/setupsub.cpp" -o "$bin/setupsub.o"
    "$CXX" "${flags[@]}" -Dmain=tolv_main -c "$root/src/driver.cpp" -o "$bin/driver.o"
    "$CXX" "${flags[@]}" -c "$here/harness.cpp" -o "$bin/harness.o"
    "$CXX" "${flags[@]}" -c "$here/stubs.cpp" -o "$bin/stubs.o"
    for t in ini command; do
        "$CXX" "${flags[@]}" -fsanitize=fuzzer "$here/fuzz_$t.cpp" "$bin/setupsub.o" \
            "$bin/driver.o" "$bin/harness.o" "$bin/stubs.o" -Wl,--gc-sections -o "$bin/fuzz_$t"
    done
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
