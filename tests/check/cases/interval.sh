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
wait "$tool"
grep -q "exited with status 0" "$work/report" || { echo "no final report:"; cat "$work/report"; exit 1; }
# Nothing but the report is left beside it.
[ "$(ls "$work")" = "$(printf 'out\nreport')" ] || { echo "left beside the report:"; ls "$work"; exit 1; }
