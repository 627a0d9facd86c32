#!/usr/bin/env bash
# Runs a program on a virtual X display (Xvfb) under a window manager
# (openbox), as the window runs on a desktop: its painting goes through the X
# server and the window manager frames it. Exits 77 when a tool is missing.
#
# usage: on_x11.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/integration/x11_driver.sh"
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "on_x11.sh: missing tool: $tool" >&2; exit 77; }
done

work=$(mktemp -d)
wm_pid=
finish() {
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  x11_stop_display
  rm -rf "$work"
}
trap finish EXIT

x11_start_display "$work"
openbox --sm-disable >"$work/openbox.out" 2>&1 &
wm_pid=$!
deadline=$((SECONDS + 20))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if [ $SECONDS -ge $deadline ]; then
    echo "on_x11.sh: the window manager did not start" >&2
    exit 1
  fi
  sleep 0.1
done

QT_QPA_PLATFORM=xcb "$@"
