#!/usr/bin/env bash
# End to end: specscan with a --port device that does not exist, on a virtual
# display. Open Communication shows three real message boxes, captioned
# "specscan", one after the other; the link layer says on standard error what is
# wrong with the device; closing the window in the reply wait that follows
# ends the program at once with exit code 0.
#
# usage: e2e_missing_port.sh SPECSCAN CLOSE_WINDOW
set -euo pipefail
specscan=$1 closer=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77

x11_test_begin || exit 1

port="$work/no-such-port"
"$specscan" --port "$port" >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
read -r x y < <(x11_window_origin "$wid")
x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))

# Each box is a new top-level window captioned with the application title;
# Return closes it and lets the sequence go on to the next. (Their texts are
# checked by the window tests, which record them in order.)
seen=()
for expected in "COM1 not present" "Error opening COM1" "Error 0 in _ComWrite"; do
  box=$(x11_wait_window '^specscan$' 10 "${seen[@]}") || fail "no box for '$expected'"
  seen+=("$box")
  x11_key_on "$box" Return
  x11_wait_window_gone "$box" 5 || fail "the box for '$expected' did not close"
  echo "box closed: $expected"
done

lines=$(grep -c "no-such-port" "$work/specscan.err" || true)
[ "$lines" = 1 ] || fail "$lines lines on standard error name the device, not one"
grep -q "no-such-port): ." "$work/specscan.err" || fail "standard error gives no reason"

# The identification wait runs now (10 s against a missing port): closing the
# window ends it and the program.
"$closer" "$wid" || fail "could not ask the window to close"
x11_wait_exit "$app_pid" 5 || fail "specscan still runs 5 s after its window was closed"
[ "$X11_EXIT_CODE" = 0 ] || fail "specscan exited with $X11_EXIT_CODE"
# A further box would have held the program in its modal loop.
echo "closed in the reply wait: exit code 0"
