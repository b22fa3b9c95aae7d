"""-check: rehearse the run, sign in, then stop; nothing is sent, disposed of
or written."""

import os
import re

import pytest

from conftest import run_parcelo, write_config
from test_mail import FILES, config, outbox  # noqa: F401 (a fixture)
from test_report import config as report_config, report_outbox


@pytest.mark.parametrize("mode, exclude, smtp, mechanism, tls", [
    ("ssl", ["LOGIN"], {"ssl": True}, "PLAIN", True),
    ("starttls", ["PLAIN"], {"tls": True}, "LOGIN", True),
    ("plain", ["LOGIN"], {}, "PLAIN", False),
])
def test_check_signs_in_and_touches_nothing(tmp_path, outbox, smtp_server, certs,
                                            mode, exclude, smtp, mechanism, tls):
    server = smtp_server(mode, exclude=exclude)
    write_config(tmp_path / "config.json", config(server.port, smtp=smtp, files={
        "source": "outbox", "delete_source_files": True}))
    before = {p.name: p.stat() for p in outbox.iterdir()}
    r = run_parcelo(["-check"], tmp_path, {"SSL_CERT_FILE": str(certs / "ca.pem")})
    assert r.returncode == 0, r.stdout
    assert server.handler.messages == []
    assert {p.name: p.stat() for p in outbox.iterdir()} == before
    for name, data in FILES.items():
        assert (outbox / name).read_bytes() == data
    info = [line.split("[info] ", 1)[1] for line in r.stdout.splitlines()
            if "[info] smtp.Check: " in line]
    tls_text = r"TLSv1\.[23] [A-Z0-9_-]+" if tls else "no TLS"
    assert re.fullmatch(
        rf'smtp\.Check: Server "\S+" at "localhost:{server.port}"; {tls_text}; '
        rf"signed in with {mechanism}", info[0]), info
    assert re.fullmatch(r"smtp\.Check: Extensions: .*AUTH .*", info[1]), info
    assert len(info) == 2
    assert "[error]" not in r.stdout


