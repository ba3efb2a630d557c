# shellcheck shell=bash disable=SC2034,SC2154
# Pieces shared by the benchmark scripts; sourced, not run. Expects $root (the repository),
# $scratch (the scratch folder) and $port (the loopback port the updater is built for) to be
# set by the caller.

measure="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/measure.py"

json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Builds the updater for this run's key and port (a release build without tests) in $1.
build_for_bench() {  # build-folder public-key-file targets...
  local folder=$1 key=$2
  shift 2
  cmake -S "$root" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DFRESHEN_TESTS=OFF \
    -DUPDATE_PUBLIC_KEY="$(sed -n 2p "$key")" -DUPDATE_BASE_URL="http://127.0.0.1:$port/" >/dev/null
  cmake --build "$folder" -j"$(nproc)" --target "$@" >/dev/null
}

# Serves a folder with nginx on loopback, replacing the server a previous call started.
# The optional second argument goes into the http block as it is (an access log); without it
# nothing is logged. nginx and the probe run behind the command prefix net_prefix (empty: this
# network), so that a caller can serve inside a network namespace of its own.
nginx_pid=""
net_prefix=()
serve() {  # root [http-directives]
  stop_serving
  mkdir -p "$scratch/nginx"
  cat > "$scratch/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $scratch/nginx/nginx.pid; error_log $scratch/nginx/error.log;
events { worker_connections 64; }
http { ${2:-access_log off;} sendfile on; keepalive_requests 100000;
  client_body_temp_path $scratch/nginx/body;
  server { listen 127.0.0.1:$port; root $1; } }
CONF
  "${net_prefix[@]}" nginx -e "$scratch/nginx/error.log" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 200); do "${net_prefix[@]}" curl -s -o /dev/null "http://127.0.0.1:$port/" && return; sleep 0.02; done
  echo "nginx did not start: $(tail -3 "$scratch/nginx/error.log")" >&2
  exit 1
}
stop_serving() {
  [ -n "$nginx_pid" ] || return 0
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

# Right after a gigabyte was written, the host is still writing it back for a few seconds
# after sync has returned, and anything timed then runs at half speed: each timed run starts
# on a disk at rest.
settle() { sync; sleep 5; }
