#!/usr/bin/env bash
# prometheus-screenshot.sh URL PNG [WIDTH,HEIGHT] - a picture of a page of Prometheus's own web
# interface (its graph page, say), taken by Debian's chromium without a screen, 1280,860
# pixels unless given. The browser starts with
# an empty profile of its own and with its background traffic off, so that it asks nothing of
# any address but the page's; the sandbox is left out only for root, where it cannot run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
url=$1
out=$2
size=${3:-1280,860}
case $url in
  http://127.0.0.1:*) ;;
  *) echo "prometheus-screenshot: $url is not on 127.0.0.1" >&2; exit 64 ;;
esac
"$root/scripts/install-deps.sh" screenshot
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --user-data-dir="$profile"
  --window-size="$size" --hide-scrollbars --virtual-time-budget=15000)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
rm -f "$out"
chromium "${flags[@]}" --screenshot="$out" "$url" >"$profile/chromium.log" 2>&1 || true
[ -s "$out" ] || { tail -n 20 "$profile/chromium.log" >&2; exit 1; }
