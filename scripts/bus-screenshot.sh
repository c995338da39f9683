#!/usr/bin/env bash
# Makes docs/bus-capture.png, the picture in the README's section on watching
# the bus: `scsi-disc demo --trace-out` writes a VCD capture, GTKWave opens it
# on a virtual X display (Xvfb) with the SCSI signals added and the data bus
# also shown as bytes, and the screen is saved as PNG. Needs gtkwave, xvfb
# (xvfb-run), x11-apps (xwd) and imagemagick (convert).
#   scripts/bus-screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
output="${1:-docs/bus-capture.png}"
tool="${BUILD_DIR:-build}/scsi-disc"
[ -x "$tool" ] || scripts/build.sh
# The first command of the tour (TEST UNIT READY) and the start of INQUIRY:
# 70 register accesses of 10 ns each.
shown_ns=700
width=1200
height=560

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" demo --trace-out "$work/demo.vcd" > "$work/demo.out"

cat > "$work/view.tcl" <<TCL
gtkwave::addSignalsFromList [list scsi.BSY scsi.SEL scsi.C/D scsi.I/O scsi.MSG scsi.REQ scsi.ACK]
set data [list scsi.DB7 scsi.DB6 scsi.DB5 scsi.DB4 scsi.DB3 scsi.DB2 scsi.DB1 scsi.DB0]
gtkwave::addSignalsFromList \$data
gtkwave::highlightSignalsFromList \$data
gtkwave::/Edit/Combine_Down DB
gtkwave::/Edit/UnHighlight_All
gtkwave::setZoomRangeTimes 0 $shown_ns
TCL

# Runs on the virtual display: GTKWave in the background until its window
# is drawn, then the whole screen is saved.
cat > "$work/shoot.sh" <<'SH'
#!/usr/bin/env bash
set -euo pipefail
work="$1" output="$2" width="$3" height="$4"
cd "$work"
gtkwave --rcvar "hide_sst 1" --rcvar "initial_window_x $width" --rcvar "initial_window_y $height" \
  -S view.tcl demo.vcd > gtkwave.log 2>&1 &
viewer=$!
for _ in $(seq 50); do
  if command -v xwininfo > /dev/null && xwininfo -name "GTKWave - demo.vcd" > /dev/null 2>&1; then break; fi
  sleep 0.2
done
sleep 3  # the Tcl script runs and the waves are drawn after the window maps
xwd -root -silent | convert xwd:- "$output"
kill "$viewer"
SH
chmod +x "$work/shoot.sh"
mkdir -p "$(dirname "$output")"
xvfb-run -a -s "-screen 0 ${width}x${height}x24" "$work/shoot.sh" "$work" "$(realpath -m "$output")" "$width" "$height"
echo "wrote $output"
