#!/usr/bin/env bash
# http_bench.sh [BUILD_DIR]: how fast a packed helpsite answers over loopback beside nginx
# serving the same files from disk, how long its first request takes beside the least work
# that request can do, and how much memory it holds after serving a real documentation site.
#
# Run it in a network namespace of its own, so that port 4587 is free and nothing leaves the
# machine:  unshare -rn sh -c 'ip link set lo up; bash bench/http_bench.sh build/bench'
# BUILD_DIR defaults to build/native; relative paths are taken from the repository root.
# Figures never fail it: it exits 0 unless something could not be run at all.
# Environment: BENCH_SECONDS (wrk seconds per server and scenario, default 10),
# BENCH_ROUNDS (first-request repetitions, default 5), SQLITE_DOC (default /usr/share/doc/sqlite3).

set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/native}
[[ $build == /* ]] || build=$repo/$build
seconds=${BENCH_SECONDS:-10}
rounds=${BENCH_ROUNDS:-5}
sqlite_doc=${SQLITE_DOC:-/usr/share/doc/sqlite3}
port=4587
nginx_port=4588

die() {
  echo "http_bench: $*" >&2
  exit 1
}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh --bench installs it)"
done

template=$build/app/helpsite
pack=$build/tools/pack/helpsite-pack
floor=$build/bench/first_request_floor
probe=$build/bench/first_request_probe
if [[ ! -x $template || ! -x $pack || ! -x $floor || ! -x $probe ]]; then
  echo "building helpsite, helpsite-pack, first_request_floor and first_request_probe in $build"
  cmake --build "$build" -j8 --target helpsite helpsite-pack first_request_floor first_request_probe \
    >/dev/null || die "could not build the programs in $build"
fi

if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/" ||
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$nginx_port/"; then
  die "port $port or $nginx_port is taken; run this in its own network namespace (see the top of this file)"
fi

work=$(mktemp -d /tmp/http_bench.XXXXXX)
started_pids=()
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The packed program opens the browser at start; a stub first on PATH keeps it from doing so.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

# ---------------------------------------------------------------------------------------------
# 1. The bench site.

# COUNT bytes of text lines, for pages, scripts and style sheets.
text_bytes() {
  base64 -w 76 </dev/urandom | head -c "$1"
}

# A file of exactly SIZE bytes: PREFIX, then filler from FILL (text or random), then SUFFIX.
make_file() {
  local path=$1 size=$2 fill=$3 prefix=$4 suffix=$5
  local middle=$((size - ${#prefix} - ${#suffix}))
  {
    printf '%s' "$prefix"
    if [[ $fill == text ]]; then text_bytes "$middle"; else head -c "$middle" /dev/urandom; fi
    printf '%s' "$suffix"
  } >"$path"
}

png_signature=$'\x89PNG\r\n\x1a\n'
html_head='<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>bench page</title>
<link rel="stylesheet" href="style.css"></head>
<body><main><p>
'
html_tail='
</p></main></body></html>
'

site=$work/site
mkdir -p "$site/rot"
make_file "$site/pic.png" 1024 random "$png_signature" ""
make_file "$site/app.js" 65536 text "var bench = \"" "\";
"
make_file "$site/manual.pdf" 1048576 random "%PDF-1.4
" ""
make_file "$site/page.html" 20480 text "$html_head" "$html_tail"

rotation_paths=()
for ((i = 0; i < 594; i++)); do
  size=$((2048 + (i * 37) % 4096))
  case $((i % 3)) in
    0) name=$(printf 'rot/topic%03d.html' "$i"); make_file "$site/$name" "$size" text "$html_head" "$html_tail" ;;
    1) name=$(printf 'rot/style%03d.css' "$i"); make_file "$site/$name" "$size" text "/* " " */
" ;;
    2) name=$(printf 'rot/image%03d.png' "$i"); make_file "$site/$name" "$size" random "$png_signature" "" ;;
  esac
  rotation_paths+=("/$name")
done

bench_exe=$work/helpsite-bench
"$pack" "$site" "$template" "$bench_exe" >/dev/null || die "helpsite-pack failed on the bench site"
chmod +x "$bench_exe"

# wrk scripts: report.lua prints exact figures at the end; rotation.lua also cycles its paths,
# each thread starting elsewhere in the list.
report_lua='
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("WRKSTAT requests=%d duration_us=%d p50_us=%d p99_us=%d status_errors=%d socket_errors=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
    e.status, e.connect + e.read + e.write + e.timeout))
