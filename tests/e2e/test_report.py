"""What a run tells its operator: the closing line of every run, where it
shows, the journal's priorities, and the status file for monitoring."""

import os
import pty
import re
import subprocess
import threading
import time

import pytest
from prometheus_client.parser import text_string_to_metric_families

from conftest import (make_config, make_outbox, parcelo_bin, parcelo_env, run_parcelo,
                      write_config)

FILES = {"a.pdf": b"a" * 1000, "b.pdf": b"b" * 2000, "c.pdf": b"c" * 3000}
STAMP = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\]"


def config(port, files=None, mail=None, **sections):
    return make_config(
        port, mail={"copy": ["c@example.com"], "body": "see\n", **(mail or {})},
        files={"source_regex": r"\.pdf$", "delete_source_files": True, **(files or {})},
        **sections)


def report_outbox(tmp_path):
    """The three pdf files of FILES and a file the filter leaves out."""
    return make_outbox(tmp_path, {**FILES, "notes.txt": b"not a pdf"})


@pytest.fixture
def outbox(tmp_path):
    return report_outbox(tmp_path)


def info_lines(text):
    return [line.split("[info] ", 1)[1] for line in text.splitlines()
            if "[info] " in line]


def summary(port, tail):
    return (rf"Sent 3 files \(5\.9 KiB\) in 1 mail to 2 recipients through "
            rf"localhost:{port} \(no TLS, PLAIN\) in \d+\.\d\d s; {tail}")


@pytest.mark.parametrize("files, tail, left", [
    ({}, "deleted", []),
    ({"delete_source_files": False, "move_source_files": True,
      "destination": "archive/{year}"},
     r'moved to "archive/\d{4}"', []),
    ({"delete_source_files": False, "rename_source_files": True,
      "rename": "{orig_filename}.sent"}, "renamed", ["a.sent", "b.sent", "c.sent"]),
])
def test_the_closing_line_says_what_the_run_did(tmp_path, outbox, smtp_server,
                                                files, tail, left):
    server = smtp_server("plain", exclude=["LOGIN"])
    write_config(tmp_path / "config.json", config(server.port, files))
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert len(server.handler.messages) == 1
    log = (tmp_path / "run.log").read_text()
    lines = info_lines(log)
    assert len(lines) == 1, log
    assert re.fullmatch(summary(server.port, tail), lines[0]), lines
    # cron mails whatever a job prints: a plain standard output stays silent.
    assert r.stdout == ""
    assert sorted(p.name for p in outbox.iterdir()) == sorted(left + ["notes.txt"])


def test_the_closing_line_counts_the_mails_of_a_split(tmp_path, outbox, smtp_server):
    server = smtp_server("plain", exclude=["LOGIN"])
    for name in FILES:
        (outbox / name).write_bytes(b"s" * 3000)  # one alone fits, two do not
    write_config(tmp_path / "config.json",
                 config(server.port, mail={"max_size": 6000, "split": True}))
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert len(server.handler.messages) == 3
    lines = info_lines((tmp_path / "run.log").read_text())
    assert len(lines) == 1
    assert re.fullmatch(
        rf"Sent 3 files \(8\.8 KiB\) in 3 mails to 2 recipients through "
        rf"localhost:{server.port} \(no TLS, PLAIN\) in \d+\.\d\d s; deleted",
        lines[0]), lines


def test_the_closing_line_when_nothing_matches(tmp_path, smtp_server):
    server = smtp_server("plain")
    make_outbox(tmp_path, {"x.txt": b"x", "y.doc": b"x"})
    write_config(tmp_path / "config.json", config(server.port))
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert info_lines((tmp_path / "run.log").read_text()) == [
        r'No file in "outbox" matches "\.pdf$" (2 entries listed); nothing to send']
    assert server.handler.messages == []


def test_the_closing_line_when_every_match_is_left_for_later(tmp_path, outbox,
                                                             smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json",
                 config(server.port, {"min_age_seconds": 3600}))
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert info_lines((tmp_path / "run.log").read_text()) == [
        '3 files in "outbox" match "\\.pdf$", all left for a later run (3 modified '
        "less than 3600 s ago); nothing to send"]
    assert server.handler.messages == []


def test_a_failed_run_keeps_its_error_line_before_the_closing_line(tmp_path, outbox,
                                                                  smtp_server):
    server = smtp_server("plain")
    server.handler.refuse_data = True
    write_config(tmp_path / "config.json", config(server.port))
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 1
    log = (tmp_path / "run.log").read_text().splitlines()
    assert "[error] Failed to send mail: " in log[-2], log
    assert log[-1].endswith('[info] Sent nothing; 3 matching files stay in "outbox"')
    assert "[error] Failed to send mail: " in r.stdout
    assert "[info]" not in r.stdout


