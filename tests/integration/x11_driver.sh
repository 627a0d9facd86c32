# Drives specscan's window on an X display from the outside, as an operator
# would: xdotool for the pointer and keys, xclip for the clipboard, ImageMagick
# for screenshots. Sourced by the end-to-end tests and by script/run.
#
# The window stands at 347,418 with the controls at the places below; without
# a window manager the window's origin is its client area.

# Control centres relative to the window's origin.
X11_OPEN_COMM=(84 36)        # open_comm_btn   24,24 121x25
X11_START_SCAN=(453 36)      # SingleScanBtn  416,24  75x25
X11_CLOSE_COMM=(84 76)       # close_comm_btn  24,64 121x25
X11_EDIT1=(628 34)           # Edit1          576,24 105x21
X11_EDIT2=(296 34)           # Edit2          256,24  81x21
X11_EDT_NRMS=(68 318)        # EdtNrms        GroupBox1 24,160 + 16,148 57x21
X11_CHART=(200 64 505 377)   # Chart1: left top width height
X11_WINDOW_SIZE=(734 495)
X11_STARTED=()               # programs to end when the test ends (x11_started)

x11_require_tools() {
  local tool missing=()
  for tool in Xvfb xdotool xclip /usr/bin/import /usr/bin/convert; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing tools: ${missing[*]}" >&2
    return 1
  fi
}

# Starts Xvfb on a free display and exports DISPLAY; X11_XVFB_PID is its pid.
x11_start_display() {
  local dir=$1 numberFile="$1/display-number" deadline=$((SECONDS + 20))
  : >"$numberFile"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numberFile" 2>"$dir/xvfb.log" &
  X11_XVFB_PID=$!
  until [ -s "$numberFile" ]; do
    if ! kill -0 "$X11_XVFB_PID" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$(tr -d '[:space:]' <"$numberFile")"
}

x11_stop_display() {
  if [ -n "${X11_XVFB_PID:-}" ]; then
    kill "$X11_XVFB_PID" 2>/dev/null || true
    wait "$X11_XVFB_PID" 2>/dev/null || true
    X11_XVFB_PID=
  fi
}

# Prints the first line a program writes to a file, waiting for it.
x11_first_line() {
  local file=$1 deadline=$((SECONDS + ${2:-15}))
  until [ -s "$file" ] && head -n1 "$file" | grep -q .; do
    [ $SECONDS -lt $deadline ] || { echo "no line in $file" >&2; return 1; }
    sleep 0.05
  done
  head -n1 "$file"
}

# Prints the id of a visible window whose name matches, other than those given.
x11_wait_window() {
  local name=$1 deadline=$((SECONDS + ${2:-20})) id
  shift 2 || shift $#
  while [ $SECONDS -lt $deadline ]; do
    for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null); do
      if [[ " $* " != *" $id "* ]]; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "no window named $name" >&2
  return 1
}

# True once no visible window has this id any more.
x11_wait_window_gone() {
  local id=$1 deadline=$((SECONDS + ${2:-10}))
  while [ $SECONDS -lt $deadline ]; do
    xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$id" || return 0
    sleep 0.05
  done
  return 1
}

# Prints "X Y" of a window's origin.
x11_window_origin() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$X $Y"
}

# Moves the pointer and waits until it is there. (xdotool's --sync alone waits
# forever when the pointer is there already.)
x11_pointer_to() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  if [ "$X" != "$1" ] || [ "$Y" != "$2" ]; then
    xdotool mousemove --sync "$1" "$2"
  fi
}

x11_click() {
  x11_pointer_to "$1" "$2"
  xdotool click 1
}

# Clicks into an edit box at X Y, copies its whole text and prints it.
x11_read_edit() {
  x11_click "$1" "$2"
  xdotool key --clearmodifiers --delay 0 ctrl+a ctrl+c
  timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# Replaces the text of the edit box at X Y.
x11_type_into() {
  x11_click "$1" "$2"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$3"
}

# Presses a key with the pointer over the window of the given id.
x11_key_on() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$1")"
  x11_pointer_to $((X + 10)) $((Y + 10))
  xdotool key --clearmodifiers "$2"
}

# Saves the window at origin X Y as a PNG.
x11_screenshot_window() {
  local file=$1 x=$2 y=$3 whole="${1%.png}-screen.png"
  /usr/bin/import -window root "$whole"
  /usr/bin/convert "$whole" -crop "${X11_WINDOW_SIZE[0]}x${X11_WINDOW_SIZE[1]}+$x+$y" +repage "$file"
  rm -f "$whole"
}

# Prints how many pure red pixels (the spectrum's line) the chart region of a
# window screenshot holds.
x11_red_pixels() {
  /usr/bin/convert "$1" -crop "${X11_CHART[2]}x${X11_CHART[3]}+${X11_CHART[0]}+${X11_CHART[1]}" +repage \
    -format %c histogram:info:- | awk '/#FF0000/ { n += $1 } END { print n + 0 }'
}

# Waits for a child process of this shell to end and sets X11_EXIT_CODE; fails
# after the deadline. (Not for a command substitution: a subshell cannot wait
# for its parent's children.)
x11_wait_exit() {
  local pid=$1 deadline=$((SECONDS + ${2:-10}))
  X11_EXIT_CODE=
  while kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
  X11_EXIT_CODE=0
  wait "$pid" || X11_EXIT_CODE=$?
  local kept=() p
  for p in "${X11_STARTED[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  X11_STARTED=("${kept[@]}")
}

# The frame of an end-to-end test: a work folder ($work) and a virtual
# display; on exit the programs it started (x11_started PID) are ended, the
# display stopped and the folder removed.
x11_test_begin() {
  work=$(mktemp -d)
  trap x11_test_end EXIT
  x11_start_display "$work" || return 1
  unset QT_QPA_PLATFORM
}

x11_started() {
  X11_STARTED+=("$1")
}

# True when the window manager and the tools that look at its frames are here.
x11_require_window_manager() {
  local tool
  for tool in openbox xprop xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing tool: $tool" >&2; return 1; }
  done
}

# Starts openbox on the test's display and waits until it manages windows;
# it is ended with the test's other programs.
x11_start_openbox() {
  openbox --sm-disable >"$work/openbox.out" 2>"$work/openbox.err" &
  x11_started $!
  local deadline=$((SECONDS + 20))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    [ $SECONDS -lt $deadline ] || fail "the window manager did not start"
    sleep 0.1
  done
}

x11_test_end() {
  local pid
  for pid in "${X11_STARTED[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  x11_stop_display
  rm -rf "$work"
}

# Says what failed, with what every program of the test wrote to standard
# error, and ends the test.
fail() {
  local f
  echo "FAIL: $*" >&2
  for f in "$work"/*.err; do [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}
