#!/usr/bin/env bash
# test-prometheus.sh TUCCTL [--screenshot PNG] - the alerting rules checked and unit-tested with
# promtool, then, as root, the whole path on the real programs: a prometheus-node-exporter with
# only its textfile collector on a scratch directory, a prometheus with the rules scraping it,
# tucctl granting and drawing on a store of its own and writing the textfile with the metrics
# timer's own command, until Prometheus's HTTP API shows the drawn value and the low-remaining
# alert firing. Both listen on free ports of 127.0.0.1 only; everything is removed afterwards.
#
# With --screenshot, draws a few more times so that the graph has steps, and has
# scripts/prometheus-screenshot.sh take a picture of Prometheus's graph of the remaining value.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tucctl=$(readlink -f "$1")
shot=
[ "${2:-}" = --screenshot ] && shot=$(readlink -f "$3")
rules=$root/docs/prometheus/tucmanager.rules.yml
"$root/scripts/install-deps.sh" prometheus

promtool check rules "$rules"
promtool test rules "$root/tests/prometheus/tucmanager.rules.test.yml"
echo "prometheus: the rules pass promtool check rules and their unit tests"

if [ "$(id -u)" -ne 0 ]; then
  echo "prometheus: SKIPPED the end-to-end test: it installs the node exporter and Prometheus" \
    "and runs them, so it needs root"
  exit 0
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/textfile" "$scratch/host" "$scratch/data"
export TUCMANAGER_SYSTEM_DIR=$scratch/system TUCMANAGER_OBJECT_DIR=$scratch/objects
export TUCMANAGER_HOST_DIR=$scratch/host

# Two free ports of the loopback address: bound, read, released.
read -r exporter_port prometheus_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')

prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory="$scratch/textfile" >"$scratch/exporter.log" 2>&1 &
pids+=($!)
cat >"$scratch/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$scratch/prometheus.log" 2>&1 &
pids+=($!)

# An answer of Prometheus's HTTP API, read with a Python expression on `data`; empty on none.
api="http://127.0.0.1:$prometheus_port/api/v1"
ask() {
  python3 - "$api/$1" "$2" <<'EOF' 2>/dev/null || true
import json, sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=2) as answer:
        data = json.load(answer)["data"]
    print(eval(sys.argv[2]))
except Exception:
    pass
EOF
}
# wait_for WHAT SECONDS PATH EXPRESSION WANTED: asks until the answer is WANTED.
wait_for() {
  local what=$1 seconds=$2 got=
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    got=$(ask "$3" "$4")
    [ "$got" = "$5" ] && return 0
    sleep 0.5
  done
  echo "prometheus: no $what within ${seconds}s (last answer: '${got}')" >&2
  tail -n 5 "$scratch/exporter.log" "$scratch/prometheus.log" >&2
  exit 1
}

# The timer's own command, on the scratch directory and the built tucctl.
service=$root/debian/tucctl.tucctl-metrics.service
command=$(sed -n 's/^ExecStart=//p' "$service")
command=${command//\/usr\/bin\/tucctl/$tucctl}
command=${command//\/var\/lib\/prometheus\/node-exporter/$scratch/textfile}
[[ $command == "$tucctl metrics --textfile $scratch/textfile" ]] ||
  { echo "prometheus: unexpected command in $service: $command" >&2; exit 1; }
write_metrics() { $command; }

"$tucctl" account set cvalue 300 >/dev/null
"$tucctl" grant 1000 1 >/dev/null
"$tucctl" draw 100 >/dev/null
write_metrics
wait_for "scrape of the node exporter" 30 'query?query=up' \
  '[r["value"][1] for r in data["result"]]' "['1']"
wait_for "remaining value of 900" 30 'query?query=tucmanager_remaining_value' \
  '[r["value"][1] for r in data["result"]]' "['900']"
wait_for "quiet low-remaining alert" 10 'alerts' \
  '[a["labels"]["alertname"] for a in data["alerts"]]' "[]"
echo "prometheus: scraped the textfile: tucmanager_remaining_value 900, no alert"

# Down to the critical value itself (300), which the alert counts as low.
final=200
if [ -n "$shot" ]; then
  # Steps down over some seconds, for a graph worth looking at; then to below it.
  for cost in 100 100 100 100; do
    sleep 3
    "$tucctl" draw "$cost" >/dev/null
    write_metrics
  done
  sleep 3
  final=100
fi
"$tucctl" draw "$final" --repeat 3 >/dev/null
write_metrics
remaining=$("$tucctl" --json status | python3 -c 'import json,sys; print(json.load(sys.stdin)["remaining"])')
wait_for "remaining value of $remaining" 30 'query?query=tucmanager_remaining_value' \
  '[r["value"][1] for r in data["result"]]' "['$remaining']"
wait_for "firing low-remaining alert" 30 'alerts' \
  '[(a["labels"]["alertname"], a["state"]) for a in data["alerts"]]' \
  "[('TucmanagerRemainingAtOrBelowCritical', 'firing')]"
wait_for "critical value" 10 'query?query=tucmanager_critical_value' \
  '[r["value"][1] for r in data["result"]]' "['300']"
wait_for "textfile time stamp" 10 'query?query=node_textfile_mtime_seconds' \
  'len(data["result"])' "1"
echo "prometheus: drew to $remaining: Prometheus shows it and TucmanagerRemainingAtOrBelowCritical fires"

if [ -n "$shot" ]; then
  "$root/scripts/prometheus-screenshot.sh" \
    "http://127.0.0.1:$prometheus_port/graph?g0.expr=%7B__name__%3D~%22tucmanager_remaining_value%7Ctucmanager_critical_value%22%7D&g0.tab=0&g0.range_input=30s" \
    "$shot"
  echo "prometheus: the graph is in $shot"
fi
