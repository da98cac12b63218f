#!/usr/bin/env bash
# Draws the main window's background picture, en.bmp (1280 x 800, 256
# colours), with ImageMagick. Run once after changing the drawing; the
# result is committed so a build needs no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
W=1280 H=800
grid=""
for x in $(seq 0 64 $W); do grid+="line $x,0 $x,$H "; done
for y in $(seq 0 64 $H); do grid+="line 0,$y $W,$y "; done

# The step response of a current loop: a first-order rise with a small overshoot.
curve=""
prev=""
for i in $(seq 0 2 520); do
  t=$(awk -v i="$i" 'BEGIN{ printf "%.1f", 560 - 300*(1 - exp(-i/70)*cos(i/55)) }')
  point="$((i + 160)),$t"
  [ -n "$prev" ] && curve+="line $prev $point "
  prev=$point
done

/usr/bin/convert -size ${W}x${H} gradient:'#1f4f80'-'#0b1d33' \
  -stroke '#2a5888' -strokewidth 1 -draw "$grid" \
  -stroke '#5d9bd5' -strokewidth 2 -fill none -draw "line 160,560 680,560 line 160,560 160,220" \
  -stroke '#5d9bd5' -strokewidth 2 -draw "stroke-dasharray 8 6 line 160,560 168,560 line 168,560 168,260 line 168,260 680,260" \
  -stroke '#f4d03f' -strokewidth 4 -fill none -draw "$curve" \
  -stroke '#9fb8d3' -strokewidth 4 -fill '#2a5a8c' -draw "roundrectangle 820,190 1180,550 24,24" \
  -stroke '#0b1d33' -strokewidth 3 -fill '#0b1d33' \
     -draw "circle 860,230 872,230 circle 1140,230 1152,230 circle 860,510 872,510 circle 1140,510 1152,510" \
  -stroke '#9fb8d3' -strokewidth 4 -fill '#3f75ad' -draw "circle 1000,370 1000,230" \
  -stroke '#0b1d33' -strokewidth 10 -fill none -draw "stroke-dasharray 14 12 circle 1000,370 1000,280" \
  -stroke '#9fb8d3' -strokewidth 3 -fill '#d9e3ee' -draw "circle 1000,370 1000,338" \
  -stroke none -fill '#ffffff30' -font DejaVu-Sans-Bold -pointsize 64 -annotate +160+690 'Calibrix' \
  -fill '#ffffff26' -font DejaVu-Sans -pointsize 26 -annotate +164+730 'Digital stepper drive tuning and configuration' \
  +dither -colors 256 -type Palette BMP3:en.bmp
