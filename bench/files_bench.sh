#!/bin/sh
# File transfer figures of corvane, each measured side by side with nginx in the same run
# on loopback and printed as a ratio to it:
#   download of a 1 GiB file with curl (MB/s)
#   64 keep-alive connections fetching a 4 KiB file with wrk (requests/s, p99)
#   64 connections asking for 1 MiB ranges at random offsets of the large file (requests/s)
#   upload of the 1 GiB file through /api/upload against a WebDAV PUT to nginx (MB/s)
# and the server's peak resident memory during each of them.
# nginx runs from a configuration generated here, on a loopback port, as a child of this
# script; no system-wide site is touched.
set -eu

BIN=$(realpath "${1:-build/corvane}")
DURATION=${BENCH_SECONDS:-5}

# ---- tools, from Debian ----
missing=""
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing="$missing nginx"
dpkg-query -W -f='${Status}' libnginx-mod-http-dav-ext 2>/dev/null | grep -q "ok installed" ||
    missing="$missing libnginx-mod-http-dav-ext"
command -v wrk >/dev/null 2>&1 || missing="$missing wrk"
command -v curl >/dev/null 2>&1 || missing="$missing curl"
if [ -n "$missing" ]; then
    if [ "$(id -u)" != "0" ]; then
        echo "files bench: missing packages; run as root: apt-get install -y$missing"
        exit 1
    fi
    # Installing must not start a system-wide nginx: services stay down during the install.
    made_policy=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod +x /usr/sbin/policy-rc.d
        made_policy=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends $missing >/dev/null ||
        { apt-get update -qq >/dev/null && apt-get install -y -qq --no-install-recommends $missing >/dev/null; }
    [ $made_policy = 0 ] || rm -f /usr/sbin/policy-rc.d
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

WORK=$(mktemp -d /tmp/corvane-files-bench-XXXXXX)
chmod 755 "$WORK"
SHARE=$WORK/share
mkdir -p "$SHARE" "$WORK/home" "$WORK/nginx-tmp" "$WORK/upload-src"
SERVER_PID=""
NGINX_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A loopback port nobody listens on at the moment.
free_port() {
    while :; do
        p=$(awk 'BEGIN { srand(); printf "%d", 20000 + rand() * 40000 }')
        ss -ltnH "sport = :$p" 2>/dev/null | grep -q . || { echo "$p"; return; }
    done
}

# ---- data ----
dd if=/dev/urandom of="$SHARE/big.bin" bs=1M count=1024 status=none
head -c 4096 /dev/urandom >"$SHARE/small.bin"
cp "$SHARE/big.bin" "$WORK/upload-src/big.bin"

# ---- corvane ----
PORT=$(free_port)
env -i PATH="$PATH" HOME="$WORK/home" "$BIN" --root "$SHARE" --config "$WORK/c.yaml" --port "$PORT" \
    --ip 127.0.0.1 --np --closeQrCode --detect=false >"$WORK/server.out" 2>&1 &
SERVER_PID=$!
i=0
until grep -q "请在局域网访问:" "$WORK/server.out" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 200 ] || { echo "files bench: the server did not start"; cat "$WORK/server.out"; exit 1; }
    sleep 0.1
done
PORT=$(sed -n 's/.*请在局域网访问:http:\/\/[^:]*:\([0-9]*\).*/\1/p' "$WORK/server.out" | head -n 1)
C="http://127.0.0.1:$PORT"
DIRQ=$SHARE  # letters, digits, "-" and "/" only: safe in a query as it stands

# ---- nginx ----
NPORT=$(free_port)
USER_LINE=""
[ "$(id -u)" = "0" ] && USER_LINE="user root;"
cat >"$WORK/nginx.conf" <<EOF
$USER_LINE
worker_processes auto;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    default_type application/octet-stream;
    client_body_temp_path $WORK/nginx-tmp;
    proxy_temp_path $WORK/nginx-tmp;
    fastcgi_temp_path $WORK/nginx-tmp;
    uwsgi_temp_path $WORK/nginx-tmp;
    scgi_temp_path $WORK/nginx-tmp;
    server {
        listen 127.0.0.1:$NPORT;
        root $SHARE;
        location /dav/ {
            alias $WORK/dav/;
            dav_methods PUT;
            create_full_put_path on;
            client_max_body_size 0;
        }
    }
}
EOF
mkdir -p "$WORK/dav"
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
N="http://127.0.0.1:$NPORT"
i=0
until curl -s -o /dev/null "$N/small.bin"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "files bench: nginx did not start"; cat "$WORK/nginx-error.log"; exit 1; }
    sleep 0.1
