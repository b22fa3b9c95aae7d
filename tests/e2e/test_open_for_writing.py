"""A file that another program still writes is left for the next run."""

import email
import email.policy
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (OMIT, make_config, make_outbox, parcelo_bin, parcelo_env, run_parcelo,
                      write_config)

BEING_WRITTEN = ('[debug] main.Pass.BeingWritten: Source file "scan.pdf" is open for writing by '
                 'another program; left for the next run')


def config(port, **files):
    # A relay that takes mail from this host without a sign-in.
    return make_config(port, smtp={"host": "127.0.0.1", "username": OMIT, "password": OMIT},
                       mail={"subject": "scans"},
                       files={"source_regex": r"\.pdf$", **files})


def logged(out):
    """The lines of `out` without their time stamps."""
    return [line.split("]", 1)[1] for line in out.splitlines()]


def attachments(received):
    msg = email.message_from_bytes(received.content, policy=email.policy.default)
    return {p.get_filename(): p.get_payload(decode=True) for p in msg.iter_attachments()}


def test_a_file_open_for_writing_waits_until_its_writer_is_done(tmp_path, smtp_server):
    outbox = make_outbox(tmp_path, {"done.pdf": b"a finished scan\n"})
    server = smtp_server("plain", auth=False)
    write_config(tmp_path / "config.json", config(server.port, delete_source_files=True))

    with open(outbox / "scan.pdf", "wb") as scanner:
        scanner.write(b"page 1\n")
        scanner.flush()
        r = run_parcelo(["-debug"], tmp_path)
        assert r.returncode == 0, r.stdout
        assert BEING_WRITTEN in logged(r.stdout)
        assert len(server.handler.messages) == 1
        assert attachments(server.handler.messages[0]) == {"done.pdf": b"a finished scan\n"}
        assert sorted(p.name for p in outbox.iterdir()) == ["scan.pdf"]

        # Only this one is left: nothing is sent, and the run says why.
        r = run_parcelo(["-debug", "-log", "run.log"], tmp_path)
        assert r.returncode == 0, r.stdout
        assert BEING_WRITTEN in logged(r.stdout)
        assert logged((tmp_path / "run.log").read_text())[-1] == (
            '[info] 1 file in "outbox" matches "\\.pdf$", left for a later run '
            '(1 open for writing by another program); nothing to send')
        assert len(server.handler.messages) == 1

        r = run_parcelo(["-check"], tmp_path)
        assert r.returncode == 0, r.stdout
        assert ('[info] File "scan.pdf" would be left for a later run: it is open for '
                'writing by another program') in logged(r.stdout)
        assert len(server.handler.messages) == 1
        scanner.write(b"page 2\n")

    r = run_parcelo(["-debug"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert "open for writing" not in r.stdout
    assert len(server.handler.messages) == 2
    assert attachments(server.handler.messages[1]) == {"scan.pdf": b"page 1\npage 2\n"}
    assert list(outbox.iterdir()) == []


def run_as_nobody(args, cwd):
    p = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         parcelo_bin(), *args],
        cwd=cwd, env=parcelo_env(), capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode()


def test_where_leases_cannot_be_had_the_file_goes_as_before(smtp_server):
    """A user who does not own the files gets no lease: the run cannot tell
    a writer from none, says so, and mails what is there, as before."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root and setpriv to run the binary as another user")
    work = tempfile.mkdtemp(prefix="parcelo-e2e-")
    try:
        os.chmod(work, 0o755)
        outbox = os.path.join(work, "outbox")
        os.mkdir(outbox, 0o755)
        with open(os.path.join(outbox, "other.pdf"), "wb") as other:
            other.write(b"another scan\n")
        os.chmod(os.path.join(outbox, "other.pdf"), 0o644)
        server = smtp_server("plain", auth=False)
        write_config(Path(work, "config.json"), config(server.port))
        os.chown(os.path.join(work, "config.json"), 65534, 65534)
        with open(os.path.join(outbox, "scan.pdf"), "wb") as scanner:
            scanner.write(b"page 1\n")
            scanner.flush()
            os.chmod(scanner.name, 0o644)
            status, out = run_as_nobody(["-debug"], work)
        assert status == 0, out
        assert ("[debug] main.Pass.BeingWritten: Cannot see whether source files are still being "
                "written: lease outbox/other.pdf: Permission denied") in logged(out)
        assert out.count("Cannot see whether") == 1

        # Then -check warns that only a minimum age can help.
        status, out = run_as_nobody(["-check"], work)
        assert status == 0, out
        assert ("[warning] cannot see whether files are still being written here; set "
                "files.min_age_seconds") in logged(out)
        assert len(server.handler.messages) == 1
        assert attachments(server.handler.messages[0]) == {
            "other.pdf": b"another scan\n", "scan.pdf": b"page 1\n"}
    finally:
        shutil.rmtree(work)
