#!/usr/bin/env python3
"""Black-box tests of shiye-cli: exit codes, stdout and stderr as scripts rely on them."""

import http.server
import json
import os
import threading
import stat
import subprocess
import sys
import tempfile
import time
import traceback

CLI = os.path.abspath(sys.argv[1])


class Home:
    """A throw-away HOME with its own XDG config folder."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="shiye-cli-")
        self.home = self.tmp.name
        self.config = os.path.join(self.home, "cfg")
        self.data = os.path.join(self.config, "com.shiye.desktop")
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)

    def env(self, **extra):
        env = {
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "TZ": "Asia/Shanghai",
        }
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def run(self, *args, stdin=None, **extra):
        return subprocess.run([CLI, *args], env=self.env(**extra), capture_output=True, timeout=60,
                              input=stdin)

    def call(self, command, args=None, **extra):
        argv = ["call", command] + ([json.dumps(args, ensure_ascii=False)] if args is not None else [])
        return self.run(*argv, **extra)


def last_stderr_line(proc):
    lines = proc.stderr.decode("utf-8").splitlines()
    return lines[-1] if lines else ""


def ok_json(proc):
    assert proc.returncode == 0, (proc.returncode, proc.stderr.decode())
    out = proc.stdout.decode("utf-8")
    assert out.endswith("\n") and out.count("\n") == 1, repr(out)
    return out[:-1]


def test_first_run_creates_private_data_dir_and_prints_compact_json():
    h = Home()
    out = ok_json(h.call("get_settings"))
    assert out.startswith('{"apiKey":"","baseUrl":"https://'), out
    assert ", " not in out and '": ' not in out
    keys = list(json.loads(out, object_pairs_hook=lambda pairs: [k for k, _ in pairs]))
    assert keys[0] == "apiKey" and keys[15] == "dedupScope" and len(keys) == 26, keys
    assert keys[16:] == [
        "windowReleaseMinutes",
        "syncFolder",
        "deviceName",
        "reportDevice",
        "capturePaused",
        "secretDetectorsOff",
        "secretPatterns",
        "imageBudgetMiB",
        "imageMaxAgeDays",
        "entryMaxAgeDays",
    ], keys
    assert stat.S_IMODE(os.stat(h.data).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(os.path.join(h.data, "settings.json")).st_mode) == 0o600
    assert os.path.exists(os.path.join(h.data, "shiye.db"))


def test_skipped_secrets_is_reachable_and_zero_without_capture():
    h = Home()
    out = ok_json(h.call("skipped_secrets"))
    assert out == '{"private-key":0,"jwt":0,"token":0,"card":0,"custom":0}', out


def test_config_home_defaults_to_dot_config():
    h = Home()
    ok_json(h.call("count_today_entries", XDG_CONFIG_HOME=None))
    assert os.path.isdir(os.path.join(h.home, ".config", "com.shiye.desktop"))


def test_usage_errors_exit_2():
    h = Home()
    for argv in ([], ["call"], ["call", "search", "[]"], ["call", "search", "not json"],
                 ["call", "search", '"text"'], ["frobnicate"], ["call", "a", "{}", "extra"]):
        proc = h.run(*argv)
        assert proc.returncode == 2, (argv, proc.returncode)
        assert proc.stdout == b""


def test_failures_exit_1_with_error_as_last_stderr_line():
    h = Home()
    cases = [
        (["call", "no_such_command"], "未知命令: no_such_command"),
        (["call", "add_entry", '{"content":"  "}'], "内容为空"),
        (["call", "get_entry", '{"id":123}'], "条目不存在"),
        (["call", "update_entry", '{"id":1,"category":"","tags":""}'],
         "invalid args `title` for command `update_entry`: command update_entry missing required key title"),
        (["call", "copy_text", '{"text":"x"}'], None),
        (["call", "open_url", '{"url":"file:///etc/passwd"}'], "仅支持 http/https 链接"),
        (["call", "save_settings", '{"settings":{"hotkey":"Ctrl+Nope"}}'], None),
        (["call", "get_summary", '{"date":"2025-01-01"}'], "该日期还没有汇总"),
    ]
    for argv, expected in cases:
        proc = h.run(*argv)
        assert proc.returncode == 1, (argv, proc.returncode, proc.stdout)
        assert proc.stdout == b"", argv
        if expected is not None:
            assert last_stderr_line(proc) == expected, (argv, last_stderr_line(proc))
    proc = h.run("call", "save_settings", '{"settings":{"hotkey":"Ctrl+Nope"}}')
    assert last_stderr_line(proc).startswith("快捷键解析失败: "), last_stderr_line(proc)


def test_pause_until_resumed_is_written_and_timed_pause_is_refused():
    # The tool reads no clipboard: a timed pause would end with it.
    h = Home()
    proc = h.call("pause_capture", {"minutes": 15})
    assert proc.returncode == 1
    assert last_stderr_line(proc) == "定时暂停只能在运行中的拾页里设置；这里可用 untilResume: true"
    assert ok_json(h.call("pause_capture", {"untilResume": True})) == \
        '{"paused":true,"until":null,"untilResume":true}'
    assert ok_json(h.call("capture_status")) == '{"paused":true,"until":null,"untilResume":true}'
    with open(os.path.join(h.data, "settings.json"), encoding="utf-8") as f:
        assert json.load(f)["capturePaused"] is True
    assert json.loads(ok_json(h.call("resume_capture")))["paused"] is False
    assert json.loads(ok_json(h.call("capture_status")))["paused"] is False


def test_entries_round_trip_with_unicode_and_duplicates():
    h = Home()
    text = "拾页 🙂 café\u200b"
    row = json.loads(ok_json(h.call("add_entry", {"content": "  " + text + "\n"})))
    assert row["rawContent"] == text and row["source"] == "manual"
    assert "🙂".encode() in h.call("get_entry", {"id": row["id"]}).stdout  # not \u-escaped
    dup = h.call("add_entry", {"content": text})
    assert dup.returncode == 1 and last_stderr_line(dup) == "重复内容，今天已记录过"
    hits = json.loads(ok_json(h.run("search", "café")))
    assert [x["docId"] for x in hits] == [str(row["id"])]
    added = json.loads(ok_json(h.run("add", "second note")))
    assert added["rawContent"] == "second note" and added["id"] > row["id"], added
    assert ok_json(h.call("count_today_entries")) == "2"


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "fixtures",
                        "images")


def test_add_image_is_found_by_its_words_when_the_call_returns():
    h = Home()
    path = os.path.join(FIXTURES, "latin_16.png")
    row = json.loads(ok_json(h.call("add_image", {"path": path})))
    assert row["source"] == "image" and "Friday" in row["rawContent"], row
    image = row["image"]
    assert image["ocrStatus"] == "read" and image["removed"] is False, image
    assert stat.S_IMODE(os.stat(image["path"]).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(os.path.dirname(image["path"])).st_mode) == 0o700
    hits = json.loads(ok_json(h.run("search", "Friday")))
    assert [x["docId"] for x in hits] == [str(row["id"])], hits
    assert json.loads(ok_json(h.call("get_image", {"id": row["id"]}))) == image
    not_image = h.call("add_image", {"path": os.path.abspath(__file__)})
    assert not_image.returncode == 1 and last_stderr_line(not_image) == "不是图片：无法读取图片格式"
    secret = h.call("add_image", {"path": os.path.join(FIXTURES, "token_16.png")})
    assert secret.returncode == 1 and last_stderr_line(secret) == "图片中的文字疑似密钥，未记录"
    assert "ghp_" not in secret.stderr.decode()
    assert ok_json(h.call("count_today_entries")) == "1"
    assert len(os.listdir(os.path.dirname(image["path"]))) == 2  # the one image and its thumbnail


def test_args_from_stdin_carry_texts_longer_than_an_argument_may_be():
    h = Home()
    cap = 1024 * 1024
    too_long = "内容过长（超过 1 MiB）"
    cases = [
        # (name, note, expected error or None when stored)
        ("200 KB, past the argument limit", "拾" * (200 * 1024 // 3), None),
        ("one byte under the cap", "页" * ((cap - 1) // 3) + "x" * ((cap - 1) % 3), None),
        ("at the cap, blanks around", "\n " + "记" * (cap // 3) + "x" * (cap % 3) + " \t", None),
        ("one byte over the cap", "录" * ((cap + 1) // 3) + "x" * ((cap + 1) % 3), too_long),
        ("3 MB", "x" * (3 * 1000 * 1000), too_long),
    ]
    for name, note, error in cases:
        args = json.dumps({"content": note}, ensure_ascii=False).encode("utf-8")
        proc = h.run("call", "add_entry", "-", stdin=args)
        if error is None:
            row = json.loads(ok_json(proc))
            assert row["rawContent"] == note.strip(), name
            read = json.loads(ok_json(h.call("get_entry", {"id": row["id"]})))
            assert read["rawContent"] == note.strip(), name
        else:
            assert proc.returncode == 1 and proc.stdout == b"", (name, proc.returncode)
            assert last_stderr_line(proc) == error, (name, last_stderr_line(proc))


def test_args_from_stdin_are_checked_like_the_argument():
    h = Home()
    for stdin in (b"", b"not json", b"[1,2]", b'"text"', b'{"content":"a"} {"content":"b"}',
                  b'{"content":"\xff"}'):
        proc = h.run("call", "add_entry", "-", stdin=stdin)
        assert proc.returncode == 2, (stdin, proc.returncode)
        assert proc.stdout == b"", stdin
        assert b"usage: shiye-cli call COMMAND [ARGS_JSON | -]" in proc.stderr, proc.stderr
    assert ok_json(h.call("count_today_entries")) == "0"
    # "-" alone is the request to read; any other text is the JSON itself.
    proc = h.run("call", "search", "-", stdin=b'{"query":"x","limit":1}')
    assert ok_json(proc) == "[]"


def test_settings_save_applies_launch_at_login_and_keeps_the_key_out_of_logs():
    h = Home()
    settings = json.loads(ok_json(h.call("get_settings")))
    settings.update(apiKey="sk-very-secret-key", autostart=True, theme="dark")
    proc = h.call("save_settings", {"settings": settings}, SPDLOG_LEVEL="trace")
    assert ok_json(proc) == "null"
    assert b"sk-very-secret-key" not in proc.stderr
    entry = os.path.join(h.config, "autostart", "com.shiye.desktop.desktop")
    with open(entry, encoding="utf-8") as f:
        content = f.read()
    assert "[Desktop Entry]" in content and "Exec=" in content
    assert json.loads(ok_json(h.call("get_settings")))["theme"] == "dark"
    settings["autostart"] = False
    ok_json(h.call("save_settings", {"settings": settings}))
    assert not os.path.exists(entry)
    bad = h.call("save_settings", {"settings": {"apiKey": 5}})
    assert bad.returncode == 1 and last_stderr_line(bad).startswith(
        "invalid args `settings` for command `save_settings`: ")


def test_corrupt_settings_file_is_replaced_by_defaults_with_a_warning():
    h = Home()
    ok_json(h.call("get_settings"))
    path = os.path.join(h.data, "settings.json")
    with open(path, "w") as f:
        f.write('{"theme": "dark", "theme": "light"}')
    proc = h.call("get_settings")
    assert json.loads(ok_json(proc))["theme"] == "light"
    assert "settings 解析失败: " in proc.stderr.decode("utf-8")
    with open(path, encoding="utf-8") as f:
        assert f.read().startswith('{\n  "apiKey": ""')


def test_open_url_hands_the_url_to_xdg_open_as_one_argument():
    h = Home()
    record = os.path.join(h.home, "opened.txt")
    script = os.path.join(h.bin, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s"\n' % record)
    os.chmod(script, 0o755)
    url = "https://example.com/a b;$(touch pwned)&x=1"
    assert ok_json(h.call("open_url", {"url": url})) == "null"
    for _ in range(100):
        if os.path.exists(record) and os.path.getsize(record) > 0:
            break
        time.sleep(0.05)
    with open(record) as f:
        assert f.read().splitlines() == ["1", url]
    assert not os.path.exists(os.path.join(h.home, "pwned"))


def test_window_state_and_reminders_through_the_cli():
    h = Home()
    assert ok_json(h.call("save_window_state", {"state": {"x": -1200, "y": 40}})) == "null"
    assert ok_json(h.call("get_window_state")) == (
        '{"compactWidth":null,"compactHeight":null,"fullWidth":null,"fullHeight":null,'
        '"x":-1200,"y":40}')
    with open(os.path.join(h.data, "window-state.json")) as f:
        assert f.read().endswith("}")
    rem = json.loads(ok_json(h.call("add_reminder", {
        "title": "喝水", "kind": "daily", "timeOfDay": "09:00"})))
    assert rem["enabled"] is True and rem["nextFireAt"].endswith(" 09:00:00")
    listed = json.loads(ok_json(h.call("list_reminders")))
    assert [r["id"] for r in listed] == [rem["id"]]


class FakeCompletions(http.server.BaseHTTPRequestHandler):
    """Answers every POST with the next scripted assistant message."""

    replies = []
    seen = []

    def do_POST(self):  # noqa: N802 - the handler API names it so
        body = self.rfile.read(int(self.headers["Content-Length"]))
        FakeCompletions.seen.append((self.path, self.headers["Authorization"], json.loads(body)))
        content = FakeCompletions.replies.pop(0)
        data = json.dumps({"choices": [{"message": {"content": content}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def test_ai_commands_against_a_configured_endpoint():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeCompletions)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        h = Home()
        settings = json.loads(ok_json(h.call("get_settings")))
        settings.update(apiKey="sk-cli-secret", baseUrl="http://127.0.0.1:%d/v1/" % server.server_port,
                        model="local-model")
        ok_json(h.call("save_settings", {"settings": settings}))
        FakeCompletions.replies = ['{"terms":["所有权","ownership"]}', "答：见资料 1"]
        terms = h.call("ai_search_terms", {"query": "rust 借用"}, SPDLOG_LEVEL="trace")
        assert ok_json(terms) == '["所有权","ownership"]'
        assert b"sk-cli-secret" not in terms.stderr
        hit = {"docType": "entry", "docId": "1", "title": "t", "content": "c", "category": "",
               "tags": "", "source": "manual", "createdAt": "2025-03-07 09:00:00", "rank": 0}
        assert ok_json(h.call("ai_answer", {"query": "q", "hits": [hit]})) == '"答：见资料 1"'
        path, auth, body = FakeCompletions.seen[0]
        assert path == "/v1/chat/completions" and auth == "Bearer sk-cli-secret"
        assert body["model"] == "local-model" and body["messages"][1]["content"] == "rust 借用"
        log = h.call("list_ai_requests", {"limit": 10})
        listed = json.loads(ok_json(log))
        assert [(r["purpose"], r["entryIds"], r["status"]) for r in listed["rows"]] == [
            ("answer", [1], "ok"), ("search-terms", [], "ok")], listed
        assert {r["host"] for r in listed["rows"]} == {"127.0.0.1:%d" % server.server_port}
        assert listed["days"][0]["requests"] == 2 and listed["total"] == 2
        assert b"sk-cli-secret" not in log.stdout
    finally:
        server.shutdown()


def test_rerun_summary_without_and_with_an_api_key():
    h = Home()
    reports = os.path.join(h.home, "reports")
    settings = json.loads(ok_json(h.call("get_settings")))
    settings.update(markdownDir=reports)
    ok_json(h.call("save_settings", {"settings": settings}))
    entry = json.loads(ok_json(h.call("add_entry", {"content": "今天的第一条"})))
    today = entry["createdAt"][:10]

    proc = h.call("rerun_summary", {"date": today})
    row = json.loads(ok_json(proc))
    assert row["date"] == today and row["markdownPath"] == os.path.join(reports, today + ".md")
    assert row["content"] == "# %s 汇总\n\n> 未配置 API Key，以下为原始条目列表。\n\n## 今天的第一条\n\n今天的第一条\n" % today, row["content"]
    events = [line for line in proc.stderr.decode("utf-8").splitlines() if line.startswith("event: ")]
    assert events[0] == 'event: summary-started "%s"' % today, events
    assert events[1].startswith('event: app-alert {"heading":"每日汇总完成"'), events
    assert events[2].startswith('event: summary-done {"date":"%s"' % today), events
    with open(row["markdownPath"], encoding="utf-8") as f:
        assert f.read() == row["content"]

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakeCompletions)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        settings.update(apiKey="sk-report", baseUrl="http://127.0.0.1:%d/v1" % server.server_port)
        ok_json(h.call("save_settings", {"settings": settings}))
        FakeCompletions.replies = ['{"items":[]}', '{"1":"第一条的摘要"}', "# 报告正文"]
        FakeCompletions.seen = []
        row = json.loads(ok_json(h.call("rerun_summary", {"date": today})))
        assert row["content"] == "# 报告正文"
        assert "摘要：第一条的摘要" in FakeCompletions.seen[2][2]["messages"][1]["content"]
        week = h.call("rerun_summary", {"date": "2025-W10"})
        assert json.loads(ok_json(week))["content"] == "# 2025-W10 周汇总\n\n（本周没有记录）\n"
        bad = h.call("rerun_summary", {"date": "../escape"})
        assert bad.returncode == 1 and "summary-failed" in bad.stderr.decode("utf-8")
        assert not os.path.exists(os.path.join(h.home, "escape.md"))
    finally:
        server.shutdown()


def test_deleted_texts_are_gone_from_the_files_when_the_call_returns():
    # A second program holds the journal open meanwhile, as a running app would.
    import sqlite3

    h = Home()
    kept = [json.loads(ok_json(h.call("add_entry", {"content": "kept note %d 会议记录" % i})))["id"]
            for i in range(5)]
    gone = [json.loads(ok_json(h.call("add_entry", {"content": "Zq7MARKERxQ9pw! 麒麟鲲鹏 %d" % i})))["id"]
            for i in range(3)]
    journal = os.path.join(h.data, "shiye.db")
    other = sqlite3.connect(journal)
    try:
        assert other.execute("SELECT count(*) FROM entries").fetchall() == [(8,)]
        assert json.loads(ok_json(h.call("delete_entries", {"ids": gone}))) == {"deleted": 3}
        for name in ("shiye.db", "shiye.db-wal"):
            path = os.path.join(h.data, name)
            data = open(path, "rb").read() if os.path.exists(path) else b""
            for trace in (b"Zq7MARKER", b"zq7", "麒".encode(), "鹏".encode()):
                assert trace not in data, (name, trace)
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, name
        assert other.execute("SELECT count(*) FROM entries").fetchall() == [(5,)]
        assert len(json.loads(ok_json(h.call("search", {"query": "kept note"})))) == len(kept)
    finally:
        other.close()


def main():
    tests = [(name, fn) for name, fn in sorted(globals().items()) if name.startswith("test_")]
    passed = failed = 0
    for name, fn in tests:
        try:
            fn()
            passed += 1
            print("ok   " + name)
        except Exception:  # noqa: BLE001 - report every failure and go on
            failed += 1
            print("FAIL " + name)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