end
'
# PATHS... -> a rotation script over them.
write_rotation_lua() {
  local out=$1
  shift
  {
    echo 'local paths = {'
    printf '  "%s",\n' "$@"
    echo '}'
    cat <<'EOF'
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("first", threads * 151)
end
local i
function init(args)
  i = (first or 0) % #paths
end
function request()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
EOF
    printf '%s' "$report_lua"
  } >"$out"
}
printf '%s' "$report_lua" >"$work/report.lua"
write_rotation_lua "$work/rotation.lua" "${rotation_paths[@]}"

# ---------------------------------------------------------------------------------------------
# 2. The two servers.

wait_for_port() {
  local p=$1 pid=$2
  for ((n = 0; n < 200; n++)); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$p/_ping" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

mkdir -p "$work/nginx/tmp"
nginx_user=""
[[ $(id -u) -eq 0 ]] && nginx_user="user root;"
cat >"$work/nginx/nginx.conf" <<EOF
$nginx_user
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events {
  worker_connections 4096;
}
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
    location / { }
  }
}
EOF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
started_pids+=("$nginx_pid")
wait_for_port "$nginx_port" "$nginx_pid" || die "nginx did not start (see its error log: $(cat "$work/nginx/error.log" 2>/dev/null))"

(cd "$work" && exec "$bench_exe" >/dev/null 2>&1) &
helpsite_pid=$!
started_pids+=("$helpsite_pid")
wait_for_port "$port" "$helpsite_pid" || die "the packed helpsite did not start"

# Both servers must give the same files before their speeds mean anything; helpsite's pages
# carry the keep-alive script on top.
check_same() {
  local path=$1 ours theirs
  ours=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$port$path")
  theirs=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$nginx_port$path")
  echo "  $path: helpsite $ours, nginx $theirs"
  [[ ${ours%% *} == 200 && ${theirs%% *} == 200 ]] || die "$path is not served by both servers"
}
echo "== files served (status, body bytes)"
for path in /pic.png /app.js /manual.pdf /page.html "${rotation_paths[0]}" "${rotation_paths[1]}" "${rotation_paths[2]}"; do
  check_same "$path"
done

# ---------------------------------------------------------------------------------------------
# 3. Requests per second, the two servers alternating within each scenario.

# URL SCRIPT CONNECTIONS SECONDS -> "requests duration_us p99_us status_errors socket_errors"
run_wrk_raw() {
  local url=$1 script=$2 connections=$3 duration=$4 stat
  stat=$(wrk -t4 -c"$connections" -d"${duration}s" --timeout 5s -s "$script" "$url" 2>&1 | grep '^WRKSTAT')
  if [[ -z $stat ]]; then
    echo "0 0 0 0 0"
    return
  fi
  sed -E 's/.*requests=([0-9]+) duration_us=([0-9]+) p50_us=[0-9]+ p99_us=([0-9]+) status_errors=([0-9]+) socket_errors=([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$stat"
}

# URL SCRIPT CONNECTIONS SECONDS -> "req/s p99_us status_errors socket_errors"
run_wrk() {
  run_wrk_raw "$@" | awk '{ printf "%.0f %d %d %d\n", ($2 > 0 ? $1 * 1e6 / $2 : 0), $3, $4, $5 }'
}

# CPU time (user + system, in clock ticks, dead threads included) of the given processes.
cpu_ticks() {
  local pid total=0 fields
  for pid in "$@"; do
    fields=$(sed -E 's/^.*\) //' "/proc/$pid/stat" 2>/dev/null) || continue
    read -r -a stat <<<"$fields"
    total=$((total + stat[11] + stat[12]))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)

ping_helpsite() {
  curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/_ping"
}

# name|path or "rotation"|connections
scenarios=(
  "PNG 1 KiB, 32 conns|/pic.png|32"
  "PNG 1 KiB, 256 conns|/pic.png|256"
  "script 64 KiB|/app.js|32"
  "PDF 1 MiB|/manual.pdf|32"
  "HTML 20 KiB (rewritten)|/page.html|32"
  "rotation, 594 files|rotation|32"
)

echo "== warming up both servers"
ping_helpsite
run_wrk "http://127.0.0.1:$port/" "$work/rotation.lua" 32 2 >/dev/null
run_wrk "http://127.0.0.1:$nginx_port/" "$work/rotation.lua" 32 2 >/dev/null

# One server's share of a scenario: requests, microseconds, worst p99, errors, CPU ticks.
measure() {
  local url=$1 script=$2 connections=$3 duration=$4
  shift 4
  local before after
  before=$(cpu_ticks "$@")
  read -r requests duration_us p99 status_errors socket_errors < <(run_wrk_raw "$url" "$script" "$connections" "$duration")
  after=$(cpu_ticks "$@")
  echo "$requests $duration_us $p99 $status_errors $socket_errors $((after - before))"
}

