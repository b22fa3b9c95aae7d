"""A run killed at any system call, then run again undisturbed: every file
arrives, none arrives twice unless the kill fell in the short window between
the end of a mail's data and the durable note that the server accepted it,
the archive holds each file once, and nothing temporary is left."""

import email
import email.policy
import json
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from conftest import OMIT, make_config, parcelo_bin, parcelo_env, write_config

# Small, so that a run is quick; three, so that a kill can fall between the
# disposals of two of them.
FILES = {"a.txt": b"abc\n" * 700, "b.bin": os.urandom(2800),
         "c.bin": os.urandom(2900)}
RECORD = ".parcelo-accepted-mail.json"
# Each of the three files fits in a mail of this size alone, no two do.
SPLIT_LIMIT = 7000
# Before the end of the first mail's data a kill can only stop a run that
# has changed nothing yet (or finish an earlier one's disposal, which the
# later kills test too): there, every tenth call is enough.
START_UP_STEP = 10

MODES = {
    "delete": {"delete_source_files": True},
    "move": {"move_source_files": True, "destination": "{same}"},
    "move to another file system": {"move_source_files": True,
                                    "destination": "{other}"},
    "rename": {"rename_source_files": True,
               "rename": "sent-{orig_filename}{orig_fileext}"},
    "split into three mails": {"delete_source_files": True},
    "move by the time of day": {"move_source_files": True,
                                "destination": "{other}/{hour}{minute}{second}"},
}
# The sanitizer build is several times slower, and the release build
# already tries every point: there, every twelfth kill point is tried, for
# the memory faults of the paths a killed run and its rerun take.
SANITIZER_STEP = 12


def config(port, mail=None, **files):
    """The test user at `port` on 127.0.0.1; the mail has no subject."""
    return make_config(port, smtp={"host": "127.0.0.1"},
                       mail={"subject": OMIT, **(mail or {})}, files=files)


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


def sanitized():
    with open(parcelo_bin(), "rb") as f:
        return b"__asan_init" in f.read()


@pytest.fixture
def other_fs(tmp_path):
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


def everything_below(folder):
    paths = []
    for root, dirs, files in os.walk(folder):
        paths += [os.path.join(root, f) for f in files]
    return paths


def fill(outbox, archive):
    for folder in (outbox, archive):
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
    for name, data in FILES.items():
        (outbox / name).write_bytes(data)


# The number of waits for the server varies a little from run to run, and
# with it where a kill point falls.
SHIFT = 8


def kill_points(trace, step):
    """Each call of a trace as its name and its ordinal among the calls of
    that name: every call from the write that ends the first mail's data
    on, and every `step`th before it; and how many calls lie between each
    mail's final dot and its record (with some slack)."""
    lines = trace.read_text().splitlines()
    # For each mail, the write that ends its data and the rename that puts
    # its record in place (or the reading of the 250, when none is made).
    windows = []
    for i, line in enumerate(lines):
        if "250 OK queued" not in line:
            continue
        dot = max(j for j in range(i) if lines[j].startswith("sendto("))
        noted = next((j for j in range(i, len(lines))
                      if RECORD + '"' in lines[j] and lines[j].startswith("rename")), i)
        windows.append((dot, noted))
    first_dot = windows[0][0]
    counts = {}
    calls = []
    for i, line in enumerate(lines):
        m = re.match(r"(\w+)\(", line)
        if not m:
            continue
        call = m.group(1)
        counts[call] = counts.get(call, 0) + 1
        if i >= first_dot or counts[call] % step == 1:
            calls.append((call, counts[call]))
    window = sum(noted - dot + SHIFT for dot, noted in windows)
    return calls, window


def mailed(messages):
    """Each message as its Message-ID and the names and contents of its
    attachments."""
    out = []
    for m in messages:
        msg = email.message_from_bytes(m.content, policy=email.policy.default)
        out.append((msg["Message-ID"],
                    [(p.get_filename(), p.get_payload(decode=True))
                     for p in msg.iter_attachments()]))
    return out


