#!/usr/bin/env bash
# test-prometheus.sh TUCCTL [--screenshot DIR] - the alerting and recording rules checked and
# unit-tested with promtool, then, as root, the whole path on the real programs for a fleet of
# three simulated machines: each a store of its own and a prometheus-node-exporter with only
# its textfile collector, on a scratch directory and a port of its own; one prometheus with
# the rules scraping them all. tucctl grants and draws on each store and writes its textfile
# with the metrics timer's own command, until Prometheus's HTTP API shows the drawn values, the
# fleet's recorded series, and each alert firing on just the machines it concerns. Every
# program listens on a free port of 127.0.0.1 only; everything is removed afterwards.
#
# With --screenshot, draws more slowly, so that the graphs have steps, and has
# scripts/prometheus-screenshot.sh take two pictures into DIR: graph.png, Prometheus's graph of
# one machine's remaining and critical value, and fleet.png, every machine's remaining value
# with the alerts that fire.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tucctl=$(readlink -f "$1")
shots=
[ "${2:-}" = --screenshot ] && shots=$(readlink -f "$3")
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

# The machines, by the label `machine` that Prometheus gives each one's metrics: a draws
# through its critical value, b draws steadily above it, c holds a grant and never draws.
machines=(a b c)
# Free ports of the loopback address, one per exporter and one for Prometheus: bound, read,
# released.
read -r -a ports < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
prometheus_port=${ports[3]}
targets=
for i in "${!machines[@]}"; do
  m=${machines[$i]}
  mkdir -p "$scratch/$m/textfile" "$scratch/$m/host"
  prometheus-node-exporter --web.listen-address="127.0.0.1:${ports[$i]}" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$scratch/$m/textfile" >"$scratch/$m/exporter.log" 2>&1 &
  pids+=($!)
  targets+="
      - targets: ['127.0.0.1:${ports[$i]}']
        labels: {machine: $m}"
done
mkdir "$scratch/data"
cat >"$scratch/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $rules
scrape_configs:
  - job_name: node
    static_configs:$targets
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
  tail -n 5 "$scratch"/*/exporter.log "$scratch/prometheus.log" >&2
  exit 1
}
# The samples of a query by machine, sorted: "[('a', '900'), ('b', '950')]".
by_machine='sorted((r["metric"]["machine"], r["value"][1]) for r in data["result"])'
# The firing alerts by name and machine, sorted.
firing='sorted((a["labels"]["alertname"], a["labels"]["machine"]) for a in data["alerts"]
               if a["state"] == "firing")'
# The samples of a query whose series has no labels (one of the fleet's recorded series).
values='[r["value"][1] for r in data["result"]]'

# on MACHINE COMMAND...: runs COMMAND with that machine's store and host directory.
on() {
  local m=$1
  shift
  TUCMANAGER_SYSTEM_DIR=$scratch/$m/system TUCMANAGER_OBJECT_DIR=$scratch/$m/objects \
    TUCMANAGER_HOST_DIR=$scratch/$m/host "$@"
}
tuc() { on "$1" "$tucctl" "${@:2}" >/dev/null; }
remaining() {
  on "$1" "$tucctl" --json status |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["remaining"])'
}

# The timer's own command, on the built tucctl and each machine's textfile directory.
service=$root/debian/tucctl.tucctl-metrics.service
command=$(sed -n 's/^ExecStart=//p' "$service")
command=${command//\/usr\/bin\/tucctl/$tucctl}
[[ $command == "$tucctl metrics --textfile /var/lib/prometheus/node-exporter" ]] ||
  { echo "prometheus: unexpected command in $service: $command" >&2; exit 1; }
write_metrics() {
  local m
  for m in "$@"; do
    # shellcheck disable=SC2086 # the command's words
    on "$m" ${command//\/var\/lib\/prometheus\/node-exporter/$scratch/$m/textfile}
  done
}

for m in "${machines[@]}"; do tuc "$m" account set cvalue 300; done
tuc a grant 1000 1
tuc a draw 100
tuc b grant 1000 1
tuc b draw 50
tuc c grant 2000 1
write_metrics "${machines[@]}"
wait_for "scrape of the node exporters" 30 'query?query=up' "$by_machine" \
  "[('a', '1'), ('b', '1'), ('c', '1')]"
wait_for "remaining values" 30 'query?query=tucmanager_remaining_value' "$by_machine" \
  "[('a', '900'), ('b', '950'), ('c', '2000')]"
wait_for "quiet alerts" 10 'alerts' "$firing" "[]"
echo "prometheus: scraped three node exporters: remaining 900, 950 and 2000, no alert"

# a and b draw in steps, each written before the next so that their trends fall; a ends
# below its critical value (300), b well above it.
steps=3 pause=1.5
[ -z "$shots" ] || steps=6 pause=3
for ((step = 0; step < steps; step++)); do
  sleep "$pause"
  tuc a draw 100
  tuc b draw 20
  write_metrics a b
done
sleep "$pause"
tuc a draw 100 --repeat $((8 - steps))
write_metrics a
ra=$(remaining a) rb=$(remaining b) rc=$(remaining c)
wait_for "drawn remaining values" 30 'query?query=tucmanager_remaining_value' "$by_machine" \
  "[('a', '$ra'), ('b', '$rb'), ('c', '$rc')]"
wait_for "firing alerts" 30 'alerts' "$firing" \
  "[('TucmanagerRemainingAtOrBelowCritical', 'a'), ('TucmanagerRunsOutSoon', 'a'), ('TucmanagerRunsOutSoon', 'b')]"
wait_for "critical values" 10 'query?query=tucmanager_critical_value' "$by_machine" \
  "[('a', '300'), ('b', '300'), ('c', '300')]"
wait_for "textfile time stamps" 10 'query?query=node_textfile_mtime_seconds' \
  'len(data["result"])' "3"
echo "prometheus: a drew to $ra, b to $rb: TucmanagerRemainingAtOrBelowCritical fires for a," \
  "TucmanagerRunsOutSoon for a and b, nothing for c"
wait_for "machines at or below their critical value" 10 \
  'query?query=tucmanager:machines_at_or_below_critical:count' "$values" "['1']"
wait_for "machines that draw" 10 'query?query=tucmanager:machines_drawing:count' "$values" \
  "['2']"
wait_for "fleet's remaining value" 10 'query?query=tucmanager:remaining_value:sum' "$values" \
  "['$((ra + rb + rc))']"
echo "prometheus: the fleet's rules record 1 machine at or below its critical value, 2 that" \
  "draw, $((ra + rb + rc)) remaining"

if [ -n "$shots" ]; then
  graph="http://127.0.0.1:$prometheus_port/graph"
  # {__name__=~"tucmanager_remaining_value|tucmanager_critical_value",machine="a"}
  "$root/scripts/prometheus-screenshot.sh" \
    "$graph?g0.expr=%7B__name__%3D~%22tucmanager_remaining_value%7Ctucmanager_critical_value%22%2Cmachine%3D%22a%22%7D&g0.tab=0&g0.range_input=45s" \
    "$shots/graph.png"
  # tucmanager_remaining_value as a graph, and ALERTS{alertstate="firing"} as a table.
  "$root/scripts/prometheus-screenshot.sh" \
    "$graph?g0.expr=tucmanager_remaining_value&g0.tab=0&g0.range_input=45s&g1.expr=ALERTS%7Balertstate%3D%22firing%22%7D&g1.tab=1" \
    "$shots/fleet.png" 1280,1260
  echo "prometheus: the pictures are $shots/graph.png and $shots/fleet.png"
fi