done

# ---- helpers ----
# Peak resident memory of the server since the last reset, in MiB.
reset_peak() { echo 5 >"/proc/$SERVER_PID/clear_refs" 2>/dev/null || true; }
peak_mib() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$SERVER_PID/status"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
mbs() { awk -v v="$1" 'BEGIN { printf "%.0f", v / 1000000 }'; }

download() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
upload_corvane() {
    curl -s -o /dev/null -w '%{speed_upload}' -F "dir=$SHARE/up/big.bin" -F mode=one \
        -F "file=@$WORK/upload-src/big.bin" "$C/api/upload"
}
upload_nginx() { curl -s -o /dev/null -w '%{speed_upload}' -T "$WORK/upload-src/big.bin" "$N/dav/big.bin"; }

# wrk's requests/s and 99th percentile latency.
wrk_run() {
    out=$(wrk -t2 -c64 -d"${DURATION}s" --latency "$@" 2>&1)
    rps=$(echo "$out" | awk '/Requests\/sec/ { print $2 }')
    p99=$(echo "$out" | awk '$1 == "99%" { print $2 }')
    echo "$rps $p99"
}

cat >"$WORK/ranges.lua" <<'EOF'
local size = 1024 * 1024 * 1024
local chunk = 1024 * 1024
math.randomseed(os.time())
request = function()
    local start = math.random(0, size / chunk - 1) * chunk + math.random(0, 4095)
    if start + chunk > size then start = size - chunk end
    return wrk.format("GET", nil, { Range = "bytes=" .. start .. "-" .. (start + chunk - 1) })
end
EOF

echo "corvane vs nginx on loopback (ratio = corvane / nginx)"

# 1. download of 1 GiB
download "$C/api/file-download?dir=$DIRQ&name=big.bin" >/dev/null  # warm the page cache
reset_peak
c=$(download "$C/api/file-download?dir=$DIRQ&name=big.bin")
cm=$(peak_mib)
n=$(download "$N/big.bin")
echo "download 1 GiB:      corvane $(mbs "$c") MB/s   nginx $(mbs "$n") MB/s   ratio $(ratio "$c" "$n") (goal >= 0.9)   peak RSS ${cm} MiB"

# 2. 4 KiB file, 64 keep-alive connections
reset_peak
set -- $(wrk_run "$C/api/file-download?dir=$DIRQ&name=small.bin")
crps=$1 cp99=$2
cm=$(peak_mib)
set -- $(wrk_run "$N/small.bin")
nrps=$1 np99=$2
echo "4 KiB, 64 conns:     corvane $crps req/s p99 $cp99   nginx $nrps req/s p99 $np99   ratio $(ratio "$crps" "$nrps") (goal >= 0.7)   peak RSS ${cm} MiB"

# 3. 1 MiB ranges at random offsets, 64 connections
reset_peak
set -- $(wrk_run -s "$WORK/ranges.lua" "$C/api/file-download?dir=$DIRQ&name=big.bin")
crps=$1
cm=$(peak_mib)
set -- $(wrk_run -s "$WORK/ranges.lua" "$N/big.bin")
nrps=$1
echo "1 MiB ranges, 64:    corvane $crps req/s   nginx $nrps req/s   ratio $(ratio "$crps" "$nrps")   peak RSS ${cm} MiB"

# 4. upload of 1 GiB
reset_peak
c=$(upload_corvane)
cm=$(peak_mib)
n=$(upload_nginx)
cmp -s "$SHARE/up/big.bin" "$WORK/upload-src/big.bin" || echo "files bench: the uploaded file differs"
echo "upload 1 GiB:        corvane $(mbs "$c") MB/s   nginx PUT $(mbs "$n") MB/s   ratio $(ratio "$c" "$n") (goal >= 0.8)   peak RSS ${cm} MiB"
echo "(peak RSS goal: under 64 MiB, not growing with file size)"
