#!/usr/bin/env bash
# A screenshot-like PNG, as a screenshot tool puts on the clipboard: a textured desktop
# (fractal noise, so the file is as large as a real screenshot's), a window with a title bar
# and lines of text, WORD among them large enough for text recognition. The same arguments
# give the same pixels.
#
#   make_screenshot.sh OUT.png WORD [WIDTHxHEIGHT]     (default 1280x800; 3840x2160 is 4K)
set -euo pipefail

out=$1
word=$2
size=${3:-1280x800}
width=${size%x*}
height=${size#*x}
font=/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf
[[ -f $font ]] || font=$(fc-match -f '%{file}' 'Noto Sans')

# The window covers the middle of the screen; text scales with the screen's width.
wx=$((width / 8)) wy=$((height / 8)) ww=$((width * 3 / 4)) wh=$((height * 3 / 4))
title=$((height / 20))
pt=$((width / 48))
big=$((width / 20))

convert -seed 7 -size "${width}x${height}" plasma:'#1d3557-#a8dadc' -blur 0x1 \
  -fill '#f1f1f1' -draw "rectangle $wx,$wy $((wx + ww)),$((wy + wh))" \
  -fill '#d0d4da' -draw "rectangle $wx,$wy $((wx + ww)),$((wy + title))" \
  -font "$font" -fill '#202124' \
  -pointsize $((pt * 3 / 4)) -annotate "+$((wx + pt))+$((wy + title * 3 / 4))" 'Screenshot - Notes' \
  -pointsize "$pt" -annotate "+$((wx + pt))+$((wy + title + pt * 2))" 'Meeting notes for the quarter' \
  -pointsize "$big" -annotate "+$((wx + pt))+$((wy + title + pt * 2 + big * 2))" "$word" \
  -pointsize "$pt" -annotate "+$((wx + pt))+$((wy + title + pt * 4 + big * 3))" 'Budget review and the release plan' \
  "png:$out"
