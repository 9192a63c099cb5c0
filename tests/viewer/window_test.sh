#!/usr/bin/env bash
# The chart window under a virtual X server: it opens at 640 x 480 and a key press ends the
# viewer with exit 0; the view keys switch views; a screen smaller than 640 x 480 is refused with
# its message.
# Usage: window_test.sh <miralto>   (exit 77: Xvfb, xdotool or xwd missing, the test is skipped)
set -euo pipefail
miralto="$(realpath "$1")"
{ command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xwd >/dev/null; } || { echo "needs Xvfb, xdotool and xwd"; exit 77; }

# The virtual X server is the only display this test uses.
export SDL_VIDEODRIVER=x11
unset WAYLAND_DISPLAY
work="$(mktemp -d)"
xvfb_pid=""
viewer_pid=""
cleanup() {
  { [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null; } || true
  { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# LAB2.OUT of the worked example: header, then 2048 bytes at 310250 and 1024 bytes at 250750.
python3 - <<'PY'
import struct
def text(s): return s.encode().ljust(25, b'\0')
header = struct.pack('<hh', 1, 61) + text("LAN Performance") + text("LAB2") + \
    text("Kilobytes per Second") + text("File Sizes") + text("2 Stations") + b'\0' + \
    struct.pack('<IHhhhhh', 1024, 12, 0, 400, 40, 10, 2)
open('LAB2.OUT', 'wb').write(header + struct.pack('<IiIi', 2048, 310250, 1024, 250750))
PY

# Starts Xvfb with the given screen size on a free display; sets DISPLAY. Xvfb writes the display
# number it chose to a file once it accepts clients.
start_x() {
  rm -f display
  Xvfb -displayfd 8 -screen 0 "$1" -nolisten tcp 8>display 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s display ] && grep -q . display && break
    sleep 0.05
  done
  number="$(tr -dc '0-9' <display)"
  if [ -z "$number" ]; then echo "Xvfb did not start"; exit 1; fi
  export DISPLAY=":$number"
}
stop_x() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
}

start_x 1024x768x24
"$miralto" lab2 >out.txt &
viewer_pid=$!
window="$(timeout 20 xdotool search --sync --name '^MIRALTO' | head -n 1 || true)"
if [ -z "$window" ]; then echo "no viewer window appeared"; cat out.txt; exit 1; fi
geometry="$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')"
if [ "$geometry" != "640x480" ]; then echo "window geometry $geometry, want 640x480"; exit 1; fi
# Presses key $1 until the viewer ends, and checks that it ends with exit 0 (its output in $2).
# A key can be lost while the window is still being mapped or focused: press again until the
# viewer ends, for at most about 10 s.
end_with_key() {
  for _ in $(seq 20); do
    kill -0 "$viewer_pid" 2>/dev/null || break
    timeout 2 xdotool windowfocus "$window" 2>/dev/null || true
    timeout 2 xdotool key --window "$window" "$1" 2>/dev/null || true
    timeout 2 xdotool key "$1" 2>/dev/null || true
    sleep 0.5
  done
  if kill -0 "$viewer_pid" 2>/dev/null; then echo "the viewer did not end on $1"; exit 1; fi
  code=0
  wait "$viewer_pid" || code=$?
  viewer_pid=""
  if [ "$code" != 0 ]; then echo "exit $code after $1, want 0"; cat "$2"; exit 1; fi
}
end_with_key space out.txt

# The view keys: with the run's record beside the graph file, s shows every station, l the
# latency, c the chart again (the same pixels as at first), and any other key ends with exit 0.
python3 - <<'PY'
import json
stations = [{"number": n, "host": "pc%d" % n, "file_system": "fuse.sshfs"} for n in (1, 2)]
passes = [{"size": size, "stations": [
    {"number": n, "kbps": kbps / 2, "latency_us": {"p50": 100.0 * n, "p99": 1000.0 * n}}
    for n in (1, 2)]} for size, kbps in ((2048, 310.25), (1024, 250.75))]
json.dump({"schema": 1, "program": "TALVORIX", "time_scale": None,
           "parameters": {"graph_name": "LAB2", "test_seconds": 12, "step_size": 1024},
           "stations": stations, "passes": passes}, open("LAB2.JSON", "w"))
PY
# The window's pixels, as a digest; empty while it cannot be captured.
shot() { xwd -silent -id "$window" 2>/dev/null | tail -c +2000 | md5sum | cut -d' ' -f1; }
# Presses key until the window's pixels differ from $1 (or, with a third argument, equal it).
press_until() {
  local key="$1" before="$2" want_same="${3:-}" now=""
  for _ in $(seq 20); do
    timeout 2 xdotool windowfocus "$window" 2>/dev/null || true
    timeout 2 xdotool key --window "$window" "$key" 2>/dev/null || true
    sleep 0.3
    now="$(shot)"
    if [ -n "$want_same" ]; then [ "$now" = "$before" ] && break; else [ "$now" != "$before" ] && break; fi
  done
  echo "$now"
}
"$miralto" lab2 >views.txt &
viewer_pid=$!
window="$(timeout 20 xdotool search --sync --name '^MIRALTO' | head -n 1 || true)"
if [ -z "$window" ]; then echo "no viewer window appeared for the views"; exit 1; fi
chart=""
for _ in $(seq 40); do chart="$(shot)"; [ -n "$chart" ] && [ "$chart" != "d41d8cd98f00b204e9800998ecf8427e" ] && break; sleep 0.25; done
sleep 0.5
chart="$(shot)"
stations="$(press_until s "$chart")"
if [ "$stations" = "$chart" ]; then echo "s did not switch to the stations view"; exit 1; fi
kill -0 "$viewer_pid" 2>/dev/null || { echo "the viewer ended on a view key"; exit 1; }
latency="$(press_until l "$stations")"
if [ "$latency" = "$stations" ] || [ "$latency" = "$chart" ]; then echo "l did not switch to the latency view"; exit 1; fi
back="$(press_until c "$chart" same)"
if [ "$back" != "$chart" ]; then echo "c did not bring the chart back as it was"; exit 1; fi
end_with_key q views.txt
rm -f LAB2.JSON
stop_x

start_x 320x200x24
code=0
"$miralto" lab2 >small.txt || code=$?
if [ "$code" != 1 ] || ! printf 'A 640 x 480 screen is needed! \n' | cmp -s - small.txt; then
  echo "small screen: exit $code, output: $(cat small.txt)"; exit 1
fi
stop_x
echo "window test passed"
