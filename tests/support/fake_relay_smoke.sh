#!/usr/bin/env bash
# Starts the fake relay program on its own, asks it for /health and a blob
# round trip over plain http, then stops it.
set -euo pipefail
prog=$1
out=$(mktemp)
"$prog" > "$out" &
relay=$!
trap 'kill "$relay" 2>/dev/null || true; wait "$relay" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q '^listening on ' "$out" && break; sleep 0.05; done
base=$(sed -n 's/^listening on //p' "$out")
[ -n "$base" ] || { echo "the fake relay did not start"; exit 1; }
python3 - "$base" <<'PY'
import json, sys, urllib.request
base = sys.argv[1]
caps = json.load(urllib.request.urlopen(base + "/health", timeout=5))["caps"]
assert caps["wake"] is True, caps
def post(path, body):
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(), headers={"content-type": "application/json"})
    return urllib.request.urlopen(req, timeout=5)
bid = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"
post("/blob-put", {"bid": bid, "data": "aGVsbG8="})
assert json.load(post("/blob-get", {"bid": bid}))["data"] == "aGVsbG8="
print("1 passed, 0 failed")
PY
kill -TERM "$relay"
wait "$relay"
