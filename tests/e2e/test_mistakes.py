"""A new operator's first-hour mistakes: each ends with one clear line, and,
where the run cannot do what was meant, before anything is sent or touched."""

import os
import re
import resource
import select
import signal
import subprocess
import time

import pytest

from conftest import (PASSWORD, Server, make_config, make_outbox, parcelo_bin, parcelo_env,
                      run_parcelo, self_signed, write_config)

STAMP = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\]"
DATES = "{year}, {month}, {day}, {hour}, {minute}, {second}"


@pytest.fixture
def outbox(tmp_path):
    return make_outbox(tmp_path, {"a.pdf": b"%PDF a\n", "b.pdf": b"%PDF b\n",
                                  "notes.txt": b"notes\n"})


def snapshot(root, leave_out=()):
    """Every entry below `root` with its content and modification time."""
    seen = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if rel in leave_out:
                continue
            st = os.lstat(path)
            data = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    data = f.read()
            seen[rel] = (data, st.st_mtime_ns, st.st_mode)
    return seen


def only_line(stdout, level, text):
    """`stdout` is exactly one stamped log line at `level` saying `text`."""
    assert re.fullmatch(STAMP + re.escape(f"[{level}] {text}") + r"\n", stdout), stdout


# ---- One row for each mistake ------------------------------------------------

def test_misspelt_filter_key_is_refused_before_anything(tmp_path, smtp_server):
    # The filter is misspelt and the source is the working folder: an empty
    # filter would have mailed and deleted every file there, these included.
    server = smtp_server("plain")
    (tmp_path / "scan.pdf").write_bytes(b"%PDF\n")
    (tmp_path / "config.json").write_text(
        '{\n'
        '  "files": {\n'
        '    "souce_regex": "\\\\.pdf$",\n'
        '    "source": ".",\n'
        '    "delete_source_files": true\n'
        '  },\n'
        f'  "smtp": {{"host": "localhost", "port": {server.port}}},\n'
        '  "mail": {"from": "robot@example.com", "to": ["a@example.com"]}\n'
        '}\n')
    (tmp_path / "run.log").write_text("")
    before = snapshot(tmp_path, leave_out=("run.log",))
    r = run_parcelo(["-config", "config.json", "-log", "run.log"], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error",
              'Could not decode configuration: unknown key "files.souce_regex" '
              '(line 3, column 20); did you mean "source_regex"?')
    assert server.handler.messages == []
    assert snapshot(tmp_path, leave_out=("run.log",)) == before


