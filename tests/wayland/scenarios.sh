#!/usr/bin/env bash
# The app in headless sessions of real Wayland compositors (sway, KWin, mutter), each run as an
# unprivileged user with its own runtime folder and session bus (compositor.sh). For each:
# started with the window hidden (a stand-in tray watcher keeps it so, and the tray icon must
# register its StatusNotifierItem with it), three texts copied by a
# Wayland client (wl-copy) must each land in the journal once, a password manager's copy
# must not (where the compositor lets a client offer one unfocused), a screenshot copied as
# image/png must become an image entry found by a word in it; `shiye --toggle` must show and
# then hide the window; once its process has been let go, the next toggle must put the stand-in
# on screen with the keyboard and hand what is typed into it to the page; the idle-time source
# the app picks must see idle time grow while no input arrives (where the compositor offers
# one). Prints the table of what each session used and exits non-zero when a check fails.
#
#   scenarios.sh [BUILD_DIR]        (default build/dev; SHIYE_WL_COMPOSITORS="sway kwin mutter")
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/dev}" && pwd)"
compositors=(${SHIYE_WL_COMPOSITORS:-sway kwin mutter})
user=${SHIYE_WL_USER:-shiyewl}
failures=0
rows=()

note() { echo "wayland: $*" >&2; }
failed() {
  note "FAIL $1: $2"
  failures=$((failures + 1))
}

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local limit=$1
  shift
  local until=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.2
  done
}

