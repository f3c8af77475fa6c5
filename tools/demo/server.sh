#!/usr/bin/env bash
# Starts and stops the demo's HTTPS file server (nginx, through tools/fileserver/serve.sh) serving
# <demo>/www on 127.0.0.1. The port is TOVREL_DEMO_PORT (default 8443), or the next free one after it.
#
#   server.sh start <demo-dir>   writes <demo>/server/server.env (TOVREL_FILE_SERVER, TOVREL_CA_FILE, ...)
#   server.sh stop <demo-dir>
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 start|stop <demo-dir>" >&2; exit 2; }
demo=$2

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case $1 in
start)
    port=${TOVREL_DEMO_PORT:-8443}
    tries=0
    while port_in_use "$port"; do
        port=$((port + 1)); tries=$((tries + 1))
        [ $tries -lt 50 ] || { echo "no free port from ${TOVREL_DEMO_PORT:-8443} on" >&2; exit 1; }
    done
    sh "$here/../fileserver/serve.sh" "$demo/www" "$port" "$demo/server" >/dev/null
    echo "file server: https://127.0.0.1:$port serving $demo/www"
    ;;
stop)
    sh "$here/../fileserver/serve.sh" stop "$demo/server"
    ;;
*)
    echo "usage: $0 start|stop <demo-dir>" >&2; exit 2 ;;
esac
