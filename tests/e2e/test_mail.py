"""A whole run: the real binary mails a folder's files to a real SMTP server."""

import datetime
import email
import email.policy
import os
import re

import pytest

from conftest import USER, make_config, make_outbox, run_parcelo, write_config

FILES = {
    "report.pdf": os.urandom(100_000),
    "notes.txt": b".leading dot\n..two\n.\r\nend without break",
    "data.bin": bytes(range(256)) * 3 + b"\x00\r\n\n\r.",
    "empty.dat": b"",
    "fifty-seven": b"x" * 57,
    'we"ird\\name.txt': b"quoted name\n",
}


@pytest.fixture
def outbox(tmp_path):
    out = make_outbox(tmp_path, FILES)
    (out / "sub.pdf").mkdir()  # folders are never picked
    return out


MAIL = {"to": ["a@example.com", "b@example.com"], "copy": ["c@example.com"],
        "blind_copy": ["hidden@example.com"], "subject": "Nightly files ✓",
        "body": "Hello,\nthe files are attached = done.\n"}


def config(server_port, mail=None, **sections):
    return make_config(server_port, mail={**MAIL, **(mail or {})}, **sections)


def parse(received):
    return email.message_from_bytes(received.content, policy=email.policy.default)


def attachments(msg):
    return [(p.get_filename(), p.get_content_type(), p.get_payload(decode=True))
            for p in msg.iter_attachments()]


def today_utc():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d")


