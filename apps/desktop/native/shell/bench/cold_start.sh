#!/usr/bin/env bash
# Cold start of the desktop window under a virtual display: the time from starting the program until the
# page's first frame is on screen (a pixel of the sidebar reaches its colour), and the resident size of
# the program with its WebKit processes once the page is shown. Prints the median over the runs.
#
#   xvfb-run -a -s "-screen 0 1280x900x24" apps/desktop/native/shell/bench/cold_start.sh build/release/…/qor-zelvar [runs]
set -euo pipefail

app=${1:?usage: cold_start.sh PATH-TO-qor-zelvar [runs]}
runs=${2:-7}
command -v import >/dev/null || { echo "cold_start: needs ImageMagick's import" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "cold_start: run it under xvfb-run" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# Kibibytes resident in a process and all its descendants.
tree_rss_kib() {
  local pid=$1 total=0 child
  total=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
    total=$((total + $(tree_rss_kib "$child")))
  done
  echo "$total"
}

# The sidebar's colour at a point the first frame always paints (the window sits at 0,0 without a
# window manager).
sidebar_painted() {
  [ "$(import -window root -crop 1x1+150+400 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1)" = "#0F1014" ]
}

times_ms=()
sizes_kib=()
for ((run = 1; run <= runs; run++)); do
  rm -rf "$home/.config"
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME=$home/.config "$app" >/dev/null 2>&1 &
  pid=$!
  painted=""
  for ((poll = 0; poll < 600; poll++)); do
    if sidebar_painted; then painted=$(date +%s%N); break; fi
  done
  if [ -z "$painted" ]; then
    kill "$pid" 2>/dev/null || true
    echo "cold_start: run $run never painted the sidebar" >&2
    exit 1
  fi
  times_ms+=($(((painted - start) / 1000000)))
  sleep 1
  sizes_kib+=("$(tree_rss_kib "$pid")")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  sleep 0.3
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "cold start to the first painted frame: median $(median "${times_ms[@]}") ms over $runs runs (${times_ms[*]})"
echo "resident size with the WebKit processes: median $(( $(median "${sizes_kib[@]}") / 1024 )) MiB"
