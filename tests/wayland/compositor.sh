#!/usr/bin/env bash
# A Wayland compositor run headless for tests, as an unprivileged user (compositors refuse to
# run as root), with its own XDG_RUNTIME_DIR, home folder and session bus.
#
#   compositor.sh start sway|kwin|mutter|weston [STATE_DIR]
#       Starts the compositor and waits until it takes clients. Prints the environment to use
#       (KEY=VALUE lines, also kept in STATE_DIR/env): WAYLAND_DISPLAY, DISPLAY (XWayland,
#       empty without it), XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, ... and
#       READY_MS, the time from the start to the first client. STATE_DIR defaults to a new
#       /tmp/shiye-wl-NAME-XXXXXX; its log/ folder has the compositor's and the bus's output.
#   compositor.sh run STATE_DIR [--] COMMAND [ARG...]
#       Runs COMMAND as the test user in that session (the environment above, HOME in
#       STATE_DIR/home unless the command line sets another through `env`).
#   compositor.sh stop STATE_DIR
#       Ends the compositor, the bus and every process started in that session.
#
# As root, the user SHIYE_WL_USER (default shiyewl) is created when missing and everything runs
# as that user (setpriv); as any other user, everything runs as that user.
# Needs the packages of scripts/setup.sh: sway, kwin-wayland, mutter, xwayland, (weston is optional),
# dbus-daemon, wayland-utils (wayland-info, used for the readiness probe).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
user=${SHIYE_WL_USER:-shiyewl}
socket_name=wayland-shiye
deadline_s=${SHIYE_WL_DEADLINE_S:-60}

die() {
  echo "compositor.sh: $*" >&2
  exit 1
}

now_ms() { date +%s%3N; }

# setpriv rather than runuser: it execs the command itself, so the pids and process groups
# recorded here are the command's own and a signal reaches it at once (runuser stays in
# between as a PAM session and takes 2 s to pass SIGTERM on).
as_user() {
  if [[ $(id -u) -eq 0 ]]; then
    setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
  else
    "$@"
  fi
}

ensure_user() {
  [[ $(id -u) -eq 0 ]] || { user=$(id -un); return; }
  if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$user"
  fi
  # The X sockets' folder as a system sets it up: root's, writable by all, sticky. An XWayland
  # started first by the test user would create it as its own, and KWin and mutter then refuse
  # to start their XWayland in it.
  mkdir -p /tmp/.X11-unix
  chown root:root /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
}

# The session's environment for a process of the test user: nothing of the caller's desktop.
session_env() {
  local state=$1
  local uhome
  uhome="$state/home"
  echo "HOME=$uhome"
  echo "USER=$user"
  echo "LOGNAME=$user"
  echo "PATH=/usr/local/bin:/usr/bin:/bin"
  echo "LANG=C.UTF-8"
  echo "XDG_RUNTIME_DIR=$state/run"
  echo "XDG_CONFIG_HOME=$uhome/.config"
  echo "XDG_DATA_HOME=$uhome/.local/share"
  echo "XDG_CACHE_HOME=$uhome/.cache"
  echo "XDG_SESSION_TYPE=wayland"
  echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$state/run/bus"
}

# Starts "$@" as the test user in a process group of its own; prints that group's id.
spawn() {
  local state=$1 log=$2
  shift 2
  local -a envs
  mapfile -t envs < <(session_env "$state"; cat "$state/extra-env" 2>/dev/null || true)
  if [[ $(id -u) -eq 0 ]]; then
    setsid setpriv --reuid="$user" --regid="$user" --init-groups -- env -i "${envs[@]}" "$@" \
      </dev/null >"$log" 2>&1 &
  else
    setsid env -i "${envs[@]}" "$@" </dev/null >"$log" 2>&1 &
  fi
  echo $!
}

