#!/usr/bin/env bash
# The chart window under a virtual X server: it opens at 640 x 480 and a key press ends the
# viewer with exit 0; a screen smaller than 640 x 480 is refused with its message.
# Usage: window_test.sh <miralto>   (exit 77: Xvfb or xdotool missing, the test is skipped)
set -euo pipefail
miralto="$(realpath "$1")"
{ command -v Xvfb >/dev/null && command -v xdotool >/dev/null; } || { echo "needs Xvfb and xdotool"; exit 77; }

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
# A key can be lost while the window is still being mapped or focused: press again until the
# viewer ends, for at most about 10 s.
for _ in $(seq 20); do
  kill -0 "$viewer_pid" 2>/dev/null || break
  timeout 2 xdotool windowfocus "$window" 2>/dev/null || true
  timeout 2 xdotool key --window "$window" space 2>/dev/null || true
  timeout 2 xdotool key space 2>/dev/null || true
  sleep 0.5
done
if kill -0 "$viewer_pid" 2>/dev/null; then echo "the viewer did not end on a key"; exit 1; fi
code=0
wait "$viewer_pid" || code=$?
viewer_pid=""
if [ "$code" != 0 ]; then echo "exit $code after the key, want 0"; cat out.txt; exit 1; fi
stop_x

start_x 320x200x24
code=0
"$miralto" lab2 >small.txt || code=$?
if [ "$code" != 1 ] || ! printf 'A 640 x 480 screen is needed! \n' | cmp -s - small.txt; then
  echo "small screen: exit $code, output: $(cat small.txt)"; exit 1
fi
stop_x
echo "window test passed"
