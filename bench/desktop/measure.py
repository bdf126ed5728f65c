#!/usr/bin/env python3
"""Memory and show-time figures of the desktop app under Xvfb.

Starts `shiye` normally (settings present, so no window) under a private Xvfb with openbox and
trayer, then reads, for the app's whole process tree (the tray process, the window process and
the web engine's processes), the summed RSS, PSS and USS (private pages):

  never shown       3 s after the tray icon is up
  shown             3 s after the first show's page is ready
  hidden            3 s after the window is hidden again
  released          once the window process has ended (the default delay, 3 minutes)

and the times the app logs with its own steady clock: the first show (hotkey until the page is
ready, until the stand-in window is on screen, and until it has drawn its header and field),
later shows (hotkey until the window is
exposed), and five cold shows after a release (hotkey until the stand-in is on screen, by the
app's log, and until it has the keyboard, polled from outside with xdotool, and until the new
page is ready); then the same figure for a bare web view started fresh
(shiye_bare_web_view beside the program, built by the release preset).
SHIYE_WINDOW_RELEASE_SECONDS in the environment shortens the wait for the release; with
--never-shown it stops after the first figure, with --first-show after the shown one. PSS divides shared pages among all processes that map them, so other
Qt or web engine processes on the machine lower it: the script names the ones it sees. With
--libraries it lists the tray process's PSS per mapped file, never shown. With --after-image it
also copies a 1920x1080 screenshot (xclip), waits until its text is read, and gives the tray's
figures a minute later.

    python3 bench/desktop/measure.py [--gl] [--libraries] [--never-shown | --first-show | --after-image] [path/to/shiye]
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
FLAGS = {a for a in sys.argv[1:] if a.startswith("--")}
SHIYE = os.path.abspath(ARGS[0] if ARGS else "build/release/shiye")
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DISPLAY = ":93"
VARIANTS = {
    # The app renders in software unless Qt's own variables say otherwise;
    # set but empty, they leave Qt its defaults (GL through GLX).
    "software rendering (the app's default)": {},
}
if "--gl" in FLAGS:
    VARIANTS["GL integration (Qt's default)"] = {"QT_QUICK_BACKEND": "", "QT_XCB_GL_INTEGRATION": ""}
RELEASE_WAIT_S = 300


def tree(pid):
    out = [pid]
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                text=True).stdout.split():
        out.extend(tree(int(child)))
    return out


def memory(pid):
    """Summed RSS, PSS and USS of a process tree, in MiB, and its process count."""
    rss = pss = uss = 0
    procs = tree(pid)
    for p in procs:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    kib = int(rest.split()[0]) if rest.strip() and rest.split()[0].isdigit() else 0
                    if key == "Rss":
                        rss += kib
                    elif key == "Pss":
                        pss += kib
                    elif key in ("Private_Clean", "Private_Dirty"):
                        uss += kib
        except OSError:
            pass
    return {"rss": round(rss / 1024, 1), "pss": round(pss / 1024, 1), "uss": round(uss / 1024, 1),
            "processes": len(procs)}


def pss_by_file(pid, top=40):
    """PSS per mapped file (anonymous memory as one row), largest first, in MiB."""
    sizes = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = head[5] if len(head) > 5 else "[anonymous]"
                name = os.path.basename(name) if name.startswith("/") else name
            elif head and head[0] == "Pss:":
                sizes[name] = sizes.get(name, 0) + int(head[1])
    rows = sorted(sizes.items(), key=lambda kv: -kv[1])
    return [(n, round(k / 1024, 2)) for n, k in rows[:top]], round(sum(sizes.values()) / 1024, 1)


def wait_for(predicate, timeout=30.0, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


X_ENV = dict(os.environ, DISPLAY=DISPLAY)


def visible_window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^拾页$"],
                       capture_output=True, text=True, env=X_ENV)
    return r.returncode == 0 and r.stdout.strip() != ""


def hotkey():
    subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=X_ENV)


def logged_ms(text, pattern):
    return [int(m) for m in re.findall(pattern, text)]


READY = r"窗口进程的页面已就绪（显示请求后 (\d+) ms）"
STAND_IN = r"替身窗口已显示（显示请求后 (\d+) ms）"
FILLED = r"替身窗口已画出标题与搜索框（显示请求后 (\d+) ms）"
STAND_IN_TITLE = "拾页 — 正在打开"
COLD_SHOWS = 5
EXPOSED = r"窗口已显示（显示请求后 (\d+) ms）"


def after_image(pid, env, home):
    """The tray's memory a minute after a copied 1920x1080 screenshot was filed and read."""
    shot = os.path.join(home, "shot.png")
    subprocess.run(["bash", os.path.join(REPO, "tests/helpers/make_screenshot.sh"), shot,
                    "quokkameasure", "1920x1080"], check=True)
    with open(shot, "rb") as f:
        xclip = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png"],
                                 stdin=f, env=env)
    cli = os.path.join(os.path.dirname(SHIYE), "shiye-cli")

    def read():
        out = subprocess.run([cli, "call", "get_image", '{"id":1}'], env=env,
                             capture_output=True, text=True)
        return out.returncode == 0 and json.loads(out.stdout).get("ocrStatus") == "read"

    assert wait_for(read, timeout=120, step=0.5), "the screenshot was not read"
    time.sleep(60)
    figures = memory(pid)
    if "--libraries" in FLAGS:
        figures["tray_pss_by_file"], _ = pss_by_file(pid)
    xclip.kill()
    return figures


