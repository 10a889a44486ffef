# Sourced by the farm scripts: starts and stops a private virtual X server.
# Xvfb picks a free display itself and writes its number once it accepts
# clients, so servers starting at the same moment never race for one. It
# must not reset when its last client leaves (-noreset): a job connecting
# in that gap, between the jobs that share the server, would find none.
farm_xvfb=""      # the server's process id while it runs
farm_display=""   # its display, ":N"

# Starts the server; returns 1 (with a message) when it does not come up.
farm_xvfb_start() {
  local ready
  ready="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$ready" > /dev/null 2>&1 &
  farm_xvfb=$!
  for _ in $(seq 1 200); do
    [ -s "$ready" ] && break
    kill -0 "$farm_xvfb" 2> /dev/null || break
    sleep 0.05
  done
  farm_display="$(head -n 1 "$ready")"
  rm -f "$ready"
  if [ -z "$farm_display" ]; then
    echo "$(basename "$0"): Xvfb did not start" >&2
    farm_xvfb_stop
    return 1
  fi
  farm_display=":$farm_display"
}

# Stops the server, if it runs, and waits for it.
farm_xvfb_stop() {
  if [ -n "$farm_xvfb" ]; then
    kill -TERM "$farm_xvfb" 2> /dev/null || true
    wait "$farm_xvfb" 2> /dev/null || true
    farm_xvfb=""
  fi
}
