#!/usr/bin/env bash
# Cold start of the desktop window under a virtual display: the time from starting the program until the
# page's first frame is on screen (a pixel of the sidebar reaches its colour), and the resident size of
# the program with its WebKit processes once the page is shown. Prints the median over the runs.
#
#   xvfb-run -a -s "-screen 0 1280x900x24" apps/desktop/native/shell/bench/cold_start.sh build/release/…/qor-zelvar [runs]
#
# The pixel is read by a small Xlib probe built here, polling every 2 ms: a screenshot tool per poll
# (ImageMagick's import takes 0.1 to 0.6 s a call) would add up to one call's time to every figure.
set -euo pipefail

app=${1:?usage: cold_start.sh PATH-TO-qor-zelvar [runs]}
runs=${2:-7}
[ -n "${DISPLAY:-}" ] || { echo "cold_start: run it under xvfb-run" >&2; exit 1; }
command -v cc >/dev/null || { echo "cold_start: needs a C compiler (cc) for the pixel probe" >&2; exit 1; }
pkg-config --exists x11 || { echo "cold_start: needs the Xlib headers (libx11-dev)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home=$work/home
mkdir "$home"

# first_frame X Y RRGGBB TIMEOUT_MS: waits until the root window's pixel at X,Y has that colour and prints
# the moment (CLOCK_REALTIME, nanoseconds, the clock of `date +%s%N`); exit status 1 on time-out.
cat >"$work/first_frame.c" <<'EOF'
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  unsigned shift = 0;
  while (((mask >> shift) & 1UL) == 0) ++shift;
  const unsigned long top = mask >> shift;
  return (unsigned)(((pixel & mask) >> shift) * 255UL / top);
}

static long long now_ns(clockid_t clock) {
  struct timespec moment;
  clock_gettime(clock, &moment);
  return (long long)moment.tv_sec * 1000000000LL + moment.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int x = atoi(argv[1]);
  const int y = atoi(argv[2]);
  const unsigned long wanted = strtoul(argv[3], NULL, 16);
  const long long deadline = now_ns(CLOCK_MONOTONIC) + atoll(argv[4]) * 1000000LL;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) return 2;
  const Window root = DefaultRootWindow(display);
  const struct timespec pause = {0, 2000000};
  while (now_ns(CLOCK_MONOTONIC) < deadline) {
    XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image != NULL) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      const unsigned long colour = (channel(pixel, image->red_mask) << 16) |
                                   (channel(pixel, image->green_mask) << 8) | channel(pixel, image->blue_mask);
      XDestroyImage(image);
      if (colour == wanted) {
        printf("%lld\n", now_ns(CLOCK_REALTIME));
        return 0;
      }
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}
EOF
# shellcheck disable=SC2046 # pkg-config's flags are separate words
cc -O2 -o "$work/first_frame" "$work/first_frame.c" $(pkg-config --cflags --libs x11)

# Kibibytes resident in a process and all its descendants.
tree_rss_kib() {
  local pid=$1 total=0 child
  total=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  # shellcheck disable=SC2013 # the file lists the children's ids separated by blanks
  for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
    total=$((total + $(tree_rss_kib "$child")))
  done
  echo "$total"
}

times_ms=()
sizes_kib=()
for ((run = 1; run <= runs; run++)); do
  rm -rf "$home/.config"
  start=$(date +%s%N)
  HOME=$home XDG_CONFIG_HOME=$home/.config "$app" >/dev/null 2>&1 &
  pid=$!
  # The sidebar's colour at a point the first frame always paints (the window sits at 0,0 without a
  # window manager).
  if ! painted=$("$work/first_frame" 150 400 0F1014 30000); then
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
