"""The operator's files: what a run does with them when things go wrong."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import make_config, make_outbox, parcelo_bin, run_parcelo, write_config


def config(port, host="localhost", **files):
    return make_config(port, smtp={"host": host}, files=files)


@pytest.fixture
def outbox(tmp_path):
    return make_outbox(tmp_path, {"a.txt": b"first file\n",
                                  "b.bin": os.urandom(300_000)})


def test_move_to_another_file_system(tmp_path, outbox, smtp_server):
    if os.stat("/dev/shm").st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("/dev/shm is on the same file system as the test folder")
    archive = tempfile.mkdtemp(prefix="parcelo-e2e-", dir="/dev/shm")
    try:
        want = {p.name: p.read_bytes() for p in outbox.iterdir()}
        server = smtp_server("plain")
        write_config(tmp_path / "config.json", config(
            server.port, move_source_files=True, destination=archive + "/{year}"))
        r = run_parcelo([], tmp_path)
        assert r.returncode == 0, r.stdout
        assert list(outbox.iterdir()) == []
        (year,) = os.listdir(archive)
        folder = os.path.join(archive, year)
        assert sorted(os.listdir(folder)) == sorted(want)  # no temporary left
        for name, data in want.items():
            with open(os.path.join(folder, name), "rb") as f:
                assert f.read() == data
    finally:
        shutil.rmtree(archive)


def test_destination_that_cannot_be_made_fails_the_run_before_sending(tmp_path, outbox,
                                                                      smtp_server):
    (tmp_path / "archive").write_text("a file where a folder should be")
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", config(
        server.port, move_source_files=True, destination="archive/{year}"))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    year = time.gmtime().tm_year
    assert r.stdout.endswith(
        f'[error] Cannot move source file "a.txt" to "archive/{year}/a.txt": '
        '"archive" is not a folder; nothing was sent\n')
    assert server.handler.messages == []
    assert sorted(p.name for p in outbox.iterdir()) == ["a.txt", "b.bin"]


def test_sigterm_during_the_send_drops_the_data_and_keeps_the_files(tmp_path, outbox,
                                                                       raw_server):
    (outbox / "big.bin").write_bytes(os.urandom(24 << 20))
    data_started = []

    def script(conn, reader):
        reader.dialogue_until_data()
        data_started.append(time.monotonic())
        time.sleep(1.5)  # stop reading: the client's writes fill the buffers
        rest = reader.until_closed()
        assert b"\r\n.\r\n" not in rest[-5:], "the data was ended"
        assert b"QUIT" not in rest[-64:]

    server = raw_server(script)
    write_config(tmp_path / "config.json", config(
        server.port, host="127.0.0.1", delete_source_files=True))
    p = subprocess.Popen([parcelo_bin()], cwd=tmp_path, stdout=subprocess.PIPE,
                         env={"PATH": "/usr/bin:/bin", "TZ": "UTC",
                              **{k: v for k, v in os.environ.items()
                                 if k.endswith("SAN_OPTIONS")}})
    deadline = time.monotonic() + 20
    while not data_started and time.monotonic() < deadline:
        time.sleep(0.02)
    assert data_started, "the server never saw DATA"
    time.sleep(0.5)
    p.send_signal(signal.SIGTERM)
    out, _ = p.communicate(timeout=10)
    server.join()
    assert p.returncode == 1
    assert out.decode().endswith(
        "[error] Interrupted by SIGTERM; nothing was disposed of\n")
    assert sorted(x.name for x in outbox.iterdir()) == ["a.txt", "b.bin", "big.bin"]


def test_log_file_on_a_full_file_system_is_reported_once(tmp_path):
    full = tmp_path / "full"
    full.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                              str(full)], capture_output=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: "
                    + mounted.stderr.decode(errors="replace").strip())
    try:
        fd = os.open(full / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"\0" * 4096)
        except OSError:
            pass
        finally:
            os.close(fd)
        write_config(tmp_path / "config.json", config(1))
        (tmp_path / "outbox").mkdir()
        r = run_parcelo(["-debug", "-log", str(full / "run.log")], tmp_path)
        assert r.returncode == 0, r.stdout
        assert "[debug] main.app.run: Searching for source files" in r.stdout
        assert r.stderr == (f'parcelo: cannot write to log file "{full}/run.log": '
                            "write: No space left on device\n")
    finally:
        subprocess.run(["umount", str(full)], check=True)


def test_a_file_still_being_written_is_left_for_the_next_run(tmp_path, outbox,
                                                             smtp_server):
    server = smtp_server("plain")
    now = time.time()
    os.utime(outbox / "a.txt", (now - 5, now - 5))
    os.utime(outbox / "b.bin", (now - 3600, now - 3600))
    write_config(tmp_path / "config.json",
                 config(server.port, delete_source_files=True, min_age_seconds=60))
    r = run_parcelo(["-debug"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert re.search(r'\[debug\] main\.Pass\.LeaveTheYoung: Source file "a\.txt" was modified '
                     r'[5-9] s ago; left for the next run\n', r.stdout), r.stdout
    (got,) = server.handler.messages
    assert b'filename="b.bin"' in got.content and b"a.txt" not in got.content
    assert [p.name for p in outbox.iterdir()] == ["a.txt"]

    # Without a minimum age the same file goes at once.
    os.utime(outbox / "a.txt", (now - 5, now - 5))
    write_config(tmp_path / "config.json",
                 config(server.port, delete_source_files=True))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    assert len(server.handler.messages) == 2
    assert b'filename="a.txt"' in server.handler.messages[1].content
    assert list(outbox.iterdir()) == []
