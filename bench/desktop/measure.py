#!/usr/bin/env python3
"""Memory and start-up figures of the desktop app under Xvfb.

For each rendering option: start `shiye` normally (settings present, so no
window), read the time to the tray icon from its log, sum the proportional
set size (PSS) of the app and its web engine processes with the window never
shown, shown and hidden again, and time the first show (hotkey until the page
reports ready) and later shows (hotkey until the window is mapped).

    python3 bench/desktop/measure.py [path/to/shiye]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SHIYE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/shiye")
DISPLAY = ":93"
VARIANTS = {
    # The app renders in software unless Qt's own variables say otherwise;
    # set but empty, they leave Qt its defaults (GL through GLX).
    "software rendering (the app's default)": {},
    "GL integration (Qt's default)": {"QT_QUICK_BACKEND": "", "QT_XCB_GL_INTEGRATION": ""},
}


def pss_kib(pid):
    """PSS of a process and all its descendants, in KiB."""
    total = 0
    for p in [pid] + descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def descendants(pid):
    out = []
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True,
                                text=True).stdout.split():
        out.append(int(child))
        out.extend(descendants(int(child)))
    return out


def wait_for(predicate, timeout=30.0, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def visible_window():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^拾页$"],
                       capture_output=True, text=True, env=X_ENV)
    return r.returncode == 0 and r.stdout.strip() != ""


X_ENV = dict(os.environ, DISPLAY=DISPLAY)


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
    spawn_to_tray_ms = (time.monotonic() - started) * 1000
    in_process_ms = int(re.search(r"托盘已就绪 \((\d+) ms\)", text()).group(1))
    time.sleep(3)
    never_shown = pss_kib(app.pid)

    t0 = time.monotonic()
    subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=X_ENV)
    assert wait_for(lambda: "页面已就绪" in text()), text()
    first_show_ms = (time.monotonic() - t0) * 1000
    time.sleep(3)
    shown = pss_kib(app.pid)
    processes = 1 + len(descendants(app.pid))

    later = []
    for _ in range(5):
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=X_ENV)  # hide
        assert wait_for(lambda: not visible_window())
        time.sleep(0.3)
        t0 = time.monotonic()
        subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=X_ENV)  # show
        assert wait_for(visible_window)
        later.append((time.monotonic() - t0) * 1000)
    subprocess.run(["xdotool", "key", "ctrl+alt+space"], env=X_ENV)
    assert wait_for(lambda: not visible_window())
    time.sleep(3)
    hidden = pss_kib(app.pid)

    app.send_signal(signal.SIGTERM)
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        app.kill()
    shutil.rmtree(home, ignore_errors=True)
    return {
        "spawn_to_tray_ms": round(spawn_to_tray_ms),
        "run_to_tray_ms": in_process_ms,
        "pss_never_shown_mib": round(never_shown / 1024, 1),
        "pss_shown_mib": round(shown / 1024, 1),
        "pss_hidden_mib": round(hidden / 1024, 1),
        "processes_shown": processes,
        "first_show_ms": round(first_show_ms),
        "later_show_ms_median": round(sorted(later)[len(later) // 2], 1),
    }


def main():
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
    finally:
        for h in reversed(helpers):
            h.kill()


if __name__ == "__main__":
    main()