# The load of the machine drifts, so each scenario alternates the servers in short turns and
# adds the turns up, rather than giving each server one long stretch.
alternations=2
turn=$(((seconds + alternations - 1) / alternations))
nginx_pids=("$nginx_pid" $(pgrep -P "$nginx_pid"))
results=()
for scenario in "${scenarios[@]}"; do
  IFS='|' read -r name path connections <<<"$scenario"
  script=$work/report.lua
  [[ $path == rotation ]] && script=$work/rotation.lua && path=/
  echo "== $name: $alternations turns of ${turn}s per server, wrk -t4 -c$connections"
  ours=(0 0 0 0 0 0)
  theirs=(0 0 0 0 0 0)
  for ((a = 0; a < alternations; a++)); do
    ping_helpsite
    read -r -a o < <(measure "http://127.0.0.1:$port$path" "$script" "$connections" "$turn" "$helpsite_pid")
    read -r -a t < <(measure "http://127.0.0.1:$nginx_port$path" "$script" "$connections" "$turn" "${nginx_pids[@]}")
    for k in 0 1 3 4 5; do
      ours[k]=$((ours[k] + o[k]))
      theirs[k]=$((theirs[k] + t[k]))
    done
    ((o[2] > ours[2])) && ours[2]=${o[2]}
    ((t[2] > theirs[2])) && theirs[2]=${t[2]}
  done
  results+=("$name|${ours[*]}|${theirs[*]}")
done
ping_helpsite
kill "$helpsite_pid" 2>/dev/null && wait "$helpsite_pid" 2>/dev/null

echo
echo "== requests per second over loopback (wrk -t4, ${seconds}s per server and scenario in $alternations turns)"
echo "   ratio: helpsite's requests per second over nginx's (nginx serving the same files from disk)"
echo "   p99: the worse turn; CPU: server CPU time (user + system) per request; errors: non-2xx/3xx + socket"
printf '%-26s %10s %10s %7s %9s %9s %8s %8s %s\n' scenario helpsite nginx ratio \
  "p99 ours" "p99 nginx" "CPU ours" "CPU ngx" "errors ours/nginx"
for row in "${results[@]}"; do
  IFS='|' read -r name ours theirs <<<"$row"
  awk -v n="$name" -v o="$ours" -v t="$theirs" -v hz="$ticks_per_second" 'BEGIN {
      split(o, a, " "); split(t, b, " ")
      ours = a[2] > 0 ? a[1] * 1e6 / a[2] : 0
      theirs = b[2] > 0 ? b[1] * 1e6 / b[2] : 0
      ratio = theirs > 0 ? ours / theirs : 0
      cpu_ours = a[1] > 0 ? a[6] * 1e6 / hz / a[1] : 0
      cpu_theirs = b[1] > 0 ? b[6] * 1e6 / hz / b[1] : 0
      printf "%-26s %10.0f %10.0f %6.2fx %7.2fms %7.2fms %6.1fus %6.1fus %d+%d/%d+%d\n", n, ours, theirs, ratio,
        a[3] / 1000, b[3] / 1000, cpu_ours, cpu_theirs, a[4], a[5], b[4], b[5]
    }'
done

# ---------------------------------------------------------------------------------------------
# 4. First request after start, on the sqlite documentation.

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

[[ -d $sqlite_doc ]] || die "$sqlite_doc is missing (the sqlite3-doc package)"
doc=$work/sqlite-doc
cp -r "$sqlite_doc" "$doc"
find "$doc" -name '*.gz' -delete
find "$doc" ! -type f ! -type d -delete
doc_files=$(find "$doc" -type f | wc -l)
sqlite_exe=$work/helpsite-sqlite
"$pack" "$doc" "$template" "$sqlite_exe" >/dev/null || die "helpsite-pack failed on $doc"
chmod +x "$sqlite_exe"

floor_out=$("$floor" "$sqlite_exe" "$rounds") || die "first_request_floor failed"
floor_line=$(grep '^FLOOR' <<<"$floor_out")
floor_ms=$(sed -E 's/.*total_ms=([0-9.]+).*/\1/' <<<"$floor_line")
floor_inflate_ms=$(sed -E 's/.*uncompress_ms=([0-9.]+).*/\1/' <<<"$floor_line")
floor_decode_ms=$(sed -E 's/.*decode_ms=([0-9.]+).*/\1/' <<<"$floor_line")
inflated=$(sed -E 's/.*inflated_bytes=([0-9]+).*/\1/' <<<"$floor_line")
payload_bytes=$(grep -o 'payload [0-9]*' <<<"$floor_out" | grep -o '[0-9]*')