def measure(variant_env):
    home = tempfile.mkdtemp(prefix="shiye-measure-")
    config = os.path.join(home, ".config")
    data = os.path.join(config, "com.shiye.desktop")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"theme": "dark"}, f)
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    log_path = os.path.join(home, "shiye.log")
    env = dict(X_ENV, HOME=home, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
               QTWEBENGINE_DISABLE_SANDBOX="1", **variant_env)
    log = open(log_path, "w")
    started = time.monotonic()
    app = subprocess.Popen([SHIYE], env=env, stdout=log, stderr=subprocess.STDOUT)
    text = lambda: open(log_path).read()
    assert wait_for(lambda: "托盘已就绪" in text()), text()
    result = {"spawn_to_tray_ms": round((time.monotonic() - started) * 1000),
              "run_to_tray_ms": int(re.search(r"托盘已就绪 \((\d+) ms\)", text()).group(1))}
    time.sleep(3)
    result["never_shown"] = memory(app.pid)
    if "--libraries" in FLAGS:
        result["tray_pss_by_file"], result["tray_pss_total"] = pss_by_file(app.pid)
    if "--after-image" in FLAGS:
        result["after_image_idle_60s"] = after_image(app.pid, env, home)
    if FLAGS & {"--never-shown", "--after-image"}:
        stop(app, home)
        return result

    hotkey()
    assert wait_for(lambda: len(logged_ms(text(), READY)) >= 1), text()
    result["first_show_ms"] = logged_ms(text(), READY)[0]
    result["first_show_stand_in_ms"] = (logged_ms(text(), STAND_IN) or [None])[0]
    result["first_show_stand_in_filled_ms"] = (logged_ms(text(), FILLED) or [None])[0]
    time.sleep(3)
    result["shown"] = memory(app.pid)
    if "--first-show" in FLAGS:
        stop(app, home)
        return result

    # The first show's own exposes (beneath the stand-in, then presented) are not later shows.
    exposes_before = len(logged_ms(text(), EXPOSED))
    for _ in range(5):
        hotkey()  # hide
        assert wait_for(lambda: not visible_window())
        time.sleep(0.3)
        shows = len(logged_ms(text(), EXPOSED))
        hotkey()  # show
        assert wait_for(lambda: len(logged_ms(text(), EXPOSED)) > shows), text()
    result["later_show_ms"] = logged_ms(text(), EXPOSED)[exposes_before:]
    hotkey()
    assert wait_for(lambda: not visible_window())
    hidden_at = time.monotonic()
    time.sleep(3)
    result["hidden"] = memory(app.pid)
    assert wait_for(lambda: "窗口进程已结束" in text(), timeout=RELEASE_WAIT_S), text()
    result["released_after_s"] = round(time.monotonic() - hidden_at)
    time.sleep(3)
    result["released"] = memory(app.pid)
    if "--libraries" in FLAGS:
        result["released_tray_pss_by_file"], _ = pss_by_file(app.pid, top=15)

    cold = [cold_show(text, n) for n in range(COLD_SHOWS)]
    result["cold_show"] = cold
    for key in ("stand_in_ms", "stand_in_focused_ms", "page_ready_ms"):
        result[f"cold_show_median_{key}"] = statistics.median(c[key] for c in cold)
    time.sleep(3)
    result["released_after_cold_shows"] = memory(app.pid)

    stop(app, home)
    return result