def noted(outbox):
    """The Message-IDs in the record, if one is there."""
    path = outbox / RECORD
    if not path.exists():
        return set()
    return {m["message_id"] for m in json.loads(path.read_text())["accepted_mails"]}


def where_they_went(mode, outbox, archive):
    """Name to content of every file of the archive (or the renamed ones in
    the outbox); the archive must hold each file once."""
    if mode == "rename":
        return {name[len("sent-"):]: (outbox / name).read_bytes()
                for name in os.listdir(outbox) if name.startswith("sent-")}
    if mode in ("delete", "split into three mails"):
        return {}
    kept = {}
    for path in everything_below(archive):
        name = os.path.basename(path)
        assert name not in kept, f"{name} is twice in the archive"
        with open(path, "rb") as f:
            kept[name] = f.read()
    return kept


@pytest.mark.parametrize("mode", MODES)
def test_a_run_killed_at_any_call_never_mails_a_file_twice(mode, tmp_path, other_fs,
                                                          smtp_server):
    strace = strace_or_skip()
    outbox = tmp_path / "outbox"
    archive = tmp_path / "archive" if "{same}" in str(MODES[mode]) else other_fs
    archive = archive if isinstance(archive, str) else str(archive)
    server = smtp_server("plain", size_limit=SPLIT_LIMIT if "split" in mode else 0)
    files = {k: v.replace("{same}", archive).replace("{other}", archive)
             if isinstance(v, str) else v for k, v in MODES[mode].items()}
    write_config(tmp_path / "config.json", config(
        server.port, mail={"split": True} if "split" in mode else None,
        source_regex=r"^[a-c]\.(txt|bin)$", **files))
    fill(outbox, archive)
    trace = tmp_path / "trace"
    r = run([strace, "-qq", "-o", str(trace), parcelo_bin()], tmp_path)
    assert r.returncode == 0, r.stdout.decode()
    points, window = kill_points(trace, START_UP_STEP)
    assert len(points) < 400, len(points)
    if sanitized():
        points = points[::SANITIZER_STEP]

    killed_points = 0
    window_points = 0
    for call, n in points:
        where = f"{mode}: killed at {call} #{n}"
        fill(outbox, archive)
        before = len(server.handler.messages)
        killed = run([strace, "-qq", "--seccomp-bpf", "-o", "/dev/null",
                      "-e", "trace=" + call,
                      "-e", f"inject={call}:signal=KILL:when={n}", parcelo_bin()],
                     tmp_path)
        # Calls whose number varies from run to run (waiting for the server)
        # may not come that often.
        assert killed.returncode in (-9, 0), (where, killed.stdout.decode())
        killed_points += killed.returncode == -9
        first = mailed(server.handler.messages[before:])
        ids = noted(outbox)
        # Messages the server took of which the killed run kept no note: the
        # kill fell between their final dot and the rename of the note.
        unnoted = [m for m in first if m[0] not in ids]
        if killed.returncode == 0:
            assert not os.path.exists(outbox / RECORD), where
            unnoted = []
        window_points += bool(unnoted)

        before = len(server.handler.messages)
        again = run([parcelo_bin()], tmp_path)
        log = again.stdout.decode()
        assert again.returncode == 0, (where, log)
        second = mailed(server.handler.messages[before:])

        # Every file arrived, whole, and a second time only when its first
        # mail was in the window.
        arrived = {}
        for _, attachments in first + second:
            for name, data in attachments:
                assert data == FILES[name], (where, name)
                arrived[name] = arrived.get(name, 0) + 1
        assert sorted(arrived) == sorted(FILES), (where, log)
        may_repeat = {name for _, attachments in unnoted for name, _ in attachments}
        for name, count in arrived.items():
            assert count == 1 or (count == 2 and name in may_repeat), (
                where, name, count, log)

        # Disposed of once, where the configuration says, and nothing left.
        left = sorted(os.listdir(outbox))
        kept = where_they_went(mode, outbox, archive)
        if mode == "rename":
            assert left == sorted("sent-" + n for n in FILES), (where, log)
        else:
            assert left == [], (where, log)
        if mode not in ("delete", "split into three mails"):
            assert kept == FILES, (where, log)
        if archive != str(outbox) and os.path.isdir(archive):
            hidden = [p for p in everything_below(archive)
                      if os.path.basename(p).startswith(".")]
            assert hidden == [], (where, hidden)

    # The reads that find no answer yet vary most.
    assert killed_points >= 0.75 * len(points), (killed_points, len(points))
    # Only a kill between a mail's final dot and its record lets it arrive
    # again: no more kill points than that window holds.
    assert window_points <= window, (window_points, window)