def test_check_fails_on_a_refused_password(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    doc = config(server.port, smtp={"password": "wrong"}, files={
        "source": "outbox", "delete_source_files": True})
    write_config(tmp_path / "config.json", doc)
    before = sorted(p.name for p in outbox.iterdir())
    r = run_parcelo(["-check"], tmp_path)
    assert r.returncode == 1
    errors = [line for line in r.stdout.splitlines() if "[error]" in line]
    assert len(errors) == 1, r.stdout
    assert errors[0].endswith("[error] Check failed: SMTP error (during auth): 535 5.7.8 "
                              "Authentication credentials invalid")
    assert "wrong" not in r.stdout
    assert sorted(p.name for p in outbox.iterdir()) == before


def test_check_fails_when_the_server_is_gone(tmp_path, outbox):
    from conftest import free_port
    write_config(tmp_path / "config.json", config(free_port("127.0.0.1"), files={
        "source": "outbox", "delete_source_files": True}))
    before = sorted(p.name for p in outbox.iterdir())
    r = run_parcelo(["-check"], tmp_path)
    assert r.returncode == 1
    assert "[error] Check failed: SMTP dial error: " in r.stdout
    assert sorted(p.name for p in outbox.iterdir()) == before


def rehearse(tmp_path, files, server_port, **sections):
    write_config(tmp_path / "config.json", report_config(server_port, files, **sections))
    return run_parcelo(["-check"], tmp_path)


def tree(folder):
    return sorted((str(p.relative_to(folder)), p.stat().st_mtime_ns)
                  for p in folder.rglob("*") if p.name != "config.json")


@pytest.mark.parametrize("files, then", [
    ({}, ["deleted"] * 3),
    ({"delete_source_files": False, "move_source_files": True,
      "destination": "archive/{year}"},
     [rf'moved to "archive/\d{{4}}/{n}"' for n in ("a.pdf", "b.pdf", "c.pdf")]),
    ({"delete_source_files": False, "rename_source_files": True,
      "rename": "{orig_filename}.sent"},
     ['renamed to "a.sent"', 'renamed to "b.sent"', 'renamed to "c.sent"']),
])
def test_check_rehearses_the_run(tmp_path, smtp_server, files, then):
    server = smtp_server("plain", exclude=["LOGIN"])
    outbox = report_outbox(tmp_path)
    (outbox / "young.pdf").write_bytes(b"y")
    old = 1_600_000_000
    for name in ("a.pdf", "b.pdf", "c.pdf"):
        os.utime(outbox / name, (old, old))
    before = tree(tmp_path)
    r = rehearse(tmp_path, {"min_age_seconds": 600, **files}, server.port,
                 mail={"max_size": 10_000_000})
    assert r.returncode == 0, r.stdout
    assert server.handler.messages == []
    assert tree(tmp_path) == before
    info = [line.split("[info] ", 1)[1] for line in r.stdout.splitlines()
            if "[info] " in line]
    sizes = {"a.pdf": 1000, "b.pdf": 2000, "c.pdf": 3000}
    for line, (name, size), target in zip(info, sizes.items(), then):
        assert re.fullmatch(
            rf'File "{name}" \({size} bytes\) would be sent, then {target}', line), info
    assert re.fullmatch(r'File "young\.pdf" would be left for a later run: modified '
                        r"\d+ s ago, less than min_age_seconds \(600\)", info[3]), info
    assert info[4].startswith("smtp.Check: Server "), info
    assert info[5].startswith("smtp.Check: Extensions: "), info
    assert re.fullmatch(r'Mail 1 of 1 would hold "a\.pdf", "b\.pdf", "c\.pdf": '
                        r"\d+ bytes, held to mail\.max_size of 10000000 bytes",
                        info[6]), info
    assert re.fullmatch(
        rf"Check passed: a run would send 3 files \(5\.9 KiB\) in 1 mail to 2 "
        rf"recipients through localhost:{server.port} \(no TLS, PLAIN\)", info[7]), info
    assert len(info) == 8, info
    assert "[error]" not in r.stdout and "[warning]" not in r.stdout


def test_check_shows_the_mails_of_a_split(tmp_path, smtp_server):
    server = smtp_server("plain", exclude=["LOGIN"], size_limit=6000)
    outbox = report_outbox(tmp_path)
    for name in ("a.pdf", "b.pdf", "c.pdf"):
        (outbox / name).write_bytes(b"s" * 3000)  # one alone fits, two do not
    r = rehearse(tmp_path, {}, server.port, mail={"split": True})
    assert r.returncode == 0, r.stdout
    mails = [line.split("[info] ", 1)[1] for line in r.stdout.splitlines()
             if "[info] Mail " in line]
    assert len(mails) == 3, r.stdout
    for k, name in enumerate(("a.pdf", "b.pdf", "c.pdf"), 1):
        m = re.fullmatch(rf'Mail {k} of 3 would hold "{re.escape(name)}": (\d+) bytes, '
                         r"held to the server's limit of 6000 bytes", mails[k - 1])
        assert m and int(m[1]) <= 6000, mails
    assert server.handler.messages == []


def error_lines(text):
    return [line.split("]", 1)[1] for line in text.splitlines() if "[error]" in line]


@pytest.mark.parametrize("case", ["target exists", "source missing", "rename clash",
                                  "too large"])
def test_check_fails_where_the_run_fails_with_the_same_line(tmp_path, smtp_server, case):
    server = smtp_server("plain")
    outbox = report_outbox(tmp_path)
    files, mail = {}, {}
    if case == "target exists":
        (tmp_path / "archive").mkdir()
        (tmp_path / "archive" / "b.pdf").write_bytes(b"another")
        files = {"delete_source_files": False, "move_source_files": True,
                 "destination": "archive"}
    elif case == "source missing":
        files = {"source": "outbx"}
    elif case == "rename clash":
        files = {"delete_source_files": False, "rename_source_files": True,
                 "rename": "sent{orig_fileext}"}
    else:
        mail = {"max_size": 4000}
    before = tree(tmp_path)
    r = rehearse(tmp_path, files, server.port, mail=mail)
    assert r.returncode == 1, r.stdout
    assert tree(tmp_path) == before
    assert "Check passed" not in r.stdout
    rehearsed = error_lines(r.stdout)
    assert len(rehearsed) == 1, r.stdout
    run = run_parcelo([], tmp_path)
    assert run.returncode == 1
    assert server.handler.messages == []
    assert rehearsed == error_lines(run.stdout)
    assert sorted(p.name for p in outbox.iterdir()) == \
        ["a.pdf", "b.pdf", "c.pdf", "notes.txt"]
