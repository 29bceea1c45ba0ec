#!/usr/bin/env bash
# Serves HTTPS on a loopback port with a throwaway certificate, then runs the
# test program against it.
set -euo pipefail
prog=$1
dir=$(mktemp -d)
trap 'kill "${server:-}" 2>/dev/null || true; rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
python3 - "$dir" <<'PY' &
import http.server, ssl, sys, os
d = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"hello from loopback"
        self.send_response(200); self.send_header("content-length", str(len(body))); self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
srv = http.server.HTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(f"{d}/cert.pem", f"{d}/key.pem")
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
with open(f"{d}/port.tmp", "w") as f: f.write(str(srv.server_address[1]))
os.rename(f"{d}/port.tmp", f"{d}/port")
srv.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -f "$dir/port" ] && break; sleep 0.1; done
[ -f "$dir/port" ] || { echo "test server did not start"; exit 1; }
"$prog" "https://127.0.0.1:$(cat "$dir/port")/" "$dir/cert.pem"
