#!/usr/bin/env bash
# The HTTP service in the demo: start kestro-svc on loopback, post `help` and a `config` list, stop it.
# Usage: demo_svc.sh path/to/kestro-svc [port]. Uses the caller's HOME (the demo's throwaway one).
set -euo pipefail
svc=$1
port=${2:-19885}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

"$svc" --addr 127.0.0.1 --port "$port" >"$log" 2>&1 &
svc_pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/healthz" >/dev/null 2>&1 && break
  kill -0 "$svc_pid" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done

post() {
  printf '$ curl -X POST http://127.0.0.1:%s/kestro-core -d %s\n' "$port" "'$1'"
  curl -s -X POST "http://127.0.0.1:$port/kestro-core" -H 'Content-Type: application/json' -d "$1"
  printf '\n'
}
printf '$ curl http://127.0.0.1:%s/healthz\n' "$port"
curl -s "http://127.0.0.1:$port/healthz"
printf '\n'
post '{"data": {"command": "help"}}' | cut -c 1-300
post '{"data": {"command": "config", "action": "list"}}'

kill -TERM "$svc_pid"
wait "$svc_pid" || true
printf '\n-- what the service printed --\n'
cat "$log"