probe_rounds() {
  local mode=$1 line
  for ((n = 0; n < rounds; n++)); do
    line=$(cd "$work" && "$probe" "$mode" "$port" / "$sqlite_exe") || continue
    sed -E 's/.*ms=([0-9.]+).*/\1/' <<<"$line"
  done
}
cold=$(probe_rounds cold)
warm=$(probe_rounds warm)
cold_ms=$(median <<<"$cold")
warm_ms=$(median <<<"$warm")

echo
echo "== first request of / on the sqlite documentation ($doc_files files, payload $payload_bytes bytes, inflated $inflated bytes; medians of $rounds)"
echo "   floor: the least work that request can do; each time is also given as a multiple of the floor"
awk -v c="$cold_ms" -v w="$warm_ms" -v f="$floor_ms" -v fi="$floor_inflate_ms" -v fd="$floor_decode_ms" \
  -v cs="$(tr '\n' ' ' <<<"$cold")" -v ws="$(tr '\n' ' ' <<<"$warm")" 'BEGIN {
    printf "  floor (one uncompress() + decode with copies): %8.2f ms  (uncompress %.2f, decode %.2f)\n", f, fi, fd
    printf "  process start -> first response:                %8.2f ms  %5.2fx floor   [%s]\n", c, (f > 0 ? c / f : 0), cs
    printf "  request sent -> response, server already up:    %8.2f ms  %5.2fx floor   [%s]\n", w, (f > 0 ? w / f : 0), ws
  }'

# ---------------------------------------------------------------------------------------------
# 5. Resident memory after serving the whole sqlite site.

status_kib() {
  awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

doc_paths=()
skipped=0
while IFS= read -r file; do
  relative=${file#"$doc"}
  if [[ $relative =~ ^[A-Za-z0-9._/-]+$ ]]; then doc_paths+=("$relative"); else skipped=$((skipped + 1)); fi
done < <(find "$doc" -type f | sort)
write_rotation_lua "$work/sqlite.lua" "${doc_paths[@]}"

(cd "$work" && exec "$sqlite_exe" >/dev/null 2>&1) &
sqlite_pid=$!
started_pids+=("$sqlite_pid")
if wait_for_port "$port" "$sqlite_pid"; then
  idle_rss=$(status_kib "$sqlite_pid" VmRSS)
  curl -s -o /dev/null "http://127.0.0.1:$port/"
  first_hwm=$(status_kib "$sqlite_pid" VmHWM)
  first_rss=$(status_kib "$sqlite_pid" VmRSS)
  read -r all_rps _ all_status all_socket < <(run_wrk "http://127.0.0.1:$port/" "$work/sqlite.lua" 16 3)
  hwm=$(status_kib "$sqlite_pid" VmHWM)
  busy_rss=$(status_kib "$sqlite_pid" VmRSS)
  sleep 2
  steady_rss=$(status_kib "$sqlite_pid" VmRSS)
  steady_hwm=$(status_kib "$sqlite_pid" VmHWM)
  kill "$sqlite_pid" 2>/dev/null && wait "$sqlite_pid" 2>/dev/null

  echo
  echo "== resident memory of helpsite on the sqlite documentation (inflated $inflated bytes)"
  awk -v i="$inflated" -v idle="$idle_rss" -v fh="$first_hwm" -v fr="$first_rss" -v h="$steady_hwm" \
    -v br="$busy_rss" -v sr="$steady_rss" -v rps="$all_rps" -v n="${#doc_paths[@]}" -v sk="$skipped" \
    -v se="$all_status/$all_socket" 'BEGIN {
      mib = 1024 * 1024
      printf "  before any request:      VmRSS %7.1f MiB\n", idle * 1024 / mib
      printf "  after the first GET /:   VmRSS %7.1f MiB, VmHWM %7.1f MiB\n", fr * 1024 / mib, fh * 1024 / mib
      printf "  after 3 s over all %d files (%.0f req/s, errors %s; %d names skipped): VmRSS %.1f MiB\n", n, rps, se, sk, br * 1024 / mib
      printf "  steady, 2 s later:       VmRSS %7.1f MiB, peak VmHWM %7.1f MiB\n", sr * 1024 / mib, h * 1024 / mib
      printf "  peak VmHWM %.2fx the inflated size of %.1f MiB\n", h * 1024 / i, i / mib
    }'
else
  echo "the packed sqlite helpsite did not start; no memory figures" >&2
fi
exit 0
