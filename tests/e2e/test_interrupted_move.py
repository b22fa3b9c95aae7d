"""A run killed at any step of a move to another file system: the next run
finishes the job, and no file whose move was done is mailed again."""

import email
import email.policy
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import PASSWORD, USER, parcelo_bin, parcelo_env, write_config

# The calls with which a move across file systems changes what is on disk
# (the copy falls back to read and write where copy_file_range cannot cross).
# A kill loses nothing that was written, so a kill before an fsync leaves
# what a kill before the next of these calls leaves.
CALLS = ("renameat2", "openat", "copy_file_range", "write", "fchmod", "utimensat",
         "unlink")
FILES = {"a.txt": b"abc", "b.bin": os.urandom(100_000), "c.bin": os.urandom(150_000)}
# Three files make about thirty-five kill points; many more means the moves
# changed and this bound wants a look, not a longer test.
MOST_KILL_POINTS = 100


def strace_or_skip():
    strace = shutil.which("strace", path="/usr/bin:/bin")
    if strace is None:
        pytest.skip("strace is not installed (scripts/install-deps --tests installs it)")
    probe = subprocess.run([strace, "-qq", "-o", "/dev/null", "true"],
                           capture_output=True, timeout=30)
    if probe.returncode != 0:
        pytest.skip("strace cannot trace here (is ptrace permitted?): "
                    + probe.stderr.decode(errors="replace").strip())
    return strace


@pytest.fixture
def archive(tmp_path):
    if os.stat("/dev/shm").st_dev == os.stat(tmp_path).st_dev:
        pytest.skip("/dev/shm is on the same file system as the test folder")
    d = tempfile.mkdtemp(prefix="parcelo-e2e-kill-", dir="/dev/shm")
    yield d
    shutil.rmtree(d)


def env():
    # LeakSanitizer stops the process with ptrace, which a traced process
    # cannot do.
    e = parcelo_env()
    e["ASAN_OPTIONS"] = (e.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
    return e


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, env=env(), capture_output=True, timeout=60)


def fill(outbox, archive):
    for folder in (outbox, archive):
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
    for name, data in FILES.items():
        (outbox / name).write_bytes(data)


def kill_points(strace, cwd, outbox, archive):
    """Each call of the disposal, as the call and its ordinal among the
    run's calls of that name."""
    fill(outbox, archive)
    trace = cwd / "trace"
    r = run([strace, "-qq", "-o", str(trace), "-e", "trace=" + ",".join(CALLS),
             parcelo_bin()], cwd)
    assert r.returncode == 0, r.stdout.decode()
    counts = dict.fromkeys(CALLS, 0)
    points = []
    for line in trace.read_text().splitlines():
        call = re.match(r"(\w+)\(", line).group(1)
        counts[call] += 1
        # The disposal starts with the rename that finds the other device.
        if points or (call == "renameat2" and '"outbox/' in line):
            points.append((call, counts[call]))
    return points


def mailed(messages):
    names = []
    for m in messages:
        msg = email.message_from_bytes(m.content, policy=email.policy.default)
        names += [p.get_filename() for p in msg.iter_attachments()]
    return names


def test_every_kill_point_of_a_move_to_another_file_system(tmp_path, archive,
                                                           smtp_server):
    strace = strace_or_skip()
    outbox = tmp_path / "outbox"
    outbox.mkdir()
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", {
        "smtp": {"host": "127.0.0.1", "port": server.port, "username": USER,
                 "password": PASSWORD},
        "mail": {"from": "robot@example.com", "to": ["a@example.com"]},
        "files": {"source": "outbox", "move_source_files": True,
                  "destination": archive},
    })
    points = kill_points(strace, tmp_path, outbox, archive)
    assert len(FILES) * len(CALLS) <= len(points) <= MOST_KILL_POINTS, points

    for call, n in points:
        where = f"killed at {call} #{n}"
        fill(outbox, archive)
        before = len(server.handler.messages)
        killed = run([strace, "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                      "-e", f"inject={call}:signal=KILL:when={n}", parcelo_bin()],
                     tmp_path)
        assert killed.returncode == -9, (where, killed.returncode,
                                         killed.stdout.decode())
        assert sorted(mailed(server.handler.messages[before:])) == sorted(FILES), where
        moved = set()  # under its final name with every byte
        for name in os.listdir(archive):
            with open(os.path.join(archive, name), "rb") as f:
                if f.read() == FILES.get(name):
                    moved.add(name)
        in_both = moved & set(os.listdir(outbox))
        before = len(server.handler.messages)

        again = run([parcelo_bin()], tmp_path)
        log = again.stdout.decode()
        assert again.returncode == 0, (where, log)
        assert os.listdir(outbox) == [], (where, log)
        assert sorted(os.listdir(archive)) == sorted(FILES), (where, log)
        for name, data in FILES.items():
            with open(os.path.join(archive, name), "rb") as f:
                assert f.read() == data, (where, name)
        assert sorted(mailed(server.handler.messages[before:])) == sorted(
            set(FILES) - moved), (where, log)
        for name in in_both:
            assert (f'[warning] Source file "{name}" was already in "{archive}" (an '
                    'earlier run was interrupted); removed from the source folder'
                    ) in log, (where, log)
