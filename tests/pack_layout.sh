#!/bin/sh
# pack_layout.sh TEMPLATE PACKED: succeeds when PACKED has the length of TEMPLATE and differs
# from it only inside the reserved region, the 8,000,024 bytes from its marker on.
set -u
if [ $# -ne 2 ]; then
  echo "usage: pack_layout.sh TEMPLATE PACKED" >&2
  exit 2
fi
template=$1 packed=$2
# Written in halves so that this script never holds the marker itself.
marker="fe""MS"
size_t=$(wc -c < "$template") size_p=$(wc -c < "$packed")
if [ "$size_t" -ne "$size_p" ]; then
  echo "pack_layout.sh: $packed has $size_p bytes, the template $size_t" >&2
  exit 1
fi
start=$(LC_ALL=C grep -obUaF -e "$marker" -- "$template" | head -n 1 | cut -d: -f1)
if [ -z "$start" ]; then
  echo "pack_layout.sh: no region in $template" >&2
  exit 1
fi
# cmp -l numbers bytes from 1; the region covers offsets start .. start + 8000023.
outside=$(cmp -l -- "$template" "$packed" | awk -v s="$start" '$1 - 1 < s || $1 - 1 >= s + 8000024 { n++ } END { print n + 0 }')
changed=$(cmp -l -- "$template" "$packed" | wc -l)
if [ "$outside" -ne 0 ] || [ "$changed" -eq 0 ]; then
  echo "pack_layout.sh: $outside bytes changed outside the region, $changed in all" >&2
  exit 1
fi
echo "$packed: $changed bytes changed, all inside the region at offset $start"
