#!/usr/bin/env bash
# Serves a folder over HTTP on 127.0.0.1 with nginx, for the benchmarks' peer comparisons.
#   source bench/lib/nginx.sh
#   nginx_start DIR      installs nginx when missing (apt-get), starts it; sets NGINX_PORT, NGINX_URL
#   nginx_stop           stops it and removes its scratch folder
# nginx_start returns 1 with a message when nginx cannot be had; callers skip their peer run.

nginx_start() {
    local root
    root=$(cd "$1" && pwd) || return 1
    if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
        if [ "$(id -u)" -eq 0 ]; then
            (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx-light) >/dev/null 2>&1 \
                || (DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx) >/dev/null 2>&1
        fi
    fi
    local bin
    bin=$(command -v nginx || echo /usr/sbin/nginx)
    if [ ! -x "$bin" ]; then
        echo "nginx is not installed and could not be installed; skipping the nginx runs" >&2
        return 1
    fi
    NGINX_DIR=$(mktemp -d)
    NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    mkdir -p "$NGINX_DIR/logs" "$NGINX_DIR/tmp"
    cat >"$NGINX_DIR/nginx.conf" <<CONF
worker_processes 2;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $NGINX_DIR/tmp;
    proxy_temp_path $NGINX_DIR/tmp;
    fastcgi_temp_path $NGINX_DIR/tmp;
    uwsgi_temp_path $NGINX_DIR/tmp;
    scgi_temp_path $NGINX_DIR/tmp;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $root;
    }
}
CONF
    "$bin" -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf" || return 1
    NGINX_URL="http://127.0.0.1:$NGINX_PORT"
    export NGINX_PORT NGINX_URL
    for _ in $(seq 50); do
        curl -s -o /dev/null "$NGINX_URL/" && return 0
        sleep 0.1
    done
    return 0
}

nginx_stop() {
    if [ -n "${NGINX_DIR:-}" ] && [ -f "$NGINX_DIR/nginx.pid" ]; then
        kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null || true
        sleep 0.2
    fi
    [ -n "${NGINX_DIR:-}" ] && rm -rf "$NGINX_DIR"
    NGINX_DIR=""
}
