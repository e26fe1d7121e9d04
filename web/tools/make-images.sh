#!/usr/bin/env bash
# Draws the page's two pictures with ImageMagick (Debian package imagemagick):
#   assets/logo-orbia.png  596 x 538   the emblem on a transparent ground
#   assets/orbiaapp.png   1080 x 1080  the app picture: emblem and the word ORBIA
#   assets/logo-orbia-112.png, assets/orbiaapp-192.png  the small copies the page shows
# The emblem: an emerald disc holding a white "O" crossed by an orbit with a
# small satellite. Run from anywhere; it overwrites both files.
set -euo pipefail
assets="$(cd "$(dirname "${BASH_SOURCE[0]}")/../assets" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

LIGHT='#34d399'   # emerald-400
MID='#10b981'     # emerald-500
DEEP='#047857'    # emerald-700
MINT='#d1fae5'    # emerald-100

# Draws the white mark onto image $1 (written to $2), centred on ($3, $4) at
# scale $5 (1.0: ring radius 118 px): the far half of the orbit, faded, behind
# the ring; the near half in front of it; the satellite on the far half.
mark() {
  local in=$1 out=$2 cx=$3 cy=$4 s=$5 size
  size="$(identify -format '%wx%h' "$in")"
  local geo
  geo="$(awk -v s="$s" 'BEGIN { printf "%f %f %f %f %f", 118*s, 40*s, 200*s, 68*s, 13*s }')"
  read -r r ring rx ry orbit <<<"$geo"
  local frame="translate ${cx},${cy} rotate -24"
  # the whole orbit as one stroked ellipse, then split along its long axis
  convert -size "$size" xc:none -draw "push graphic-context ${frame} fill none stroke white stroke-width ${orbit} ellipse 0,0 ${rx},${ry} 0,360 pop graphic-context" "$tmp/orbit.png"
  convert -size "$size" xc:none -draw "push graphic-context ${frame} fill white rectangle -4000,0 4000,4000 pop graphic-context" "$tmp/near.png"
  convert "$tmp/orbit.png" "$tmp/near.png" -compose DstIn -composite "$tmp/orbit-near.png"
  convert "$tmp/orbit.png" -channel A -evaluate multiply 0.55 +channel "$tmp/orbit-far.png"
  local sat
  sat="$(awk -v cx="$cx" -v cy="$cy" -v rx="$rx" -v ry="$ry" -v s="$s" 'BEGIN {
    pi = 3.14159265; a = -24 * pi / 180; t = -35 * pi / 180
    x = rx * cos(t); y = ry * sin(t)
    px = cx + x * cos(a) - y * sin(a); py = cy + x * sin(a) + y * cos(a)
    printf "circle %f,%f %f,%f", px, py, px + 21 * s, py }')"
  convert "$in" "$tmp/orbit-far.png" -compose Over -composite \
    -fill none -stroke white -strokewidth "$ring" -draw "circle ${cx},${cy} ${cx},$(awk -v c="$cy" -v r="$r" 'BEGIN{print c-r}')" \
    "$tmp/orbit-near.png" -compose Over -composite \
    -fill "$MINT" -stroke none -draw "$sat" "$out"
}

# --- logo-orbia.png: emblem disc with a soft shadow on a transparent ground
W=596; H=538; CX=298; CY=262; R=238
convert -size ${W}x${H} -define gradient:direction=SouthEast "gradient:${LIGHT}-${DEEP}" "$tmp/grad.png"
convert -size ${W}x${H} xc:black -fill white -draw "circle ${CX},${CY} ${CX},$((CY - R))" "$tmp/mask.png"
# a faint highlight across the upper half of the disc, then cut the disc out
convert "$tmp/grad.png" -fill 'rgba(255,255,255,0.10)' -draw "ellipse ${CX},$((CY - 95)) 190,120 0,360" \
  "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/disc.png"
mark "$tmp/disc.png" "$tmp/emblem.png" $CX $CY 1.0
convert "$tmp/emblem.png" \( +clone -background '#064e3b' -shadow 45x10+0+8 \) +swap \
  -background none -layers merge +repage -gravity center -extent ${W}x${H} \
  -strip -depth 8 "$assets/logo-orbia.png"

# --- orbiaapp.png: full-bleed emerald square, emblem and word mark.
# Everything stays inside the inscribed circle: the splash shows it round.
S=1080
convert -size ${S}x${S} -define gradient:direction=SouthEast "gradient:${MID}-${DEEP}" "$tmp/app.png"
convert -size ${S}x${S} radial-gradient:'rgba(255,255,255,0.22)'-'rgba(255,255,255,0)' \
  -distort SRT "0.9 0" "$tmp/glow.png"
convert "$tmp/app.png" "$tmp/glow.png" -compose Screen -composite "$tmp/app-bg.png"
mark "$tmp/app-bg.png" "$tmp/app-mark.png" 540 430 1.45
convert "$tmp/app-mark.png" \
  -font DejaVu-Sans-Bold -pointsize 132 -kerning 22 -fill white -gravity north -annotate +11+680 'ORBIA' \
  -font DejaVu-Sans -pointsize 38 -kerning 16 -fill "$MINT" -gravity north -annotate +8+850 'PROMOS' \
  -strip -depth 8 "$assets/orbiaapp.png"

# --- the copies the page shows, at twice their largest display size (the
# splash's 96 px, the staff login's 56 px), so a HiDPI screen stays sharp
convert "$assets/orbiaapp.png" -resize 192x192 -strip -depth 8 "$assets/orbiaapp-192.png"
convert "$assets/logo-orbia.png" -resize 112x112 -strip -depth 8 "$assets/logo-orbia-112.png"

identify "$assets/logo-orbia.png" "$assets/orbiaapp.png" "$assets/logo-orbia-112.png" "$assets/orbiaapp-192.png"
