#!/usr/bin/env bash
# End to end: the window saving every spectrum to a folder, killed with
# SIGKILL in the middle of a long series. The folder must hold only whole
# spectrum files and a series file of whole rows, one per spectrum saved,
# numbered from 1 without a gap.
#
# usage: e2e_autosave.sh SPECSCAN
set -euo pipefail
specscan=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/x11_driver.sh"
x11_require_tools || exit 77

x11_test_begin || exit 1

# Saving was left on, to this folder, when the program last ended.
out="$work/spectra"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/specscan"
printf '[autosave]\nenabled=true\nfolder=%s\n' "$out" >"$XDG_CONFIG_HOME/specscan/specscan.conf"

"$specscan" --simulate >"$work/specscan.out" 2>"$work/specscan.err" &
app_pid=$!
x11_started "$app_pid"
wid=$(x11_wait_window '^Form1$' 20) || fail "no window"
read -r x y < <(x11_window_origin "$wid")

x11_click $((x + X11_OPEN_COMM[0])) $((y + X11_OPEN_COMM[1]))
shown= deadline=$((SECONDS + 30))
while [ -z "$shown" ] && [ $SECONDS -lt $deadline ]; do
  shown=$(x11_read_edit $((x + X11_EDIT2[0])) $((y + X11_EDIT2[1])))
done
[ -n "$shown" ] || fail "no serial number after Open Communication"

x11_type_into $((x + X11_EDT_NRMS[0])) $((y + X11_EDT_NRMS[1])) 30000
spectra() { find "$out" -maxdepth 1 -name '*_[0-9]*.csv' ! -name '.*' 2>/dev/null | wc -l; }
deadline=$((SECONDS + 30))
while [ "$(spectra)" -lt 20 ] && [ $SECONDS -lt $deadline ]; do
  [ "$(spectra)" -gt 0 ] || x11_click $((x + X11_START_SCAN[0])) $((y + X11_START_SCAN[1]))
  sleep 0.2
done
[ "$(spectra)" -ge 20 ] || fail "only $(spectra) spectrum files after 30 s"

kill -KILL "$app_pid"
x11_wait_exit "$app_pid" 5 || fail "specscan still runs after SIGKILL"

# Every spectrum file: its header row and 2048 rows of as many fields, ending
# in a line end; the indexes run from 1 without a gap.
indexes=()
for f in "$out"/*.csv; do
  case "$f" in *-series.csv) continue ;; esac
  [ -z "$(tail -c 1 "$f")" ] || fail "$(basename "$f") ends in half a row"
  awk -F, '/^#/ { next } !n { n = NF; rows = 0; next } NF != n { bad = 1 } { rows++ }
           END { exit (bad || rows != 2048) }' "$f" || fail "$(basename "$f") is not whole"
  i=${f##*_}; indexes+=($((10#${i%.csv})))
done
m=${#indexes[@]}
[ "$(printf '%s\n' "${indexes[@]}" | sort -n | tr '\n' ' ')" = "$(seq -s ' ' 1 "$m") " ] ||
  fail "spectrum files are not numbered 1 to $m"

# The series file: a header of 7 + 2048 fields, whole rows numbered 1 to k,
# one per spectrum file written (the spectrum being written at the kill may
# have its file and not yet its row).
series=("$out"/*-series.csv)
[ ${#series[@]} = 1 ] && [ -f "${series[0]}" ] || fail "not one series file: ${series[*]}"
[ -z "$(tail -c 1 "${series[0]}")" ] || fail "the series file ends in half a row"
k=$(awk -F, '/^#/ { next } !h { h = 1; if (NF != 2055) exit 1; next }
             NF != 2055 || $1 != ++n { exit 1 } END { print n }' "${series[0]}") ||
  fail "the series file has a broken row"
[ "$k" = "$m" ] || [ "$k" = $((m - 1)) ] || fail "$k series rows for $m spectrum files"
echo "killed after $m spectrum files and $k series rows, all whole"