@pytest.mark.parametrize("files, line", [
    ({"delete_source_file": True},
     'Could not decode configuration: unknown key "files.delete_source_file" '
     '(line 17, column 27); did you mean "delete_source_files"?'),
    ({"rename_source_files": True, "rename": "{filename}_{date}{ext}"},
     "Invalid configuration: files.rename holds the unknown placeholders {filename}, "
     f"{{date}}, {{ext}}; it may hold {DATES}, {{orig_filename}}, {{orig_fileext}}"),
    ({"move_source_files": True},
     "Invalid configuration: files.move_source_files is set but files.destination "
     "is empty"),
], ids=["misspelt delete", "unknown placeholders", "move without destination"])
def test_disposal_mistakes_are_refused_before_sending(tmp_path, outbox, smtp_server,
                                                      files, line):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(server.port, files=files))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", line)
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def unwritable(folder):
    """Makes `folder` refuse new entries for this process; a root process
    needs a read-only mount for that."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        return lambda: folder.chmod(0o755)
    m = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs",
                        str(folder)], capture_output=True)
    if m.returncode != 0:
        pytest.skip("cannot mount a read-only tmpfs here: "
                    + m.stderr.decode(errors="replace").strip())
    return lambda: subprocess.run(["umount", str(folder)], check=True)


@pytest.mark.parametrize("cause", ["destination not writable", "name already there"])
def test_disposal_that_cannot_work_stops_before_sending(tmp_path, outbox, smtp_server,
                                                       cause):
    server = smtp_server("plain")
    archive = tmp_path / "archive"
    archive.mkdir()
    undo = lambda: None  # noqa: E731
    if cause == "name already there":
        (archive / "b.pdf").write_bytes(b"an older b\n")
        line = ('Cannot move source file "b.pdf" to "archive/b.pdf": the target '
                "already exists; nothing was sent")
    else:
        undo = unwritable(archive)
        line = ('Cannot move source file "a.pdf" to "archive/a.pdf": cannot write '
                'in folder "archive": ' + ("Read-only file system" if os.geteuid() == 0
                                           else "Permission denied")
                + "; nothing was sent")
    try:
        write_config(tmp_path / "config.json", make_config(
            server.port, files={"move_source_files": True, "destination": "archive"}))
        before = snapshot(tmp_path)
        r = run_parcelo([], tmp_path)
        assert r.returncode == 1
        only_line(r.stdout, "error", line)
        assert server.handler.messages == []
        assert snapshot(tmp_path) == before
    finally:
        undo()


def test_delete_with_move_is_refused(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(server.port, files={
        "delete_source_files": True, "move_source_files": True,
        "destination": "archive"}))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    only_line(r.stdout, "error", "Invalid configuration: files.delete_source_files is "
              "set together with files.move_source_files; set only one of "
              "delete_source_files, move_source_files, rename_source_files (only move "
              "and rename go together)")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("mail, line", [
    ({"from": ""}, "Invalid configuration: mail.from is empty"),
    ({"to": []}, "Invalid configuration: mail.to, mail.copy and mail.blind_copy are "
                 "all empty"),
], ids=["empty from", "no recipient"])
def test_mail_without_sender_or_recipient_is_refused(tmp_path, outbox, smtp_server, mail,
                                                     line):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(
        server.port, files={"move_source_files": True, "destination": "archive"},
        mail=mail))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", line)
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_configuration_given_without_its_option(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "other.json", make_config(server.port))
    write_config(tmp_path / "config.json", make_config(server.port))
    before = snapshot(tmp_path)
    r = run_parcelo(["other.json"], tmp_path)
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.startswith('unexpected argument "other.json"; the configuration '
                               "file is given with -config\nUsage of ")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


@pytest.mark.parametrize("after, where", [
    ("\n{}\n", "line 20, column 1"),
    ("}\n", "line 19, column 2"),
], ids=["second object", "stray brace"])
def test_text_after_the_configuration_is_refused(tmp_path, outbox, smtp_server, after,
                                                 where):
    server = smtp_server("plain")
    import json
    text = json.dumps(make_config(server.port, files={"delete_source_files": True}),
                      indent=2) + after
    (tmp_path / "config.json").write_text(text)
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", "Could not decode configuration: unexpected text "
              f"after the configuration ({where})")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_missing_port_says_which_to_use(tmp_path, outbox):
    doc = make_config(0, files={"delete_source_files": True})
    del doc["smtp"]["port"]
    write_config(tmp_path / "config.json", doc)
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", "Invalid configuration: smtp.port is not set; usually "
              "465 with ssl, 587 with tls, 25 for a local relay")
    assert snapshot(tmp_path) == before


def test_implicit_tls_on_a_starttls_port_says_what_to_use(tmp_path, outbox,
                                                          smtp_server):
    server = smtp_server("starttls")
    write_config(tmp_path / "config.json", make_config(
        server.port, smtp={"ssl": True}, files={"delete_source_files": True}))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error",
              "Failed to send mail: TLS dial error: tls: error:0A00010B:SSL routines::"
              "wrong version number; the server speaks plain text first: use smtp.tls "
              "(STARTTLS) instead of smtp.ssl")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_starttls_on_an_implicit_tls_port_is_named_after_10_s(tmp_path, outbox,
                                                              smtp_server):
    server = smtp_server("ssl")
    write_config(tmp_path / "config.json", make_config(
        server.port, smtp={"tls": True}, files={"delete_source_files": True}))
    before = snapshot(tmp_path)
    start = time.monotonic()
    p = subprocess.Popen([parcelo_bin()], cwd=tmp_path, env=parcelo_env(),
                         stdout=subprocess.PIPE)
    out = b""
    try:
        while b"\n" not in out and time.monotonic() - start < 30:
            ready, _, _ = select.select([p.stdout], [], [], 1)
            if ready:
                chunk = os.read(p.stdout.fileno(), 4096)
                if not chunk:
                    break
                out += chunk
        waited = time.monotonic() - start
        p.send_signal(signal.SIGTERM)
        rest, _ = p.communicate(timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
    first = out.decode().split("\n", 1)[0] + "\n"
    only_line(first, "warning", "No greeting from the server after 10 s; if this port "
              "expects TLS from the first byte (usually 465), use smtp.ssl")
    assert 9.5 <= waited < 20
    assert p.returncode == 1
    assert (out + rest).decode().endswith(
        "[error] Interrupted by SIGTERM; nothing was disposed of\n")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_folder_beyond_the_open_file_limit_drains_run_by_run(tmp_path, smtp_server):
    names = [f"{i:03d}.txt" for i in range(150)]
    out = make_outbox(tmp_path, {n: n for n in names})
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(
        server.port, files={"delete_source_files": True}))

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (100, 100))

    runs = 0
    while os.listdir(out) and runs < 5:
        r = run_parcelo(["-debug"], tmp_path, preexec_fn=low_limit)
        assert r.returncode == 0, r.stdout
        runs += 1
        if runs == 1:
            m = re.search(r"\[debug\] main\.Pass\.Pick: (\d+) more matching files wait "
                          r"for the next run: at most (\d+) files can be held open at "
                          r"once\n", r.stdout)
            assert m, r.stdout
            assert int(m.group(1)) + int(m.group(2)) == len(names)
    assert os.listdir(out) == []
    assert runs > 1
    got = []
    for msg in server.handler.messages:
        got += re.findall(rb'filename="?([0-9]{3}\.txt)', msg.content)
    assert sorted(x.decode() for x in got) == names


# ---- The run's own files -----------------------------------------------------

def test_own_files_in_the_source_folder_are_left_alone(tmp_path, smtp_server):
    server = smtp_server("plain")
    (tmp_path / "scan.pdf").write_bytes(b"%PDF\n")
    (tmp_path / "password").write_text(PASSWORD + "\n")
    (tmp_path / "password").chmod(0o600)
    doc = make_config(server.port, files={"source": ".", "delete_source_files": True})
    del doc["smtp"]["password"]
    doc["smtp"]["password_file"] = "password"
    write_config(tmp_path / "parcelo.json", doc)
    r = run_parcelo(["-debug", "-config", "parcelo.json", "-log", "run.log"], tmp_path)
    assert r.returncode == 0, r.stdout
    for name, what in [("parcelo.json", "configuration file"), ("password", "password file"),
                       ("run.log", "log file")]:
        assert (f'[debug] main.Pass.Pick: Source file "{name}" is this run\'s {what}; '
                "left out\n") in r.stdout
    assert sorted(os.listdir(tmp_path)) == ["parcelo.json", "password", "run.log"]
    (msg,) = server.handler.messages
    assert re.findall(rb'filename="?([^"\r\n]+)"?', msg.content) == [b"scan.pdf"]


# ---- What OpenSSL says ---------------------------------------------------------

def test_self_signed_certificate_is_named(tmp_path, outbox, certs):
    server = Server("ssl", self_signed(tmp_path / "self"))
    try:
        write_config(tmp_path / "config.json", make_config(
            server.port, smtp={"ssl": True}, files={"delete_source_files": True}))
        before = snapshot(tmp_path)
        r = run_parcelo([], tmp_path)
        assert r.returncode == 1
        only_line(r.stdout, "error", "Failed to send mail: TLS dial error: tls: "
                  "certificate verify failed: self-signed certificate")
        assert server.handler.messages == []
        assert snapshot(tmp_path) == before
    finally:
        server.stop()
