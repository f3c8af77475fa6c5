#!/bin/sh
# The local HTTPS file server of the demo: nginx serving a folder on 127.0.0.1 with a certificate of the
# test CA, in the background.
#
#   serve.sh <root-folder> <port> <state-dir>   start; prints, in shell syntax:
#       TOVREL_FILE_SERVER='https://127.0.0.1:<port>'   the base URL
#       TOVREL_CA_FILE='<file>'                         the CA that the clients must trust
#       TOVREL_TRUST_ROOTS='<file>'                     the same root, which also signs the demo's installers
#     and keeps the same lines in <state-dir>/server.env.
#   serve.sh stop <state-dir>                   stops it.
#
# The certificates are made in <state-dir>/certs unless TOVREL_TEST_CA_DIR names a folder made by
# tools/certs/make-test-ca.sh (so the demo can sign its files with the same CA).
set -eu
here=$(cd -- "$(dirname -- "$0")" && pwd)

usage() { echo "usage: $0 <root-folder> <port> <state-dir> | $0 stop <state-dir>" >&2; exit 2; }

stop_server() {
    state=$(cd -- "$1" 2>/dev/null && pwd) || { echo "no server runs from $1" >&2; return 0; }
    pidfile=$state/nginx.pid
    [ -f "$pidfile" ] || { echo "no server runs from $state" >&2; return 0; }
    pid=$(cat "$pidfile")
    # A stale pid file may name a process that is no longer ours: only the nginx of this state folder is
    # stopped.
    if ! tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "-c $state/nginx.conf"; then
        rm -f "$pidfile"
        return 0
    fi
    if kill "$pid" 2>/dev/null; then
        # nginx removes its pid file once it has finished; give it up to ten seconds.
        i=0
        while [ -f "$pidfile" ] && kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

if [ "${1:-}" = stop ]; then
    [ $# -eq 2 ] || usage
    stop_server "$2"
    exit 0
fi
[ $# -eq 3 ] || usage
root=$(cd -- "$1" && pwd) || { echo "no folder $1" >&2; exit 1; }
port=$2
case $port in ''|*[!0-9]*) echo "port must be a number: $port" >&2; exit 2 ;; esac
mkdir -p -- "$3"
state=$(cd -- "$3" && pwd)
[ -f "$state/nginx.pid" ] && stop_server "$state"

certs=${TOVREL_TEST_CA_DIR:-$state/certs}
"$here/../certs/make-test-ca.sh" "$certs"
certs=$(cd -- "$certs" && pwd)

mkdir -p "$state/tmp"
cat > "$state/nginx.conf" <<CONF
# One process without workers: nothing to switch users for, and one pid to stop.
daemon on;
master_process off;
worker_processes 1;
pid "$state/nginx.pid";
error_log "$state/error.log" info;
events { worker_connections 512; }
http {
  access_log "$state/access.log";
  client_body_temp_path "$state/tmp/body";
  proxy_temp_path "$state/tmp/proxy";
  fastcgi_temp_path "$state/tmp/fastcgi";
  uwsgi_temp_path "$state/tmp/uwsgi";
  scgi_temp_path "$state/tmp/scgi";
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate "$certs/server.pem";
    ssl_certificate_key "$certs/server.key";
    root "$root";
    location / { }
  }
}
CONF

if ! nginx -p "$state" -c "$state/nginx.conf" -e "$state/error.log" 2>"$state/start.log"; then
    echo "nginx did not start:" >&2
    cat "$state/start.log" "$state/error.log" >&2 2>/dev/null || true
    exit 1
fi
# Ready when the port answers with the certificate of the test CA; a minute is only reached on a fault.
i=0
until curl --silent --noproxy '*' --cacert "$certs/root-ca.pem" --output /dev/null "https://127.0.0.1:$port/"; do
    i=$((i + 1))
    if [ $i -ge 600 ]; then
        echo "the server on port $port does not answer" >&2
        stop_server "$state"
        exit 1
    fi
    sleep 0.1
done

{
    echo "TOVREL_FILE_SERVER=$(quote "https://127.0.0.1:$port")"
    echo "TOVREL_CA_FILE=$(quote "$certs/root-ca.pem")"
    echo "TOVREL_TRUST_ROOTS=$(quote "$certs/root-ca.pem")"
} > "$state/server.env"
cat "$state/server.env"
