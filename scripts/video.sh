#!/usr/bin/env bash
# Renders a zoom sequence into the given view and turns it into an MP4 video
# with ffmpeg, zooming smoothly between keyframes.
#
#   scripts/video.sh [--size WxH] [--fps N] [--doubling SECONDS]
#                    [--oversample K] [--keep DIR] [--program PATH]
#                    OUTPUT.mp4 [program options...]
#
# The keyframes are the frames of `vastelorbium --zoom-end --zoom-rate 1`:
# each has half the radius of the one before, and the last one is the view
# the program options give (--view X Y R or a parameter file). They are
# rendered K times larger than the video (--oversample, default 2), so that
# every video frame is a crop of a keyframe scaled down, never up: between
# keyframe k and k+1 the video shows the central 1/z of keyframe k for z
# going from 1 to 2, in --doubling seconds (default 1) at --fps frames a
# second (default 30). The last keyframe is held for a second.
#
# --size is the video's size (default 1280x720, both even); --keep DIR keeps
# the keyframes there (default: a temporary directory, removed afterwards);
# --program is the renderer (default: build/vastelorbium, built when
# missing). Every other option after OUTPUT goes to the renderer, e.g.
# --palette fire, --supersample 2, --zoom-start 4.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
fail() { echo "video.sh: $*" >&2; exit 1; }

size=1280x720
fps=30
doubling=1
oversample=2
keep=""
program="$top/build/vastelorbium"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="${2:?--size needs WxH}"; shift 2 ;;
    --fps) fps="${2:?--fps needs a number}"; shift 2 ;;
    --doubling) doubling="${2:?--doubling needs seconds}"; shift 2 ;;
    --oversample) oversample="${2:?--oversample needs a factor}"; shift 2 ;;
    --keep) keep="${2:?--keep needs a directory}"; shift 2 ;;
    --program) program="${2:?--program needs a path}"; shift 2 ;;
    -h|--help) usage 0 ;;
    -*) fail "unknown option $1 (the output file comes before the renderer's options)" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage 1
output="$1"
shift

[[ "$size" =~ ^([0-9]+)x([0-9]+)$ ]] || fail "--size must be WxH: $size"
width="${BASH_REMATCH[1]}"
height="${BASH_REMATCH[2]}"
[ $((width % 2)) -eq 0 ] && [ $((height % 2)) -eq 0 ] && [ "$width" -gt 0 ] && [ "$height" -gt 0 ] ||
  fail "--size must be positive and even (the video's colour planes are halved): $size"
[[ "$fps" =~ ^[1-9][0-9]*$ ]] || fail "--fps must be a positive whole number: $fps"
[[ "$oversample" =~ ^[1-9][0-9]*$ ]] || fail "--oversample must be a positive whole number: $oversample"
# Video frames from one keyframe to the next.
steps="$(awk -v f="$fps" -v d="$doubling" 'BEGIN { n = int(f * d + 0.5); if (d + 0 <= 0 || n < 1) n = 0; print n }')"
[ "$steps" -ge 1 ] || fail "--doubling must be a positive number of seconds: $doubling"
command -v ffmpeg > /dev/null || fail "ffmpeg is not installed (scripts/install-deps.sh installs it)"
if [ ! -x "$program" ]; then
  [ "$program" = "$top/build/vastelorbium" ] || fail "no renderer at $program"
  "$top/scripts/build.sh"
fi

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  frames="$(cd "$keep" && pwd)"
  [ -z "$(ls -A "$frames")" ] || fail "--keep directory is not empty: $keep"
else
  frames="$(mktemp -d)"
  trap 'rm -rf "$frames"' EXIT
fi

# The keyframes, largest radius first.
(cd "$frames" && "$top/scripts/with-display.sh" "$program" --zoom-end --zoom-rate 1 \
    --format png --size "$((width * oversample))x$((height * oversample))" "$@") ||
  fail "the renderer failed"
mapfile -t keys < <(cd "$frames" && ls -1 -- *.png | sort)
[ "${#keys[@]}" -ge 1 ] || fail "the renderer wrote no keyframes"

# Every video frame as raw RGB on one pipe into the encoder. zoompan crops
# the central 1/z of the keyframe and scales it to the video size.
frames_out=$(( (${#keys[@]} - 1) * steps + fps ))
{
  for ((k = 0; k < ${#keys[@]}; ++k)); do
    if [ "$k" -lt $((${#keys[@]} - 1)) ]; then
      zoom="pow(2,on/$steps)"
      duration="$steps"
    else
      zoom="1"
      duration="$fps"
    fi
    ffmpeg -nostdin -hide_banner -loglevel error -i "$frames/${keys[$k]}" \
      -vf "zoompan=z='$zoom':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=$duration:s=${width}x${height}:fps=$fps" \
      -frames:v "$duration" -f rawvideo -pix_fmt rgb24 -
  done
} | ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 \
      -s "${width}x${height}" -r "$fps" -i - -c:v libx264 -preset medium -crf 18 \
      -pix_fmt yuv420p -movflags +faststart "$output"
echo "video written to $output: ${#keys[@]} keyframes, $frames_out frames at $fps per second"