def test_plain_to_localhost_moves_and_renames_after_success(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", config(server.port, files={
        "source": "outbox", "move_source_files": True, "rename_source_files": True,
        "destination": "archive/{year}/{month}",
        "rename": "{orig_filename}_{year}{month}{day}{orig_fileext}"}))
    before = today_utc()
    r = run_parcelo(["-debug"], tmp_path)
    after = today_utc()
    assert r.returncode == 0, r.stdout
    assert "[error]" not in r.stdout and "[warning]" not in r.stdout

    (got,) = server.handler.messages
    assert got.auth[1] == USER
    assert got.mail_from == "robot@example.com"
    assert got.rcpt_tos == ["a@example.com", "b@example.com", "c@example.com",
                            "hidden@example.com"]
    msg = parse(got)
    assert msg["Subject"] == "Nightly files ✓"
    assert msg["From"] == "robot@example.com"
    head = got.content.split(b"\r\n\r\n", 1)[0].split(b"\r\n")
    assert b"To: a@example.com;b@example.com" in head
    assert b"Cc: c@example.com" in head
    assert not [h for h in head if h.lower().startswith(b"bcc:")]
    assert msg["MIME-Version"] == "1.0"
    assert re.fullmatch(r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000", msg["Date"])
    assert msg.get_content_type() == "multipart/mixed"
    assert re.fullmatch(r"[0-9a-f]{60}", msg.get_boundary())

    body = msg.get_body(("plain",))
    assert body["Content-Transfer-Encoding"] == "quoted-printable"
    assert body.get_content() == "Hello,\r\nthe files are attached = done.\r\n"

    names = sorted(FILES)  # byte order
    got_files = attachments(msg)
    assert [a[0] for a in got_files] == names
    for name, ctype, data in got_files:
        assert data == FILES[name], name
    assert dict((a[0], a[1]) for a in got_files)["report.pdf"] == "application/pdf"
    assert "filename*=utf-8''we%22ird%5Cname.txt" in got.content.decode()

    stamp = before if (tmp_path / "archive" / before[:4] / before[4:6]).exists() else after
    folder = tmp_path / "archive" / stamp[:4] / stamp[4:6]
    moved = sorted(p.name for p in folder.iterdir())
    want = []
    for name in names:
        stem, dot, ext = name.rpartition(".")
        want.append(f"{stem}_{stamp}.{ext}" if dot else f"{name}_{stamp}")
    assert moved == sorted(want)
    assert [p.name for p in (tmp_path / "outbox").iterdir()] == ["sub.pdf"]


def test_starttls_with_login_deletes_after_success(tmp_path, outbox, smtp_server, certs):
    server = smtp_server("starttls", exclude=["PLAIN"])
    write_config(tmp_path / "config.json", config(server.port,
                 smtp={"tls": True}, files={"source": "outbox", "source_regex": r"\.pdf$",
                                            "delete_source_files": True}))
    r = run_parcelo(["-debug"], tmp_path, {"SSL_CERT_FILE": str(certs / "ca.pem")})
    assert r.returncode == 0, r.stdout
    assert "Upgrading connection to SMTP host using STARTTLS" in r.stdout
    assert 'Authenticating using mechanism "LOGIN"' in r.stdout
    (got,) = server.handler.messages
    assert got.auth == ("LOGIN", USER)
    assert [a[0] for a in attachments(parse(got))] == ["report.pdf"]
    assert not (outbox / "report.pdf").exists()
    assert (outbox / "notes.txt").exists()


def test_implicit_tls_with_plain(tmp_path, outbox, smtp_server, certs):
    server = smtp_server("ssl", exclude=["LOGIN"])
    write_config(tmp_path / "config.json", config(server.port, smtp={"ssl": True},
                 files={"source": "outbox", "source_regex": "^notes"}))
    r = run_parcelo(["-debug"], tmp_path, {"SSL_CERT_FILE": str(certs / "ca.pem")})
    assert r.returncode == 0, r.stdout
    assert 'Opening SSL/TLS connection to SMTP host "localhost:' in r.stdout
    (got,) = server.handler.messages
    assert got.auth == ("PLAIN", USER)
    ((name, _, data),) = attachments(parse(got))
    assert (name, data) == ("notes.txt", FILES["notes.txt"])
    assert (outbox / "notes.txt").exists()  # no disposal configured


def test_untrusted_certificate_fails_unless_verification_is_off(tmp_path, outbox,
                                                                 smtp_server):
    server = smtp_server("ssl")
    doc = config(server.port, smtp={"ssl": True},
                 files={"source": "outbox", "delete_source_files": True})
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert "[error] Failed to send mail: TLS dial error: tls: certificate verify failed" \
        in r.stdout
    assert server.handler.messages == []
    assert sorted(p.name for p in outbox.iterdir()) == sorted([*FILES, "sub.pdf"])

    doc["smtp"]["insecure_skip_verify"] = True
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    assert ("[warning] smtp.insecure_skip_verify is set: the server's certificate is "
            "not checked\n") in r.stdout
    assert len(server.handler.messages) == 1
    assert [p.name for p in outbox.iterdir()] == ["sub.pdf"]


@pytest.mark.parametrize("refusal, logged", [
    ("rcpt", "[error] Failed to send mail: SMTP error (during rcpt to): "
             "550 5.1.1 no such user"),
    ("data", "[error] Failed to send mail: 554 5.6.0 message refused"),
])
def test_refusal_keeps_every_file(tmp_path, outbox, smtp_server, refusal, logged):
    server = smtp_server("plain")
    if refusal == "rcpt":
        server.handler.refuse_rcpt.add("b@example.com")
    else:
        server.handler.refuse_data = True
    write_config(tmp_path / "config.json", config(server.port, files={
        "source": "outbox", "delete_source_files": True}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert logged in r.stdout
    # The refusal is the one error line.
    assert r.stdout.count("[error]") == 1, r.stdout
    assert server.handler.messages == []
    for name, data in FILES.items():
        assert (outbox / name).read_bytes() == data


def test_credentials_never_go_unencrypted_to_another_host(tmp_path, outbox, smtp_server):
    # 127.0.0.2 is this machine too, but not by one of the names that may
    # receive credentials in the clear.
    server = smtp_server("plain", hostname="127.0.0.2")
    doc = config(server.port, smtp={"host": "127.0.0.2"})
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert "[error] Failed to send mail: SMTP error (during auth): unencrypted connection" \
        in r.stdout
    assert r.stdout.count("[error]") == 1  # the session ended with QUIT
    assert server.handler.messages == []


def test_send_without_files(tmp_path, smtp_server):
    server = smtp_server("plain")
    (tmp_path / "outbox").mkdir()
    write_config(tmp_path / "config.json", config(
        server.port, send_without_files=True,
        mail={"body": "<p>nothing today</p>", "body_is_html": True}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    (got,) = server.handler.messages
    msg = parse(got)
    assert msg.get_content_type() == "text/html"
    assert got.content.endswith(
        b"MIME-Version: 1.0\r\n"
        b'Content-Type: text/html; charset="utf-8"\r\n'
        b"Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        b"<p>nothing today</p>\r\n")


def test_nothing_to_send_exits_0_without_mail(tmp_path, smtp_server):
    server = smtp_server("plain")
    (tmp_path / "outbox").mkdir()
    write_config(tmp_path / "config.json",
                 config(server.port, files={"delete_source_files": True}))
    r = run_parcelo([], tmp_path)
    assert (r.returncode, r.stdout) == (0, "")
    assert server.handler.messages == []


def test_more_files_than_the_soft_open_file_limit(tmp_path, smtp_server):
    """Every picked file stays open until the mail is sent, so parcelo raises
    its soft limit of open files to the hard limit."""
    import resource
    server = smtp_server("plain")
    out = make_outbox(tmp_path, {f"f{i:03}.txt": str(i) for i in range(150)})
    write_config(tmp_path / "config.json", config(server.port, files={
        "source": "outbox", "delete_source_files": True}))

    def low_soft_limit():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, max(hard, 1024)))

    import subprocess
    from conftest import parcelo_bin
    p = subprocess.run([parcelo_bin()], cwd=tmp_path, capture_output=True, text=True,
                       env={"PATH": "/usr/bin:/bin"}, preexec_fn=low_soft_limit,
                       timeout=60)
    assert p.returncode == 0, p.stdout
    (got,) = server.handler.messages
    assert len(attachments(parse(got))) == 150
    assert list(out.iterdir()) == []
