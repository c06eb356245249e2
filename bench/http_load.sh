#!/usr/bin/env bash
# Load and abuse figures for `corvane serve`, next to nginx on the same machine:
#  1. wrk with "Connection: close" against both (nginx: one worker, keepalive_timeout 0, a fixed
#     six-character text), in rounds taken in turn; requests per second, p99 latency, the serving process's
#     CPU time per request, and the ratios.
#     The cost per request of the same-user check (one socket-diagnostics lookup) from bench_peer_owner.
#  2. 1,000 connections that never finish a request head, then 1,000 that each sent 65,536 bytes
#     without one, while a normal request is timed; the server's resident memory and open descriptors
#     alongside (it keeps at most 256 connections and closes the oldest waiting ones).
# Needs wrk, nginx and python3. Environment: BUILD_DIR (default build-release), BENCH_SECONDS (10),
# BENCH_CONNECTIONS (50), BENCH_THREADS (2), BENCH_ROUNDS (3).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-build-release}
[[ "$build" = /* ]] || build="$top/$build"
corvane="$build/Corvane.app/Contents/MacOS/corvane"
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-50}
threads=${BENCH_THREADS:-2}
rounds=${BENCH_ROUNDS:-3}

for tool in wrk nginx python3; do
    if ! command -v "$tool" >/dev/null && ! [ -x "/usr/sbin/$tool" ]; then
        echo "http_load: skipped, $tool is not installed (apt-get install wrk nginx-light python3)" >&2
        exit 0
    fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$corvane" ] || { echo "http_load: $corvane not built" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Waits (up to 10 s) until something answers HTTP on the port.
wait_for_http() {
    python3 - "$1" <<'PY'
import socket, sys, time
deadline = time.time() + 10
while time.time() < deadline:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            if s.recv(16).startswith(b"HTTP/1.1"):
                sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# --- corvane serve, with one account whose code is six characters ---
"$corvane" add bench "otpauth://totp/bench?secret=JBSWY3DPEHPK3PXP" --data-dir "$work/data" >/dev/null
mkfifo "$work/serve.out"
"$corvane" serve --port 0 --data-dir "$work/data" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
pids+=("$serve_pid")
if ! read -r -t 20 address <"$work/serve.out"; then
    echo "http_load: corvane serve did not start: $(cat "$work/serve.err")" >&2
    exit 1
fi
corvane_port=${address##*:}

# --- nginx, one worker, no keep-alive, the same six characters ---
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        location / {
            default_type text/plain;
            return 200 "123456";
        }
    }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_http "$nginx_port" || { echo "http_load: nginx did not start: $(cat "$work/nginx/stderr")" >&2; exit 1; }

# CPU time (user and system, in clock ticks) a process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Prints "requests-per-second p99-milliseconds cpu-microseconds-per-request [errors]" for one wrk run; the CPU
# figure is that of the serving process (nginx: its worker).
measure() {
    local before after
    before=$(cpu_ticks "$2")
    wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency -H "Connection: close" "$1" >"$work/wrk.out"
    after=$(cpu_ticks "$2")
    awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        /requests in/ { requests = $1 }
        /Requests\/sec:/ { rps = $2 }
        /^ +99%/ { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                   p99 = (unit == "us") ? v / 1000 : (unit == "s") ? v * 1000 : v }
        /Non-2xx|Socket errors/ { $1 = $1; errors = errors " [" $0 "]" }
        END { printf "%s %.3f %.1f%s\n", rps, p99, ticks * 1e6 / hz / requests, errors }' "$work/wrk.out"
}

nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
echo "== throughput: wrk -t$threads -c$connections -d${seconds}s, Connection: close, $rounds rounds in turn"
# The machine's speed drifts; rounds in alternating order give both servers the same share of it.
: >"$work/rounds"
for ((round = 1; round <= rounds; ++round)); do
    order=(corvane nginx)
    ((round % 2 == 0)) && order=(nginx corvane)
    for server in "${order[@]}"; do
        if [ "$server" = corvane ]; then
            read -r rps p99 cpu errors < <(measure "http://127.0.0.1:$corvane_port/code/bench" "$serve_pid")
        else
            read -r rps p99 cpu errors < <(measure "http://127.0.0.1:$nginx_port/code/bench" "$nginx_worker")
        fi
        printf "round %d  %-13s %10.0f req/s   p99 %8.3f ms   %6.1f us CPU per request %s\n" \
            "$round" "$server" "$rps" "$p99" "$cpu" "${errors:-}"
        echo "$server $rps $p99 $cpu" >>"$work/rounds"
    done
done
# Throughput is the mean over the rounds, p99 and CPU the median round's.
awk '
    function median(list, n,    sorted, i, j, t) {
        for (i = 1; i <= n; ++i) sorted[i] = list[i]
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
        return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    { n[$1]++; rps[$1] += $2; p99[$1, n[$1]] = $3; cpu[$1, n[$1]] = $4 }
    END {
        split("corvane nginx", servers)
        for (k = 1; k <= 2; ++k) {
            s = servers[k]
            for (i = 1; i <= n[s]; ++i) { p[i] = p99[s, i]; c[i] = cpu[s, i] }
            mean[s] = rps[s] / n[s]; mp99[s] = median(p, n[s]); mcpu[s] = median(c, n[s])
            printf "%-13s mean %10.0f req/s   median p99 %8.3f ms   median %6.1f us CPU per request\n", s, mean[s], mp99[s], mcpu[s]
        }
        printf "corvane/nginx  req/s ratio %.2f   p99 ratio %.2f   CPU per request ratio %.2f\n",
            mean["corvane"] / mean["nginx"], mp99["corvane"] / mp99["nginx"], mcpu["corvane"] / mcpu["nginx"]
    }' "$work/rounds"

peer_bench="$build/bench/bench_peer_owner"
if [ -x "$peer_bench" ]; then
    "$peer_bench" --benchmark_format=csv 2>/dev/null | awk -F, '$1 ~ /ownerOfALoopbackPeer/ {
        printf "same-user check  %.2f us per request (included in the corvane figures above)\n", $3 }'
fi

echo "== abuse: connections that never finish a request head"
python3 - "$corvane_port" "$serve_pid" <<'PY'
import resource, socket, statistics, sys, time

port, pid = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def rss_kib():
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))

def timed_request():
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /code/bench HTTP/1.1\r\nHost: localhost\r\n\r\n")
        answer = b""
        while chunk := s.recv(4096):
            answer += chunk
    elapsed = (time.perf_counter() - start) * 1000
    if not answer.startswith(b"HTTP/1.1 200 OK"):
        sys.exit(f"http_load: a normal request failed: {answer[:60]!r}")
    return elapsed

def open_descriptors():
    import os
    return len(os.listdir(f"/proc/{pid}/fd"))

def report(label, held):
    times = sorted(timed_request() for _ in range(50))
    print(f"{label:<46} normal request: median {statistics.median(times):.3f} ms, max {times[-1]:.3f} ms; "
          f"server RSS {rss_kib() / 1024:.1f} MiB, {open_descriptors()} descriptors")

report("no other connections", [])
baseline = rss_kib()

for label, payload in (("1,000 connections, each half a request head", b"GET /code/bench HTTP/1.1\r\nHost: loc"),
                       ("1,000 connections, each 65,536 bytes of no head", b"a" * 65536)):
    held = []
    for _ in range(1000):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        try:
            s.sendall(payload)
        except OSError:
            pass  # closed by the server to make room for newer ones
        held.append(s)
    # Wait until the server has taken in what they sent (it reads 16,384 bytes at a time).
    deadline = time.time() + 10
    previous = -1
    while time.time() < deadline:
        now = rss_kib()
        if now == previous:
            break
        previous = now
        time.sleep(0.2)
    report(label, held)
    # The newest are still being served: ten of them finish their head or their stream and get answers.
    for s in held[-10:]:
        if payload.startswith(b"GET"):
            s.sendall(b"alhost\r\n\r\n")
        else:
            s.shutdown(socket.SHUT_WR)
        answer = s.recv(64)
        if not answer.startswith(b"HTTP/1.1 "):
            sys.exit(f"http_load: an idle connection got no answer: {answer!r}")
    for s in held:
        s.close()
print(f"server RSS growth over the run: {(rss_kib() - baseline) / 1024:.1f} MiB")
PY