scenario() {
  local name=$1 state
  state=$(mktemp -d "/tmp/shiye-wl-$name-XXXXXX")
  if ! bash "$here/compositor.sh" start "$name" "$state" >"$state/start.out" 2>&1; then
    failed "$name" "the compositor did not start: $(tail -n 3 "$state/start.out" | tr '\n' ' ')"
    rows+=("| $name | did not start | | | | | | | |")
    bash "$here/compositor.sh" stop "$state" >/dev/null 2>&1
    return
  fi
  local run=(bash "$here/compositor.sh" run "$state" --)
  local home="$state/app"
  mkdir -p "$home" && chown "$user": "$home" 2>/dev/null
  # The window's process is let go 2 s after a hide, for the cold show below; the page can be
  # read through its debugging port.
  local port=$((9400 + ${#rows[@]}))
  local app_env=(env HOME="$home" QTWEBENGINE_DISABLE_SANDBOX=1 SHIYE_WINDOW_RELEASE_SECONDS=2
    SHIYE_ALLOW_PAGE_DEBUGGING=1 QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port")
  local cli=("${run[@]}" "${app_env[@]}" "$build/shiye-cli")

  # No tray host runs in these sessions: the stand-in watcher keeps the window hidden at start.
  "${run[@]}" /usr/bin/python3 "$here/sni_watcher.py" >"$state/log/sni.log" 2>&1 &
  "${cli[@]}" call get_settings >/dev/null 2>&1  # not a first run: no window at start
  "${run[@]}" "${app_env[@]}" "$build/shiye" >"$state/log/app.log" 2>&1 &
  if ! wait_until 60 grep -q '托盘已就绪' "$state/log/app.log"; then
    failed "$name" "the app did not start: $(tail -n 3 "$state/log/app.log" | tr '\n' ' ')"
  fi
  local log_of
  log_of() { sed -n "s/.*$1: //p" "$state/log/app.log" | head -n1; }
  local platform source idle_source hotkey tray="no item registered"
  # The tray icon through StatusNotifierItem: Qt registers its item with the watcher.
  if wait_until 10 grep -q '^item ' "$state/log/sni.log"; then
    tray="StatusNotifierItem registered"
  else
    failed "$name" "the tray icon registered no StatusNotifierItem with the watcher"
  fi
  platform=$(log_of '图形平台')
  source=$(log_of '剪贴板来源')
  hotkey=$(log_of '全局快捷键方式')

  # Copies made by a Wayland client while the window is hidden.
  local landed=0 i text
  for i in 1 2 3; do
    text="拾页 $name copy $i $RANDOM"
    "${run[@]}" wl-copy "$text" >/dev/null 2>&1
    if wait_until 10 bash -c '"$@" | grep -qF -- "$0"' "$text" "${cli[@]}" call list_entries_filtered '{"limit":50}'; then
      if [[ $("${cli[@]}" call list_entries_filtered '{"limit":50}' | grep -oF -- "$text" | wc -l) == 1 ]]; then
        landed=$((landed + 1))
      fi
    fi
  done
  ((landed == 3)) || failed "$name" "$landed of 3 copies landed in the journal once"

  # A password manager's copy (the text and its "secret" mark) is never stored. Copies come
  # in order, so once the plain copy after it is in, the marked one has been seen. Where the
  # compositor has no clipboard-manager protocol, no client can offer that pair unfocused.
  local secret="—"
  if [[ $source == "Wayland 剪贴板管理协议"* ]]; then
    local marked="拾页 $name secret $RANDOM" after="拾页 $name after the secret $RANDOM"
    "${run[@]}" "$build/wl_copy_marked" "$marked" >"$state/log/marked.log" 2>&1 &
    if wait_until 10 grep -qs ready "$state/log/marked.log"; then
      "${run[@]}" wl-copy "$after" >/dev/null 2>&1
      if wait_until 10 bash -c '"$@" | grep -qF -- "$0"' "$after" "${cli[@]}" call list_entries_filtered '{"limit":50}' &&
        ! "${cli[@]}" call list_entries_filtered '{"limit":50}' | grep -qF -- "$marked"; then
        secret="not stored"
      else
        failed "$name" "the password manager's copy was stored, or the copy after it was lost"
      fi
    else
      failed "$name" "wl_copy_marked did not take the clipboard: $(cat "$state/log/marked.log")"
    fi
  fi

  # A screenshot copied by a Wayland client (wl-copy --type image/png, nothing but the PNG on
  # offer) becomes an image entry, found by a word in it once its text is recognised (the hit
  # shows the text as read, where a word at the start of a line may come capitalised).
  local image="no" word="skybox$(tr -dc 'bdfhkpstxz' </dev/urandom | head -c 5)" shot="$home/screenshot.png"
  bash "$root/tests/helpers/make_screenshot.sh" "$shot" "$word" 1280x800 && chown "$user": "$shot"
  "${run[@]}" bash -c 'wl-copy --type image/png < "$0"' "$shot" >/dev/null 2>&1
  if ! wait_until 30 bash -c '"$@" | grep -qE "\"source\": ?\"image\""' _ "${cli[@]}" call list_entries_filtered '{"limit":50}'; then
    failed "$name" "the copied screenshot did not become an image entry"
  elif ! wait_until 240 bash -c '"$@" | grep -qiF -- "$0"' "$word" "${cli[@]}" call search "{\"query\":\"$word\",\"limit\":10}"; then
    failed "$name" "the screenshot's word \"$word\" did not find it"
  else
    image="an image entry, found by a word in it"
    # 33 MiB offered as a PNG: skipped with one log line giving its size, never stored.
    local huge="$home/huge.png"
    head -c $((33 * 1024 * 1024)) /dev/urandom >"$huge" && chown "$user": "$huge"
    "${run[@]}" bash -c 'wl-copy --type image/png < "$0"' "$huge" >/dev/null 2>&1
    if wait_until 30 grep -q '剪贴板图片过大' "$state/log/app.log"; then
      image+="; 33 MiB skipped ($(grep -c '剪贴板图片过大' "$state/log/app.log") log line)"
    else
      failed "$name" "the 33 MiB image was not reported as too large"
    fi
  fi

  # The shortcut of the desktop's own settings: `shiye --toggle`, shown then hidden.
  local visible=(bash -c '"$@" xdotool search --onlyvisible --name "^拾页\$" >/dev/null 2>&1' _ "${run[@]}")
  local toggle="no"
  "${run[@]}" "${app_env[@]}" "$build/shiye" --toggle >>"$state/log/toggle.log" 2>&1
  if wait_until 30 "${visible[@]}" && wait_until 30 grep -q '页面已就绪' "$state/log/app.log"; then
    "${run[@]}" "${app_env[@]}" "$build/shiye" --toggle >>"$state/log/toggle.log" 2>&1
    if wait_until 15 bash -c '! "$@"' _ "${visible[@]}"; then
      toggle="shows and hides"
    else
      failed "$name" "shiye --toggle did not hide the window"
    fi
  else
    failed "$name" "shiye --toggle did not show the window"
  fi

  # The cold show: once the window's process has been let go, `shiye --toggle` puts the stand-in
  # on screen at once with the keyboard; a word typed into it ends in the page's search field,
  # with its results. How soon it was on screen is the app's own figure.
  local cold="no"
  "${cli[@]}" call add_entry '{"content":"袋鼠的表亲 quokkamint"}' >/dev/null 2>&1
  local stand_in=(bash -c '"$@" xdotool search --onlyvisible --name "^拾页 — 正在打开\$" >/dev/null 2>&1' _ "${run[@]}")
  if ! wait_until 30 grep -q '窗口进程已结束' "$state/log/app.log"; then
    failed "$name" "the hidden window's process was not let go"
  else
    "${run[@]}" "${app_env[@]}" "$build/shiye" --toggle >>"$state/log/toggle.log" 2>&1
    if ! wait_until 10 "${stand_in[@]}"; then
      failed "$name" "no stand-in on a cold show"
    else
      local focused
      focused=$("${run[@]}" xdotool getactivewindow getwindowname 2>/dev/null)
      "${run[@]}" xdotool type --delay 20 quokkamint
      local field
      if field=$(node "$root/tests/e2e/lib/page_field.js" "$port" quokkamint 30); then
        cold="stand-in $(sed -n 's/.*替身窗口已显示（显示请求后 \([0-9]*\) ms）.*/\1/p' "$state/log/app.log" | tail -n1) ms after the request, focused: ${focused:-none}; typed word in the page's field"
      else
        failed "$name" "the word typed into the stand-in did not reach the page (focused: ${focused:-none}; field: $field)"
      fi
    fi
  fi

  # Idle time while nothing types: the source the app picks in this session.
  local probe first second
  probe=$("${run[@]}" "$build/idle_probe" 2>/dev/null)
  idle_source=$(sed -n 's/^source: //p' <<<"$probe")
  read -r first second < <(sed -n 's/^idle: //p' <<<"$probe")
  local idle="$idle_source"
  if [[ $idle_source == 无* ]]; then
    idle="none (counts as 0)"
  elif awk -v a="${first:-0}" -v b="${second:-0}" 'BEGIN { exit !(b > a && b >= 1) }'; then
    idle="$idle_source: ${first} s → ${second} s"
  else
    failed "$name" "idle time did not grow (${first:-?} → ${second:-?}) from $idle_source"
  fi

  # What the desktop portal said last, where the shortcut goes through it.
  local portal
  portal=$(sed -n 's/.*全局快捷键（桌面门户）: //p' "$state/log/app.log" | tail -n1)
  [[ -n $portal ]] && hotkey="桌面门户（GlobalShortcuts）：$portal"
  rows+=("| $name | $platform | $source: $landed of 3 copies, window hidden | $secret | $image | $hotkey; shiye --toggle $toggle | $cold | $idle | $tray |")
  bash "$here/compositor.sh" stop "$state" >/dev/null 2>&1
}

for name in "${compositors[@]}"; do
  scenario "$name"
done

echo "| compositor | platform | capture | password manager's copy | copied screenshot | shortcut | cold show | idle time | tray |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if ((failures > 0)); then
  note "$failures check(s) failed"
  exit 1
fi