wait_for() {
  local what=$1 pgid=$2
  shift 2
  local until=$((SECONDS + deadline_s))
  until "$@"; do
    if ! kill -0 "$pgid" 2>/dev/null; then
      return 2
    fi
    if ((SECONDS >= until)); then
      echo "compositor.sh: gave up waiting for $what after ${deadline_s}s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# kwin_wayland carries a file capability (cap_sys_resource) that a container's bounding set may
# lack; exec then fails with EPERM. A copy without the capability behaves the same otherwise.
kwin_binary() {
  local state=$1
  if as_user /usr/bin/kwin_wayland --version >/dev/null 2>&1; then
    echo /usr/bin/kwin_wayland
    return
  fi
  install -m 0755 -o "$user" /usr/bin/kwin_wayland "$state/bin/kwin_wayland"
  echo "compositor.sh: /usr/bin/kwin_wayland cannot be executed here (file capability), using a copy without it" >&2
  echo "$state/bin/kwin_wayland"
}

cmd_start() {
  local name=${1:-}
  [[ -n $name ]] || die "usage: compositor.sh start sway|kwin|mutter|weston [STATE_DIR]"
  local state=${2:-}
  ensure_user
  if [[ -z $state ]]; then
    state=$(mktemp -d "/tmp/shiye-wl-$name-XXXXXX")
  fi
  mkdir -p "$state"/{run,home/.config,log,bin}
  chmod 0755 "$state"
  chmod 0700 "$state/run"
  chown -R "$user": "$state"
  : >"$state/pgids"
  : >"$state/extra-env"
  echo "$name" >"$state/name"

  local started
  started=$(now_ms)
  local bus
  bus=$(spawn "$state" "$state/log/dbus.log" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$state/run/bus")
  echo "$bus" >>"$state/pgids"
  wait_for "the session bus" "$bus" test -S "$state/run/bus" || die "no session bus, see $state/log/dbus.log"

  # The compositor starts this once it takes clients; it writes down what clients need.
  cat >"$state/bin/ready-hook" <<EOF
#!/bin/sh
env | grep -E '^(WAYLAND_DISPLAY|DISPLAY|XAUTHORITY)=' >"$state/hook.env.tmp"
mv "$state/hook.env.tmp" "$state/hook.env"
# mutter ends when the command it started ends: that one stays.
[ "\${1:-}" = --stay ] && exec sleep infinity
exit 0
EOF
  chmod 0755 "$state/bin/ready-hook"
  chown "$user": "$state/bin/ready-hook"

  local -a cmd
  local hook=yes
  case $name in
    sway)
      cat >"$state/sway.conf" <<EOF
xwayland enable
output HEADLESS-1 resolution 1280x800
exec $state/bin/ready-hook
EOF
      chown "$user": "$state/sway.conf"
      printf '%s\n' WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        XDG_CURRENT_DESKTOP=sway >"$state/extra-env"
      cmd=(sway --config "$state/sway.conf")
      ;;
    kwin)
      printf '%s\n' XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
        KWIN_COMPOSE=Q >"$state/extra-env"
      # SHIYE_WL_KWIN_LOCKSCREEN=0 starts it without the screen locker (and so without the
      # org.freedesktop.ScreenSaver service the locker brings).
      cmd=("$(kwin_binary "$state")" --virtual --xwayland --width 1280 --height 800
        --socket "$socket_name")
      [[ ${SHIYE_WL_KWIN_LOCKSCREEN:-1} == 0 ]] && cmd+=(--no-lockscreen)
      cmd+=("$state/bin/ready-hook")
      ;;
    mutter)
      printf '%s\n' XDG_CURRENT_DESKTOP=GNOME >"$state/extra-env"
      cmd=(mutter --headless --wayland --virtual-monitor 1280x800 --wayland-display
        "$socket_name" -- "$state/bin/ready-hook" --stay)
      ;;
    weston)
      printf '%s\n' XDG_CURRENT_DESKTOP=weston >"$state/extra-env"
      cmd=(weston --backend=headless-backend.so --use-pixman --width=1280 --height=800
        --socket="$socket_name" --xwayland --no-config --idle-time=0)
      hook=no
      ;;
    *) die "unknown compositor $name (sway, kwin, mutter, weston)" ;;
  esac
  chown -R "$user": "$state/bin"
  echo "${cmd[*]}" >"$state/command"

  local comp
  comp=$(spawn "$state" "$state/log/compositor.log" "${cmd[@]}")
  echo "$comp" >>"$state/pgids"

  local status=0
  if [[ $hook == yes ]]; then
    wait_for "the compositor's first client" "$comp" test -s "$state/hook.env" || status=$?
  else
    wait_for "the Wayland socket" "$comp" test -S "$state/run/$socket_name" || status=$?
    if ((status == 0)); then
      echo "WAYLAND_DISPLAY=$socket_name" >"$state/hook.env"
      # weston's xwayland module names the display it listens on in the log.
      wait_for "weston's XWayland display" "$comp" grep -q 'xserver listening on display' \
        "$state/log/compositor.log" || status=$?
      if ((status == 0)); then
        sed -n 's/.*xserver listening on display \(:[0-9]*\).*/DISPLAY=\1/p' \
          "$state/log/compositor.log" | head -n1 >>"$state/hook.env"
      fi
    fi
  fi
  if ((status != 0)); then
    echo "compositor.sh: $name did not come up (status $status); its log ($state/log/compositor.log):" >&2
    tail -n 40 "$state/log/compositor.log" >&2 || true
    cmd_stop "$state" >/dev/null 2>&1 || true
    exit 1
  fi

  # A client connects and reads the globals: the compositor answers.
  local wl
  wl=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$state/hook.env")
  if command -v wayland-info >/dev/null; then
    wait_for "wayland-info to connect" "$comp" cmd_run_quiet "$state" wayland-info ||
      die "$name: the Wayland socket does not answer, see $state/log/compositor.log"
  fi

  # mutter --headless has no input devices and so no keyboard on its seat: nothing can copy
  # through wl_data_device. A remote-desktop session's virtual keyboard gives it one
  # (SHIYE_WL_MUTTER_KEYBOARD=0 leaves the seat bare).
  if [[ $name == mutter && ${SHIYE_WL_MUTTER_KEYBOARD:-1} != 0 ]]; then
    local kbd
    kbd=$(spawn "$state" "$state/log/keyboard.log" /usr/bin/python3 "$here/mutter_keyboard.py")
    echo "$kbd" >>"$state/pgids"
    wait_for "the virtual keyboard" "$kbd" grep -q '^ready' "$state/log/keyboard.log" ||
      die "mutter: no virtual keyboard, see $state/log/keyboard.log"
  fi
  local ready_ms=$(($(now_ms) - started))

  # Services the bus starts on demand (portals, kglobalaccel, ...) reach the compositor too, as
  # in a desktop session whose start-up hands its display variables to the bus.
  local -a activation
  mapfile -t activation < <(client_env "$state" | grep -E '^(WAYLAND_DISPLAY|DISPLAY|XAUTHORITY|XDG_CURRENT_DESKTOP|XDG_SESSION_TYPE)=')
  cmd_run_quiet "$state" dbus-update-activation-environment "${activation[@]}" ||
    echo "compositor.sh: could not hand the display variables to the session bus" >&2

  {
    session_env "$state" | grep -E '^(XDG_RUNTIME_DIR|DBUS_SESSION_BUS_ADDRESS|XDG_SESSION_TYPE)='
    cat "$state/extra-env" | grep -E '^XDG_CURRENT_DESKTOP='
    echo "WAYLAND_DISPLAY=$wl"
    echo "DISPLAY=$(sed -n 's/^DISPLAY=//p' "$state/hook.env")"
    echo "XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$state/hook.env")"
    echo "SHIYE_WL_USER=$user"
    echo "SHIYE_WL_STATE=$state"
    echo "READY_MS=$ready_ms"
  } >"$state/env"
  cat "$state/env"
}