def active_window_name():
    r = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True,
                       text=True, env=X_ENV)
    return r.stdout.strip()


def cold_show(text, n):
    """A show after the window's process was let go: the hotkey until the stand-in is on screen
    (the app's log) and has the keyboard (polled from outside, an upper bound), and until the
    new page is ready. Then hidden until the process is let go again."""
    stand_ins = len(logged_ms(text(), STAND_IN))
    readies = len(logged_ms(text(), READY))
    releases = text().count("窗口进程已结束")
    pressed = time.monotonic()
    hotkey()
    assert wait_for(lambda: active_window_name() == STAND_IN_TITLE, step=0.001), text()
    focused_ms = round((time.monotonic() - pressed) * 1000, 1)
    assert wait_for(lambda: len(logged_ms(text(), READY)) > readies), text()
    assert wait_for(lambda: len(logged_ms(text(), STAND_IN)) > stand_ins), text()
    shown = {"stand_in_ms": logged_ms(text(), STAND_IN)[stand_ins],
             "stand_in_focused_ms": focused_ms,
             "page_ready_ms": logged_ms(text(), READY)[readies]}
    assert wait_for(visible_window), text()
    time.sleep(1)
    hotkey()  # hide
    assert wait_for(lambda: not visible_window())
    assert wait_for(lambda: text().count("窗口进程已结束") > releases, timeout=RELEASE_WAIT_S), text()
    time.sleep(1)
    return shown


def bare_web_view(runs=5):
    """A bare QWebEngineView started fresh, until its page's load event (ms from its start)."""
    program = os.path.join(os.path.dirname(SHIYE), "shiye_bare_web_view")
    if not os.path.exists(program):
        return None
    figures = []
    for _ in range(runs):
        r = subprocess.run([program], capture_output=True, text=True, timeout=60,
                           env=dict(X_ENV, QTWEBENGINE_DISABLE_SANDBOX="1"))
        match = re.search(r"loaded (\d+)", r.stdout)
        if match:
            figures.append(int(match.group(1)))
        time.sleep(1)
    return figures


def stop(app, home):
    app.send_signal(signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(home, ignore_errors=True)


def others():
    """Other Qt web engine or browser processes on the machine, which share pages with ours."""
    r = subprocess.run(["pgrep", "-a", "-f", "QtWebEngineProcess|chrome|chromium|shiye"],
                       capture_output=True, text=True)
    return [line for line in r.stdout.splitlines() if "measure.py" not in line]


def main():
    print("other processes:", others() or "none", "| load:", os.getloadavg(), flush=True)
    helpers = [subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1280x800x24", "-nolisten",
                                 "tcp"], stderr=subprocess.DEVNULL)]
    time.sleep(1)
    helpers.append(subprocess.Popen(["openbox"], env=X_ENV, stderr=subprocess.DEVNULL))
    helpers.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right"], env=X_ENV,
                                    stderr=subprocess.DEVNULL))
    time.sleep(1)
    try:
        for name, variant in VARIANTS.items():
            print(name, json.dumps(measure(variant), ensure_ascii=False), flush=True)
        if not FLAGS & {"--never-shown", "--first-show", "--after-image"}:
            print("bare web view, start to load event (ms):", bare_web_view(), flush=True)
    finally:
        for h in reversed(helpers):
            h.kill()


if __name__ == "__main__":
    main()
