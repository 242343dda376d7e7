#!/usr/bin/env bash
# Realtime cost of tolv beside cava (Debian's terminal visualiser) on the same input: a 1 kHz
# tone played into a PulseAudio null sink and read back from its monitor. Each program runs
# for SECONDS after a settling second, REPEAT times; the table gives the share of one core
# (min/median/max), the context switches a second and the resident memory, then each row's
# ratio to cava at the same size. Then the time from a key pressed in the window to the frame
# that shows it, and from opening the device to its first block, on the playing sink's monitor
# and on an idle null sink's.
#
#   bench/realtime/run.sh [SECONDS [REPEAT]]     (defaults 10 and 3; tolv from build/)
#
# Needs: Xvfb, xdotool, pulseaudio, pactl, pacat, sox, tmux, cava, and a C compiler with the
# X11, XTEST and DAMAGE headers (libx11-dev libxtst-dev libxdamage-dev).
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH=${1:-10}
REPEAT=${2:-3}
TOLV=${TOLV:-$PWD/build/tolv}

missing=()
for tool in Xvfb xdotool pulseaudio pactl pacat sox tmux cava cc; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x "$TOLV" ] || missing+=("$TOLV (make)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "run.sh: missing: ${missing[*]}" >&2
    echo "  apt-get install xvfb xdotool pulseaudio pulseaudio-utils sox tmux cava" \
        "libx11-dev libxtst-dev libxdamage-dev" >&2
    exit 1
fi

D=$(mktemp -d /tmp/tolv-realtime.XXXXXX)
mkdir -m700 "$D/run" "$D/home"
export XDG_RUNTIME_DIR=$D/run HOME=$D/home XDG_CACHE_HOME=$D/home MESA_SHADER_CACHE_DISABLE=true
pids=()
cleanup() {
    tmux -L tolvbench kill-server 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$D"
}
trap cleanup EXIT

cc -O2 -o "$D/key_latency" bench/realtime/key_latency.c -lX11 -lXtst -lXdamage

# The sound server, its null sink, and the tone playing into it for the whole run.
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=tolvsink sink_properties=device.description=TolvSink" \
    >"$D/pulse.log" 2>&1 &
pids+=($!)
until pactl info >/dev/null 2>&1; do sleep 0.05; done
pactl set-default-source tolvsink.monitor
# A second sink that nothing plays into: it renders two seconds at a time.
pactl load-module module-null-sink sink_name=idlesink sink_properties=device.description=IdleSink \
    >/dev/null
sox -n -r 44100 -c 1 -b 16 -e signed -t raw - synth 36000 sine 1000 vol 0.5 2>/dev/null |
    pacat --playback --latency-msec=10 --device=tolvsink --raw --format=s16le --rate=44100 \
        --channels=1 &
pids+=($!)

Xvfb :97 -screen 0 1920x1200x24 -nolisten tcp >"$D/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:97
until xdotool getdisplaygeometry >/dev/null 2>&1; do sleep 0.05; done
sleep 2

cat >"$D/cava.conf" <<EOF
[input]
method = pulse
source = tolvsink.monitor
[output]
method = ncurses
EOF

# Process statistics: CPU ticks of all threads, context switches of all threads, resident kB.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s}'; }
resident() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
HZ=$(getconf CLK_TCK)

# measure NAME PID: one sample of SECONDS_EACH after a settling second, appended to $D/NAME.
measure() {
    local name=$1 pid=$2
    sleep 1
    local t0 s0 w0 t1 s1 w1
    t0=$(ticks "$pid") s0=$(switches "$pid") w0=$(date +%s.%N)
    sleep "$SECONDS_EACH"
    t1=$(ticks "$pid") s1=$(switches "$pid") w1=$(date +%s.%N)
    echo "$t0 $t1 $s0 $s1 $w0 $w1 $(resident "$pid")" |
        awk -v hz="$HZ" '{dt = $6 - $5; printf "%.3f %.1f %d\n", 100 * ($2 - $1) / hz / dt, ($4 - $3) / dt, $7}' \
            >>"$D/$name"
}

tolv_env=(SDL_AUDIODRIVER=pulseaudio TOLV_AUDIO=device TOLV_PACE=realtime)

run_plain() { # NAME, then the environment
    local name=$1
    shift
    # Keys from a standard input that stays open and silent, as a terminal nobody types in;
    # its writer ends by itself once the run is over.
    env "${tolv_env[@]}" "$@" "$TOLV" < <(sleep $((SECONDS_EACH + 30))) >/dev/null 2>"$D/$name.err" &
    local pid=$!
    measure "$name" "$pid"
    kill -TERM "$pid"
    wait "$pid" || true
}

run_tmux() { # NAME COLUMNS ROWS COMMAND
    local name=$1 w=$2 h=$3 cmd=$4
    tmux -L tolvbench new-session -d -s bench -x "$w" -y "$h" "exec $cmd"
    local pid
    pid=$(tmux -L tolvbench list-panes -t bench -F '#{pane_pid}')
    measure "$name" "$pid"
    kill -TERM "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    tmux -L tolvbench kill-server 2>/dev/null || true
}

tolv_cmd="env ${tolv_env[*]} COLORTERM=truecolor TOLV_VIDEO=terminal $TOLV"
cava_cmd="cava -p $D/cava.conf"
for ((r = 0; r < REPEAT; r++)); do
    run_plain "tolv headless" TOLV_VIDEO=headless
    run_plain "tolv headless, tone:" TOLV_VIDEO=headless TOLV_AUDIO=tone:1000
    run_plain "tolv window, scale 1" TOLV_VIDEO=window SDL_VIDEODRIVER=x11 TOLV_SCALE=1
    run_plain "tolv window, scale 2" TOLV_VIDEO=window SDL_VIDEODRIVER=x11 TOLV_SCALE=2
    run_plain "tolv window, tone:" TOLV_VIDEO=window SDL_VIDEODRIVER=x11 TOLV_SCALE=1 \
        TOLV_AUDIO=tone:1000
    run_plain "tolv window 2, tone:" TOLV_VIDEO=window SDL_VIDEODRIVER=x11 TOLV_SCALE=2 \
        TOLV_AUDIO=tone:1000
    run_tmux "tolv terminal, 80x24" 80 24 "$tolv_cmd"
    run_tmux "tolv terminal, 200x60" 200 60 "$tolv_cmd"
    run_tmux "cava, 80x24" 80 24 "$cava_cmd"
    run_tmux "cava, 200x60" 200 60 "$cava_cmd"
done

# min/median/max of column K of a file
stats() { sort -g -k"$2" "$1" | awk -v k="$2" '{v[NR] = $k} END {printf "%s %s %s\n", v[1], v[int((NR + 1) / 2)], v[NR]}'; }
median() { stats "$1" "$2" | awk '{print $2}'; }

echo "realtime, 1 kHz tone from a PulseAudio null-sink monitor, ${SECONDS_EACH} s x $REPEAT"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
printf "%-22s %24s %12s %10s %14s\n" "" "% of a core (min/med/max)" "switches/s" "RSS MB" "x cava"
for name in "tolv headless" "tolv headless, tone:" "tolv window, scale 1" "tolv window, scale 2" \
    "tolv window, tone:" "tolv window 2, tone:" "tolv terminal, 80x24" "tolv terminal, 200x60" "cava, 80x24" "cava, 200x60"; do
    [ -s "$D/$name" ] || continue
    read -r lo med hi < <(stats "$D/$name" 1)
    peer="cava, 80x24"
    [[ $name == *200x60 ]] && peer="cava, 200x60"
    ratio=$(awk -v a="$med" -v b="$(median "$D/$peer" 1)" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
    printf "%-22s %8.2f %6.2f %7.2f %12.0f %10.1f %14s\n" "$name" "$lo" "$med" "$hi" \
        "$(median "$D/$name" 2)" "$(awk "BEGIN {print $(median "$D/$name" 3) / 1024}")" "${ratio}x"
done
echo "(x cava: median against cava's median at the same size; headless and the window against 80x24;"
echo " tone: is tolv's own generator, the others read the monitor; window 2: at scale 2)"

# Key to frame: the window held still after one frame, Up and Down in turn.
env "${tolv_env[@]}" TOLV_AUDIO=tone:1000 TOLV_FAULT=stall:1 TOLV_VIDEO=window \
    SDL_VIDEODRIVER=x11 TOLV_SCALE=1 "$TOLV" < <(sleep 120) >/dev/null 2>"$D/latency.err" &
tolv_pid=$!
id=$(timeout 20 xdotool search --sync --class '^tolv$' | head -1)
sleep 1
"$D/key_latency" "$id" 40 Up Down >"$D/latency"
kill -TERM "$tolv_pid"
wait "$tolv_pid" || true
grep -v none "$D/latency" | sort -g | awk '{v[NR] = $1} END {
    if (NR) printf "key to frame, window at scale 1: %.1f / %.1f / %.1f ms (min/median/max of %d)\n",
        v[1], v[int((NR + 1) / 2)], v[NR], NR}'
nones=$(grep -c none "$D/latency" || true)
[ "$nones" = 0 ] || echo "($nones presses showed no change within a second)"

# Device to first block: from the trace's OpenPCMBuffering line to its first completion, headless,
# the key script ending the run at once.
first_block() { # DEVICE RUNS: one figure in ms a run, appended to $D/first-DEVICE
    local device=$1 runs=$2 i line t0 t1
    for ((i = 0; i < runs; i++)); do
        rm -f "$D/trace.fifo"
        mkfifo "$D/trace.fifo"
        env "${tolv_env[@]}" TOLV_AUDIO="device:$device" TOLV_VIDEO=headless TOLV_KEYS="wait:1 Esc" \
            TOLV_TRACE="$D/trace.fifo" "$TOLV" </dev/null >/dev/null 2>>"$D/first.err" &
        t0="" t1=""
        while IFS= read -r line; do
            case $line in
            OpenPCMBuffering*) t0=$EPOCHREALTIME ;;
            "complete #0") t1=$EPOCHREALTIME ;;
            esac
        done <"$D/trace.fifo"
        wait $! || true
        [ -n "$t0" ] && [ -n "$t1" ] &&
            awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f\n", (b - a) * 1000}' >>"$D/first-$device"
    done
    sort -g "$D/first-$device" | awk -v d="$device" '{v[NR] = $1} END {
        printf "device to first block, %s: %.0f / %.0f / %.0f ms (min/median/max of %d)\n",
            d, v[1], v[int((NR + 1) / 2)], v[NR], NR}'
}
first_block TolvSink 25
first_block IdleSink 5
echo "(TolvSink has the tone playing; IdleSink nothing, and says: $(sort -u "$D/first.err" | head -1))"
