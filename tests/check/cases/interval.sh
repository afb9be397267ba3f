#!/bin/sh
# hashmap-check --run --interval=1 on a program that serves for 4 seconds:
# its report must exist, and say that the program runs, while it runs; the
# final report replaces it when the program ends.
set -eu
check=$1 guest=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
"$check" --run --interval=1 --output="$work/report" -- "$guest" serve 4 >"$work/out" 2>&1 &
tool=$!
sleep 2.5
if ! grep -q "is running" "$work/report" 2>/dev/null; then
    echo "no live report after 2.5 s of a 4 s run:"; cat "$work/report" 2>/dev/null || true
    kill "$tool" 2>/dev/null || true
    exit 1
fi
grep -q "s before this report" "$work/report" || { echo "the live report gives no age:"; cat "$work/report"; exit 1; }
# Its time is counted from the program's start.
tr '\n' ' ' <"$work/report" | grep -Eq "is running, [0-3] s in" ||
    { echo "the live report's time is not since the start:"; cat "$work/report"; exit 1; }
wait "$tool"
grep -q "exited with status 0" "$work/report" || { echo "no final report:"; cat "$work/report"; exit 1; }
# Nothing but the report is left beside it.
[ "$(ls "$work")" = "$(printf 'out\nreport')" ] || { echo "left beside the report:"; ls "$work"; exit 1; }

# Each live report judges the maps again as they are: a map that grows has
# more keys in the second report than in the first, each judged at its
# peak. The report follows the user's umask, as --output does alone.
umask 022
"$check" --run --interval=0.5 --all-maps --output="$work/grow" -- "$guest" serve 4 >/dev/null 2>&1 &
tool=$!
# The hosts map: its keys at the peak, then those it was judged at.
hosts() {
    tr '\n' ' ' <"$1" | tr -s ' ' | sed 's/.*hash: first_byte //; s/ site 2: .*//' |
        sed -n 's/.*: \([0-9]*\) keys at the peak.* judged at \([0-9]*\) keys.*/\1 \2/p'
}
sleep 1.6 && cp "$work/grow" "$work/first"
sleep 1.5 && cp "$work/grow" "$work/second"
wait "$tool"
set -- $(hosts "$work/first") $(hosts "$work/second")
if [ "$#" -ne 4 ] || [ "$1" -ne "$2" ] || [ "$3" -ne "$4" ] || [ "$3" -le "$1" ]; then
    echo "live reports of a growing map: peak and judged keys '$*'"; cat "$work/first" "$work/second"; exit 1
fi
[ "$(stat -c %a "$work/grow")" = 644 ] || { echo "the report has mode $(stat -c %a "$work/grow")"; exit 1; }

# SIGTERM sent to the tool alone, as a supervisor stops a server, asks
# the maps for their state before it goes on: the hosts map, which grows
# by 20 keys a second from 300, is shown as it was then, not as it was at
# its last doubling.
"$check" --run --all-maps --output="$work/stopped" -- "$guest" serve 10 >/dev/null 2>&1 &
tool=$!
sleep 2 && kill -TERM "$tool"
status=0 && wait "$tool" || status=$?
keys=$(hosts "$work/stopped" | cut -d' ' -f2)
if [ "$status" -ne 143 ] || [ "${keys:-0}" -le 300 ] || ! tr '\n' ' ' <"$work/stopped" | tr -s ' ' |
    grep -q "or as the tool got SIGTERM"; then
    echo "SIGTERM to the tool: exit $status, hosts judged at '$keys' keys:"; cat "$work/stopped"; exit 1
fi

# A symlink as FILE stays a symlink, and its target, untouched until the
# first report, gets each one.
echo "before the first report" >"$work/target"
ln -s target "$work/link"
"$check" --run --interval=1 --output="$work/link" -- "$guest" sleep 2 >/dev/null 2>&1 &
tool=$!
sleep 0.3
grep -q "before the first report" "$work/target" || { echo "the target was emptied before the first report"; exit 1; }
wait "$tool"
[ -L "$work/link" ] || { echo "the symlink was replaced:"; ls -l "$work"; exit 1; }
grep -q "exited with status 0" "$work/target" || { echo "no report in the target:"; cat "$work/target"; exit 1; }

# A character device is written in place, never replaced; where the test
# may make one, a copy of /dev/null is tried.
if mknod "$work/null" c 1 3 2>/dev/null; then
    "$check" --run --interval=0.2 --output="$work/null" -- "$guest" sleep 1 >/dev/null 2>&1 ||
        { echo "--interval into a device failed"; exit 1; }
    [ -c "$work/null" ] || { echo "the device was replaced:"; ls -l "$work"; exit 1; }
fi

# What no report can replace is refused before the program starts, FILE
# as it was: a FIFO, a link to nothing, a directory where no file can be
# made (/proc), and standard output.
mkfifo "$work/fifo"
ln -s nowhere "$work/dangling"
for output in "$work/fifo" "$work/dangling" /proc/report -; do
    status=0
    "$check" --run --interval=1 --output="$output" -- "$guest" order >"$work/out" 2>&1 || status=$?
    if [ "$status" -ne 2 ] || grep -q "made 1, 2, 4" "$work/out"; then
        echo "--output=$output with --interval: exit $status:"; cat "$work/out"; exit 1
    fi
done
[ -p "$work/fifo" ] || { echo "the FIFO was replaced"; exit 1; }

# --output=- is standard output, after the program's own.
"$check" --run --output=- -- "$guest" order >"$work/out" 2>/dev/null
head -n 1 "$work/out" | grep -q "made 1, 2, 4" && grep -q "3 maps created, 3" "$work/out" ||
    { echo "--output=- gave:"; cat "$work/out"; exit 1; }
[ ! -e ./- ] || { echo "--output=- made a file named -"; exit 1; }