# The session's environment plus what the compositor gave its clients.
client_env() {
  local state=$1
  session_env "$state"
  grep -E '^(XDG_CURRENT_DESKTOP)=' "$state/extra-env" || true
  if [[ -s $state/env ]]; then
    grep -E '^(WAYLAND_DISPLAY|DISPLAY|XAUTHORITY)=.' "$state/env" || true
  else
    cat "$state/hook.env"
  fi
}

cmd_run_quiet() {
  local state=$1
  shift
  local -a envs
  mapfile -t envs < <(client_env "$state")
  as_user env -i "${envs[@]}" "$@" >/dev/null 2>&1
}

cmd_run() {
  local state=${1:-}
  [[ -d $state ]] || die "usage: compositor.sh run STATE_DIR [--] COMMAND [ARG...]"
  shift
  [[ ${1:-} == -- ]] && shift
  local -a envs
  mapfile -t envs < <(client_env "$state")
  as_user env -i "${envs[@]}" "$@"
}

# Processes of the test user whose environment names this session's runtime folder.
session_pids() {
  local state=$1 uid pid
  uid=$(id -u "$user")
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [[ $(stat -c %u "/proc/$pid" 2>/dev/null) == "$uid" ]] || continue
    [[ $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) != Z ]] || continue
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$state/run"; then
      echo "$pid"
    fi
  done
}

# A process group with a member that has not ended (zombies waiting for their reaper count as
# ended: the processes started here are reparented once compositor.sh exits).
group_alive() {
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

cmd_stop() {
  local state=${1:-}
  [[ -f $state/pgids ]] || die "usage: compositor.sh stop STATE_DIR"
  [[ -f $state/env ]] && user=$(sed -n 's/^SHIYE_WL_USER=//p' "$state/env")
  [[ $(id -u) -eq 0 ]] || user=$(id -un)
  local pgid pid
  # The compositor first (it ends XWayland and its clients), the bus last.
  for pgid in $(tac "$state/pgids"); do
    kill -TERM -- "-$pgid" 2>/dev/null || true
    for _ in $(seq 50); do
      group_alive "$pgid" || break
      sleep 0.1
    done
    kill -KILL -- "-$pgid" 2>/dev/null || true
  done
  # Whatever the session started outside those groups (bus-activated services, XWayland).
  local left
  left=$(session_pids "$state")
  if [[ -n $left ]]; then
    kill -TERM $left 2>/dev/null || true
    sleep 0.5
    left=$(session_pids "$state")
    [[ -z $left ]] || kill -KILL $left 2>/dev/null || true
  fi
  echo "stopped $(cat "$state/name" 2>/dev/null) ($state)"
}

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  run) shift; cmd_run "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  *) die "usage: compositor.sh start NAME [STATE_DIR] | run STATE_DIR -- COMMAND | stop STATE_DIR" ;;
esac