def disk_events(trace):
    """The run's changes of folders and its folder flushes, in order, each
    as (what, path, other path)."""
    folders = {}  # descriptor: folder opened
    events = []
    for line in trace.read_text().splitlines():
        m = re.match(r'(\w+)\((.*)\)\s+= (-?\d+)', line)
        if not m or int(m.group(3)) < 0:
            continue
        call, args, result = m.group(1), m.group(2), int(m.group(3))
        paths = [os.path.normpath(p) for p in re.findall(r'"([^"]*)"', args)]
        if call == "openat" and "O_DIRECTORY" in args:
            folders[result] = paths[0]
        elif call == "fsync" and int(args) in folders:
            events.append(("flush", folders[int(args)], None))
        elif call in ("mkdir", "unlink"):
            events.append((call, paths[0], None))
        elif call in ("rename", "renameat2", "link"):
            events.append((call, paths[0], paths[1]))
    return events


@pytest.mark.parametrize("mode", ["delete", "move", "move to another file system",
                                  "move by the time of day"])
def test_what_a_run_did_to_the_folders_is_flushed_in_order(mode, tmp_path, other_fs,
                                                          smtp_server):
    strace = strace_or_skip()
    outbox = tmp_path / "outbox"
    archive = str(tmp_path / "archive") if mode == "move" else other_fs
    server = smtp_server("plain")
    files = {k: v.replace("{same}", archive).replace("{other}", archive + "/new")
             if isinstance(v, str) else v for k, v in MODES[mode].items()}
    write_config(tmp_path / "config.json", config(server.port, **files))
    fill(outbox, archive)
    trace = tmp_path / "trace"
    r = run([strace, "-qq", "-o", str(trace), "-e",
             "trace=openat,fsync,mkdir,unlink,rename,renameat2,link", parcelo_bin()],
            tmp_path)
    assert r.returncode == 0, r.stdout.decode()
    events = disk_events(trace)
    changes = [e for e in events if e[0] != "flush"]
    assert changes, events

    def flushed_after(i, folder):
        return ("flush", folder, None) in events[i + 1:]

    first_disposal = min(i for i, e in enumerate(events)
                         if e[0] != "flush" and e[1].startswith("outbox/")
                         and RECORD not in e[1])
    for i, (what, path, other) in enumerate(events):
        if what == "mkdir":
            parent = os.path.dirname(path)
            # Made durable in its parent before any source goes.
            assert ("flush", parent, None) in events[i + 1:first_disposal], (path, events)
        elif what in ("unlink", "rename", "renameat2"):
            for p in (path, other) if other else (path,):
                assert flushed_after(i, os.path.dirname(p)), (what, p, events)
    # The record goes only after the folders the files left and entered
    # are flushed.
    (gone,) = [i for i, e in enumerate(events)
               if e[0] == "unlink" and e[1] == "outbox/" + RECORD]
    touched = {os.path.dirname(p) for what, path, other in events[first_disposal:gone]
               if what != "flush" for p in (path, other) if p and RECORD not in p}
    for folder in touched:
        assert ("flush", folder, None) in events[first_disposal:gone], (folder, events)
