#!/bin/sh
# marker_once.sh FILE: succeeds when the payload region marker occurs exactly once in FILE,
# as the packaging step needs to find the region by its first marker.
set -u
if [ $# -ne 1 ]; then
  echo "usage: marker_once.sh FILE" >&2
  exit 2
fi
if [ ! -r "$1" ]; then
  echo "marker_once.sh: cannot read $1" >&2
  exit 2
fi
# Written in halves so that this script never holds the marker itself.
marker="fe""MS"
count=$(LC_ALL=C grep -o -a -F -e "$marker" -- "$1" | wc -l)
if [ "$count" -ne 1 ]; then
  echo "marker_once.sh: $1 holds the marker $count times, expected once" >&2
  exit 1
fi
echo "$1: marker found once"
