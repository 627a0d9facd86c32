#!/usr/bin/env bash
# specscan-acquire end to end, without a display, against the simulated
# instrument: whole files for every spectrum, every exit code, Ctrl+C and a kill
# in the middle of a series, the processing options and the port list.
#
# usage: acquire.sh SPECSCAN_ACQUIRE SPECSCAN_SIM VERSION
set -uo pipefail
acquire=$1 sim=$2 version=$3
failures=0
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

pass() { echo "ok $1"; }
flunk() {  # flunk NAME WHY
  echo "FAIL $1: $2" >&2
  [ -f "$tmp/err" ] && { echo "--- stderr"; tail -n 20 "$tmp/err"; }
  failures=$((failures + 1))
}
run() {  # run ARGS...: the program without a display; output in $tmp/out, $tmp/err, code in $rc
  env -u DISPLAY -u WAYLAND_DISPLAY "$acquire" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  rc=$?
}

# A spectrum CSV file is whole when it ends with a line end and holds the
# header and 2048 rows, each with as many fields as the header.
whole_csv() {
  awk -F, '/^#/ { next } { n++; if (n == 1) fields = NF; else if (NF != fields) bad = 1 }
           END { exit !(n == 2049 && !bad) }' "$1" && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}
# A series file is whole when every row has the header's fields (7 + 2048, and
# 2048 raw values more with processing) and the file ends with a line end.
series_rows() {  # prints the number of rows, fails when a row is not whole
  awk -F, '/^#/ { next } { n++; if (n == 1) f = NF; if (NF != f || (f != 2055 && f != 4103)) bad = 1 }
           END { print n - 1; exit bad }' "$1" &&
    [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}
# Checks a folder after a series: every spectrum file whole, their indices
# 1..count without a gap, one series file with whole rows only. Prints the
# number of spectrum files and of rows.
check_folder() {  # check_folder DIR
  local dir=$1 count=0 f series rows
  for f in "$dir"/*.csv; do
    case $f in *-series.csv | *-dark.csv | *-reference.csv) continue ;; esac
    [ -e "$f" ] || continue
    whole_csv "$f" || { echo "half file $f" >&2; return 1; }
    count=$((count + 1))
    [[ "$f" =~ _0*${count}\.csv$ ]] || { echo "gap before $f" >&2; return 1; }
  done
  local all=("$dir"/*-series.csv)
  # Killed before the writer wrote anything (a loaded machine): nothing at all
  # is a whole folder too.
  if [ $count = 0 ] && [ ${#all[@]} = 1 ] && [ ! -e "${all[0]}" ]; then
    echo "0 0"
    return 0
  fi
  [ ${#all[@]} = 1 ] && [ -e "${all[0]}" ] || { echo "series files: ${all[*]}" >&2; return 1; }
  series=${all[0]}
  rows=$(series_rows "$series") || { echo "half row in $series" >&2; return 1; }
  echo "$count $rows"
}
# Waits until a file has at least N lines matching a pattern, or the deadline passes.
wait_lines() {  # wait_lines FILE PATTERN N SECONDS
  local deadline=$((SECONDS + $4))
  until [ "$(grep -cE -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.05
  done
}
# Waits for a background process to end (at most SECONDS); its code in $rc.
wait_exit() {  # wait_exit PID SECONDS
  local deadline=$(($SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && { kill -9 "$1"; wait "$1" 2>/dev/null; rc=timeout; return 1; }
    sleep 0.05
  done
  wait "$1"
  rc=$?
}
start_sim() {  # start_sim LINK ARGS...: the simulator with a link to its slave side
  local link=$1
  shift
  "$sim" --link "$link" "$@" >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  local deadline=$((SECONDS + 10))
  until [ -e "$link" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
  [ -e "$link" ]
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}

# --- usage
run --help
[ $rc = 0 ] && grep -q -- '--simulate' "$tmp/out" && grep -q '^  3  the port could not be opened' "$tmp/out" &&
  pass help || flunk help "exit $rc"
run --version
[ $rc = 0 ] && [ "$(cat "$tmp/out")" = "specscan-acquire $version" ] && pass version ||
  flunk version "exit $rc: $(cat "$tmp/out")"

# --- exit code 0: every spectrum saved, in every format
run --simulate --measurements 5 --format csv,jcamp,series --out "$tmp/all/new folder"
count=$(check_folder "$tmp/all/new folder")
jdx=$(ls "$tmp/all/new folder"/*.jdx 2>/dev/null | wc -l)
received=$(grep -c '^spectrum [0-9]* of 5 received' "$tmp/err")
if [ $rc = 0 ] && [ "$count" = "5 5" ] && [ "$jdx" = 5 ] && [ "$received" = 5 ] &&
  grep -q '^##END=' "$(ls "$tmp/all/new folder"/*_0005.jdx)" &&
  grep -q '^specscan-acquire: 5 of 5 spectra saved' "$tmp/err"; then
  pass simulate_saves_every_spectrum
else
  flunk simulate_saves_every_spectrum "exit $rc, $count spectra, $jdx JCAMP-DX files, $received lines"
fi

# --quiet: nothing on standard error when all goes well; averaged spectra carry their sums.
run --simulate --quiet --measurements 2 --averages 3 --out "$tmp/quiet"
count=$(check_folder "$tmp/quiet")
if [ $rc = 0 ] && [ "$count" = "2 2" ] && [ ! -s "$tmp/err" ] &&
  grep -q '^Pixel,Wavelength,Intensity,Sum,' "$(ls "$tmp/quiet"/*_0001.csv)"; then
  pass quiet
else
  flunk quiet "exit $rc, $count spectra"
fi

# A stable name (a symbolic link, as under /dev/serial/by-id) is accepted by --port.
if start_sim "$tmp/usb-Simulated_Spectrometer-if00" --serial LINK00042; then
  run --port "$tmp/usb-Simulated_Spectrometer-if00" --measurements 3 --out "$tmp/linked"
  count=$(check_folder "$tmp/linked")
  [ $rc = 0 ] && [ "$count" = "3 3" ] && ls "$tmp/linked" | grep -q '_LINK00042_0003\.csv$' &&
    pass port_by_link || flunk port_by_link "exit $rc, $count spectra"
else
  flunk port_by_link "the simulator made no link"
fi
stop_sim

# --- exit code 1: spectra that are not spectra are missing
if start_sim "$tmp/faulty" --wrong-code spectrum; then
  run --port "$tmp/faulty" --measurements 3 --out "$tmp/faulty-out"
  [ $rc = 1 ] && [ "$(grep -c 'missing' "$tmp/err")" -ge 3 ] &&
    grep -q '^specscan-acquire: 0 of 3 spectra saved in .*, 3 missing$' "$tmp/err" &&
    grep -q '^specscan-acquire: spectrum 1 came as a message that is no spectrum$' "$tmp/err" &&
    pass missing_spectra_exit_1 || flunk missing_spectra_exit_1 "exit $rc"
else
  flunk missing_spectra_exit_1 "the simulator made no link"
fi
stop_sim

# --- exit code 1: the line is lost in the middle of the series (the instrument
# hangs up): one message, the spectra so far whole, and no waiting out the rest
if start_sim "$tmp/hangs-up" --hang-up-after 3; then
  "$acquire" --port "$tmp/hangs-up" --measurements 10 --out "$tmp/lost" >"$tmp/out" 2>"$tmp/err" </dev/null &
  pid=$!
  wait_exit $pid 20
  count=$(check_folder "$tmp/lost")
  [ "$rc" = 1 ] && [ "$count" = "3 3" ] && [ "$(grep -c '^specscan-acquire: The line to COM1 .* was lost' "$tmp/err")" = 1 ] &&
    ! grep -q 'Open Communication' "$tmp/err" &&
    grep -q '^specscan-acquire: 3 of 10 spectra saved in .*, 7 not reached$' "$tmp/err" &&
    pass line_lost_exit_1 || flunk line_lost_exit_1 "exit $rc, $count spectra"
else
  flunk line_lost_exit_1 "the simulator made no link"
fi
stop_sim

# --- exit code 1: no calibration came (the reply one byte short); the files
# are kept and carry no calibration, as they say
if start_sim "$tmp/uncalibrated" --short-reply configuration; then
  run --port "$tmp/uncalibrated" --measurements 2 --out "$tmp/uncalibrated-out"
  first=$(ls "$tmp/uncalibrated-out"/*_0001.csv 2>/dev/null)
  [ $rc = 1 ] && [ "$(check_folder "$tmp/uncalibrated-out")" = "2 2" ] &&
    grep -q '^specscan-acquire: No calibration was read: every wavelength is 0 nm\.$' "$tmp/err" &&
    [ "$(grep -c '^# Coefficient [0-4]: 0$' "$first")" = 5 ] &&
    awk -F, '!/^#/ && NR > 1 && $1 ~ /^[0-9]+$/ && $2 != 0 { bad = 1 } END { exit bad }' "$first" &&
    pass no_calibration_exit_1 || flunk no_calibration_exit_1 "exit $rc"
else
  flunk no_calibration_exit_1 "the simulator made no link"
fi
stop_sim

# --- a dark taken with other settings is used, and standard error says so
run --simulate --quiet --integration-time 10 --out "$tmp/dark-10ms"
run --simulate --quiet --dark "$(ls "$tmp/dark-10ms"/*_0001.csv)" --out "$tmp/dark-other"
[ $rc = 0 ] && [ "$(grep -c '^specscan-acquire: The dark was taken with .*: used all the same\.$' "$tmp/err")" = 1 ] &&
  pass dark_of_other_settings || flunk dark_of_other_settings "exit $rc"

# --- exit code 2: bad usage and every outcome of the parameter rules; nothing is written
: >"$tmp/a-file"
mkdir -p "$tmp/read-only" && chmod 555 "$tmp/read-only"
read_only=$tmp/read-only
# Permissions do not hold for root: a folder of the process file system takes no files.
touch "$read_only/probe" 2>/dev/null && { rm -f "$read_only/probe"; read_only=/proc/self; }
printf 'not a spectrum\n' >"$tmp/not-ours.csv"
while IFS='|' read -r name pattern args; do
  eval "set -- $args"
  run --simulate --out "$tmp/refused" "$@"
  if [ $rc = 2 ] && grep -qE -- "$pattern" "$tmp/err" && [ -z "$(ls -A "$tmp/refused" 2>/dev/null)" ]; then
    pass "refused_$name"
  else
    flunk "refused_$name" "exit $rc"
  fi
done <<EOT
unknown_option|^specscan-acquire: Unknown option 'frobnicate'|--frobnicate
averages_text|^specscan-acquire: Input Error$|--averages ten
measurements_zero|^specscan-acquire: Input Error$|--measurements 0
measurements_overflow|^specscan-acquire: Input Error$|--measurements 99999999999
integration_text|^specscan-acquire: Input Error$|--integration-time 5ms
integration_overflow|^specscan-acquire: Floating point overflow\.$|--integration-time 1e39
integration_infinite|^specscan-acquire: Floating point overflow\.$|--integration-time 1e999999999999
out_is_a_file|^specscan-acquire: Cannot save spectra in .*a-file: it is a file, not a folder\.$|--out '$tmp/a-file'
out_not_writable|^specscan-acquire: Cannot |--out '$read_only/spectra'
dark_not_ours|^specscan-acquire: dark .*not-ours\.csv: |--dark '$tmp/not-ours.csv'
boxcar_out_of_range|from 0 to 50; 60 is out of range|--boxcar 60
averages_never_echoed|^specscan-acquire: 4294967295 averages cannot be used: the instrument echoes at most 65535 averages|--averages -1
EOT

# --- exit code 3: a port that is not there, at once (no reply is waited for),
# and the folder for the files is not made
"$acquire" --port "$tmp/no-such-device" --measurements 2 --out "$tmp/no-port" >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
wait_exit $pid 8
# Every line on standard error, the device's diagnosis included, names this program.
if [ "$rc" = 3 ] && [ ! -e "$tmp/no-port" ] && grep -q '^specscan-acquire: COM1 not present$' "$tmp/err" &&
  grep -q '^specscan-acquire: Error opening COM1$' "$tmp/err" &&
  grep -q "^specscan-acquire: COM1 ($tmp/no-such-device): " "$tmp/err" &&
  ! grep -v '^specscan-acquire: ' "$tmp/err"; then
  pass missing_port_exit_3
else
  flunk missing_port_exit_3 "exit $rc"
fi

# --- Ctrl+C in the middle of a long series: whole files, whole rows, exit 1
"$acquire" --simulate --measurements 32767 --out "$tmp/interrupted" >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
if wait_lines "$tmp/err" '^spectrum [0-9]+ of 32767 received' 3 30; then
  kill -INT $pid
  wait_exit $pid 10
  count=$(check_folder "$tmp/interrupted")
  saved=$(sed -n 's/^specscan-acquire: \([0-9]*\) of 32767 spectra saved.*/\1/p' "$tmp/err")
  if [ "$rc" = 1 ] && [ -n "$saved" ] && [ "$saved" -ge 3 ] && [ "$count" = "$saved $saved" ]; then
    pass interrupted_exit_1
  else
    flunk interrupted_exit_1 "exit $rc, $count spectra on disk, $saved reported"
  fi
else
  kill -9 $pid
  flunk interrupted_exit_1 "no spectra arrived"
fi

# --- SIGKILL in the middle of a series: only whole files and rows, one per
# spectrum received (the line for a spectrum is out before it is saved)
"$acquire" --simulate --measurements 32767 --out "$tmp/killed" >"$tmp/out" 2>"$tmp/err" </dev/null &
pid=$!
if wait_lines "$tmp/err" '^spectrum [0-9]+ of 32767 received' 5 30; then
  kill -9 $pid
  wait $pid 2>/dev/null
  last=$(grep -E '^spectrum [0-9]+ of 32767 received, [0-9]+ saved$' "$tmp/err" | tail -n 1)
  received=$(echo "$last" | awk '{ print $2 }')
  saved=$(echo "$last" | awk '{ print $6 }')
  # A spectrum being saved at the kill may have its file and not yet its row,
  # or the other way round: each count lies between the two of the last line.
  read -r files rows < <(check_folder "$tmp/killed")
  if [ -n "$rows" ] && [ "$files" -ge "$saved" ] && [ "$files" -le "$received" ] &&
    [ "$rows" -ge "$saved" ] && [ "$rows" -le "$received" ]; then
    pass killed_leaves_whole_files
  else
    flunk killed_leaves_whole_files "$files files, $rows rows on disk; the last line: $last"
  fi
else
  kill -9 $pid
  flunk killed_leaves_whole_files "no spectra arrived"
fi

# --- processing: a dark taken first, then a dark from a file
run --simulate --take-dark 2 --no-prompt --measurements 2 --out "$tmp/dark-taken"
first=$(ls "$tmp/dark-taken"/*_0001.csv 2>/dev/null)
if [ $rc = 0 ] && [ "$(check_folder "$tmp/dark-taken")" = "2 2" ] &&
  grep -q 'uncover the light source$' "$tmp/err" &&
  grep -q '^Pixel,Wavelength,Intensity,Saturated,Raw,Dark,Reference,Processed$' "$first" &&
  # The simulated instrument's shutter was closed for the dark: on the lamp's
  # continuum the dark is a small part of the raw counts.
  awk -F, '!/^#/ && $1 == 1000 { exit !($6 * 4 < $5) }' "$first"; then
  pass take_dark
else
  flunk take_dark "exit $rc"
fi
# The dark taken is kept beside the series, and loads again as a dark.
dark=$(ls "$tmp/dark-taken"/*-dark.csv 2>/dev/null)
run --simulate --dark "$dark" --mode dark-subtracted --boxcar 2 --measurements 1 --out "$tmp/dark-file"
[ $rc = 0 ] && [ "$(check_folder "$tmp/dark-file")" = "1 1" ] &&
  [ "$(ls "$tmp/dark-file"/*-dark.csv | wc -l)" = 1 ] &&
  grep -q '^Pixel,Wavelength,Intensity,Saturated,Raw,Dark,Reference,Processed$' "$(ls "$tmp/dark-file"/*_0001.csv)" &&
  pass dark_from_file || flunk dark_from_file "exit $rc"

# --- the port list: whatever this machine has, one device a line
run --list-ports
bad=$(grep -cvE '^/dev/[^ ]+( \(/dev/[^ ]+\))?: .+, (may be opened|no permission to open it \(add your user to the [^ ]+ group, then log in again\))$' "$tmp/out")
if [ $rc = 0 ] && [ "$bad" = 0 ] && { [ -s "$tmp/out" ] || grep -q 'no serial devices found' "$tmp/err"; }; then
  pass list_ports
else
  flunk list_ports "exit $rc, $bad lines not in the format"
fi

exit $((failures > 0))