def run_to(stdout_fd, args, cwd, env_extra=None):
    p = subprocess.Popen([parcelo_bin(), *args], cwd=cwd, stdout=stdout_fd,
                         stderr=subprocess.PIPE, env=parcelo_env(env_extra))
    return p


def read_all(fd, out):
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # a terminal whose other side closed
            return
        if not chunk:
            return
        out.append(chunk)


def run_on_pipe(args, cwd, journal_stream=None):
    """Runs with standard output on a pipe; with journal_stream True the
    environment names that pipe as the journal's stream, with a text it
    names whatever that says."""
    r, w = os.pipe()
    st = os.fstat(w)
    extra = {}
    if journal_stream is True:
        extra["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino}"
    elif journal_stream:
        extra["JOURNAL_STREAM"] = journal_stream
    chunks = []
    reader = threading.Thread(target=read_all, args=(r, chunks))
    reader.start()
    p = run_to(w, args, cwd, extra)
    os.close(w)
    p.wait(60)
    reader.join(60)
    os.close(r)
    return p.returncode, b"".join(chunks).decode()


def run_on_terminal(args, cwd):
    master, slave = pty.openpty()
    chunks = []
    reader = threading.Thread(target=read_all, args=(master, chunks))
    reader.start()
    p = run_to(slave, args, cwd)
    os.close(slave)
    p.wait(60)
    reader.join(60)
    os.close(master)
    return p.returncode, b"".join(chunks).decode().replace("\r\n", "\n")


def test_the_closing_line_shows_on_a_terminal(tmp_path, outbox, smtp_server):
    server = smtp_server("plain", exclude=["LOGIN"])
    write_config(tmp_path / "config.json", config(server.port))
    status, out = run_on_terminal(["-log", "run.log"], tmp_path)
    assert status == 0, out
    lines = info_lines(out)
    assert len(lines) == 1, out
    assert re.fullmatch(summary(server.port, "deleted"), lines[0])
    # The same text, byte for byte, as the log file's.
    assert out == (tmp_path / "run.log").read_text()


def test_journal_lines_carry_their_priority(tmp_path, outbox, smtp_server):
    server = smtp_server("plain", exclude=["LOGIN"])
    (outbox / "d.pdf").symlink_to("nowhere")  # a failed open ends the run
    write_config(tmp_path / "config.json", config(server.port))
    status, out = run_on_pipe(["-log", "run.log", "-debug"], tmp_path,
                              journal_stream=True)
    assert status == 1
    lines = out.splitlines()
    assert lines, out
    for line in lines:
        m = re.match(rf"<(\d)>{STAMP}\[(\w+)\] ", line)
        assert m, line
        assert {"debug": "7", "info": "6", "warning": "4", "error": "3"}[m[3]] == m[1]
    assert any(line.startswith("<3>") for line in lines)
    assert any(line.startswith("<6>") for line in lines)  # the closing line
    # The log file keeps the text without prefixes.
    assert [re.sub(r"^<\d>", "", line) for line in lines] == \
        (tmp_path / "run.log").read_text().splitlines()


def test_journal_warning_and_the_closing_line(tmp_path, outbox, smtp_server):
    server = smtp_server("plain", exclude=["LOGIN"])
    write_config(tmp_path / "config.json",
                 config(server.port, {"delete_source_files": False}))
    status, out = run_on_pipe([], tmp_path, journal_stream=True)
    assert status == 0, out
    lines = out.splitlines()
    assert lines[0].startswith("<4>") and "[warning] no disposal is configured" in lines[0]
    assert re.fullmatch(
        rf"<6>{STAMP}\[info\] " + summary(server.port, "left in the source folder"),
        lines[-1]), lines


@pytest.mark.parametrize("journal_stream", [None, "1:2", "garbage"])
def test_no_prefix_unless_the_journal_is_standard_output(tmp_path, outbox, smtp_server,
                                                         journal_stream):
    server = smtp_server("plain")
    server.handler.refuse_data = True
    write_config(tmp_path / "config.json", config(server.port))
    status, out = run_on_pipe([], tmp_path, journal_stream=journal_stream)
    assert status == 1
    assert out.startswith("[")
    assert all(re.match(STAMP, line) for line in out.splitlines()), out
    assert "[info]" not in out  # a plain pipe: no closing line


def test_no_disposal_warns_unless_keeping_is_intended(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    warning = ("[warning] no disposal is configured: the files stay in the source "
               "folder and are mailed again on every run")
    write_config(tmp_path / "config.json",
                 config(server.port, {"delete_source_files": False}))
    for args in ([], ["-check"]):
        r = run_parcelo(args, tmp_path)
        assert r.returncode == 0, r.stdout
        assert r.stdout.count(warning) == 1, r.stdout
    write_config(tmp_path / "config.json", config(
        server.port, {"delete_source_files": False, "keep_source_files": True}))
    for args in ([], ["-check"]):
        r = run_parcelo(args, tmp_path)
        assert r.returncode == 0, r.stdout
        assert "[warning]" not in r.stdout, r.stdout
    assert len(server.handler.messages) == 2


def metrics(path):
    families = {f.name: f for f in text_string_to_metric_families(path.read_text())}
    values = {}
    for f in families.values():
        assert f.name.startswith("parcelo_"), f.name
        assert f.documentation, f.name
        assert f.type == "gauge", f.name
        for s in f.samples:
            values[s.name] = s.value
    return values


def test_the_status_file_tells_monitoring_what_the_runs_did(tmp_path, outbox,
                                                            smtp_server):
    server = smtp_server("plain")
    status = tmp_path / "parcelo.prom"
    old = time.time() - 7200
    os.utime(outbox / "c.pdf", (old, old))
    doc = config(server.port, {"min_age_seconds": 3600}, log={"status_file": str(status)})
    write_config(tmp_path / "config.json", doc)

    before = time.time()
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    m = metrics(status)
    assert before - 1 <= m["parcelo_last_run_end_time_seconds"] <= time.time() + 1
    assert m["parcelo_last_run_exit_status"] == 0
    sent_at = m["parcelo_last_send_time_seconds"]
    assert before - 1 <= sent_at <= time.time() + 1
    assert m["parcelo_last_run_sent_files"] == 1
    assert m["parcelo_last_run_sent_bytes"] == 3000
    assert m["parcelo_source_files_waiting"] == 2  # a.pdf, b.pdf are too young
    assert 0 <= m["parcelo_source_oldest_file_age_seconds"] < 60
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("parcelo.prom")] == \
        ["parcelo.prom"]

    # A failed run keeps the time of the last one that sent.
    server.handler.refuse_data = True
    for p in outbox.iterdir():
        os.utime(p, (old, old))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    m = metrics(status)
    assert m["parcelo_last_run_exit_status"] == 1
    assert m["parcelo_last_send_time_seconds"] == sent_at
    assert m["parcelo_last_run_sent_files"] == 0
    assert m["parcelo_last_run_sent_bytes"] == 0
    assert m["parcelo_source_files_waiting"] == 2
    assert 7190 <= m["parcelo_source_oldest_file_age_seconds"] <= 7300

    # The rehearsal writes nothing.
    text = status.read_text()
    r = run_parcelo(["-check"], tmp_path)
    assert status.read_text() == text


def test_no_status_file_unless_configured(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", config(server.port))
    names = sorted(p.name for p in tmp_path.iterdir())
    assert run_parcelo([], tmp_path).returncode == 0
    assert sorted(p.name for p in tmp_path.iterdir()) == names


def test_the_status_file_is_never_mailed(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json",
                 config(server.port, log={"status_file": "outbox/status.pdf"}))
    assert run_parcelo([], tmp_path).returncode == 0
    (outbox / "d.pdf").write_bytes(b"d")
    r = run_parcelo(["-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert len(server.handler.messages) == 2
    assert b"status.pdf" not in server.handler.messages[1].content
    lines = info_lines((tmp_path / "run.log").read_text())
    assert re.fullmatch(r"Sent 1 file \(1 byte\) in 1 mail .*; deleted", lines[-1]), lines
    assert metrics(outbox / "status.pdf")["parcelo_source_files_waiting"] == 0


@pytest.mark.parametrize("mode, smtp, exclude, how", [
    ("starttls", {"tls": True}, ["PLAIN"], r"STARTTLS, TLSv1\.[23], LOGIN"),
    ("ssl", {"ssl": True}, ["LOGIN"], r"TLS, TLSv1\.[23], PLAIN"),
])
def test_the_closing_line_names_the_connection(tmp_path, outbox, smtp_server, certs,
                                               mode, smtp, exclude, how):
    server = smtp_server(mode, exclude=exclude)
    doc = config(server.port)
    doc["smtp"].update(smtp)
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo(["-log", "run.log"], tmp_path,
                    {"SSL_CERT_FILE": str(certs / "ca.pem")})
    assert r.returncode == 0, r.stdout
    lines = info_lines((tmp_path / "run.log").read_text())
    assert re.fullmatch(rf"Sent 3 files \(5\.9 KiB\) in 1 mail to 2 recipients through "
                        rf"localhost:{server.port} \({how}\) in \d+\.\d\d s; deleted",
                        lines[-1]), lines
