#!/usr/bin/env bash
# End to end under a window manager (openbox) on a virtual display: closing
# the main window ends the program, whatever other windows are open.
#  - With the trend window open, the close button (the window manager's close
#    request), Alt+F4 and SIGTERM each end specscan with exit code 0 and leave
#    no lock file behind.
#  - With every spectrum saved to a folder that stopped answering (a preloaded
#    library makes its syncs hang, as a stuck network mount does), the program
#    waits for the queued save after its window closed; one more SIGTERM, or a
#    SIGINT after the close button, ends it at once, by that signal.
#
# usage: e2e_window_close.sh SPECSCAN CLOSE_WINDOW STUCK_SYNC_LIBRARY
set -euo pipefail
specscan=$1 closer=$2 stuck_sync=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77
x11_require_window_manager || exit 77

x11_test_begin || exit 1
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"

x11_start_openbox

# The client area's origin (the window manager's frame lies around it).
client_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                           END { print x, y }'
}

# Where the port's lock lives: the first lock folder we may write, else the
# temporary folder.
lock_folder=${TMPDIR:-/tmp}
for folder in /run/lock /var/lock; do
  if [ -w "$folder" ] && [ -x "$folder" ]; then lock_folder=$folder; break; fi
done

# Starts specscan on its simulated instrument (extra environment as
# arguments) and clicks Open Communication; sets app_pid, wid, cx, cy and lock.
run=0
start_connected() {
  run=$((run + 1))
  env "$@" "$specscan" --simulate >"$work/specscan-$run.out" 2>"$work/specscan-$run.err" &
  app_pid=$!
  x11_started "$app_pid"
  wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
  local slave device name
  local deadline=$((SECONDS + 10))
  until slave=$(grep -m1 -o 'simulated instrument on .*' "$work/specscan-$run.err"); do
    [ $SECONDS -lt $deadline ] || fail "specscan named no simulated instrument"
    sleep 0.05
  done
  slave=${slave##* on }
  device=$(readlink -f "$slave")
  name=${device#/}
  lock="$lock_folder/specscan-${name//\//_}.lock"
  sleep 0.5  # the window manager places the frame
  read -r cx cy < <(client_origin "$wid")
  x11_click $((cx + X11_OPEN_COMM[0])) $((cy + X11_OPEN_COMM[1]))
  local shown=
  deadline=$((SECONDS + 30))
  while [ "$shown" != SPX204817 ] && [ $SECONDS -lt $deadline ]; do
    shown=$(x11_read_edit $((cx + X11_EDIT2[0])) $((cy + X11_EDIT2[1])))
  done
  [ "$shown" = SPX204817 ] || fail "Edit2 shows '$shown'"
  [ -e "$lock" ] || fail "no lock file $lock while the port is open"
}

# Trend... from the chart's menu, its list as proposed. From the bottom, with
# the port open and no series: Repeat Scan, (Stop Series), Auto Integration
# Time, (Clear Overlays), Overlay Spectrum..., Trend...
open_trend() {
  x11_pointer_to $((cx + X11_CHART[0] + 250)) $((cy + X11_CHART[1] + 200))
  xdotool click 3
  sleep 0.5
  xdotool key --delay 50 Up Up Up Up Return
  local dialog
  dialog=$(x11_wait_window '^Trend$' 10) || fail "no Trend dialog"
  x11_key_on "$dialog" Return
  x11_wait_window_gone "$dialog" 5 || fail "the Trend dialog did not close"
  trend=$(x11_wait_window '^Trend$' 10 "$dialog") || fail "no trend window"
}

expect_end() {
  local how=$1 code=$2 seconds=$3
  if ! x11_wait_exit "$app_pid" "$seconds"; then
    kill -KILL "$app_pid"  # it would not heed the SIGTERM that ends the test either
    fail "specscan still runs $seconds s after $how"
  fi
  [ "$X11_EXIT_CODE" = "$code" ] || fail "specscan exited with $X11_EXIT_CODE after $how, not $code"
}

for how in "the close button" "Alt+F4" "SIGTERM"; do
  start_connected
  open_trend
  case $how in
    "the close button") "$closer" "$wid" || fail "could not ask the window to close" ;;
    "Alt+F4")
      xdotool windowactivate --sync "$wid"
      xdotool key --clearmodifiers alt+F4
      ;;
    SIGTERM) kill -TERM "$app_pid" ;;
  esac
  expect_end "$how with the trend window open" 0 5
  [ ! -e "$lock" ] || fail "$how left the lock file $lock"
  echo "$how with the trend window open: exit code 0, lock file removed"
done

# Saving was left on, to the stuck folder, when the program last ended.
stuck="$work/stuck"
mkdir -p "$stuck" "$XDG_CONFIG_HOME/specscan"
stuck=$(readlink -f "$stuck")
printf '[autosave]\nenabled=true\nfolder=%s\n' "$stuck" >"$XDG_CONFIG_HOME/specscan/specscan.conf"

for how in "SIGTERM" "the close button"; do
  start_connected LD_PRELOAD="$stuck_sync" STUCK_FOLDER="$stuck" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0"
  x11_click $((cx + X11_START_SCAN[0])) $((cy + X11_START_SCAN[1]))
  # The spectrum's file is written in full, then its sync hangs.
  deadline=$((SECONDS + 20))
  until [ -n "$(find "$stuck" -maxdepth 1 -name '.specscan-*' -size +0 2>/dev/null)" ]; do
    [ $SECONDS -lt $deadline ] || fail "no spectrum file begun in the stuck folder"
    sleep 0.1
  done
  case $how in
    SIGTERM) kill -TERM "$app_pid" ;;
    "the close button") "$closer" "$wid" || fail "could not ask the window to close" ;;
  esac
  x11_wait_window_gone "$wid" 5 || fail "the window stays after $how"
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || fail "specscan did not wait for its queued save after $how"
  case $how in
    SIGTERM) signal=TERM code=143 ;;
    *) signal=INT code=130 ;;
  esac
  kill -"$signal" "$app_pid"
  expect_end "SIG$signal while saving to a stuck folder" "$code" 3
  echo "$how, then SIG$signal while waiting for the stuck save: ended at once by the signal"
  rm -f "$stuck"/.specscan-*
done
