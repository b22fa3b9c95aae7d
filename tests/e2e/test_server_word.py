"""What the server says, taken exactly: early replies, aborted data, SIZE,
relays without AUTH, the TLS close and the Message-ID."""

import email
import email.policy
import os
import re
import socket
import ssl

import pytest
from conftest import PASSWORD, USER, make_config, make_outbox, run_parcelo, write_config


def config(port, host="localhost", user=USER, password=PASSWORD, **files):
    return make_config(port, smtp={"host": host, "username": user, "password": password},
                       mail={"body": "see attached\n"},
                       files={"delete_source_files": True, **files})


def test_a_reply_in_the_middle_of_the_data_is_no_verdict(tmp_path, raw_server):
    out = make_outbox(tmp_path, {"big.bin": os.urandom(8 << 20)})

    def script(conn, reader):
        reader.dialogue_until_data()
        while len(reader.server.received) < (1 << 20):
            reader._fill()
        conn.sendall(b"250 2.0.0 accepted early\r\n")
        rest = reader.until_closed()
        assert not rest.endswith(b"\r\n.\r\n"), "the data was ended"

    server = raw_server(script)
    write_config(tmp_path / "config.json", config(server.port, host="127.0.0.1"))
    r = run_parcelo([], tmp_path)
    server.join()
    assert r.returncode == 1
    assert ("[error] Failed to send mail: server replied before the end of the data: "
            "250 2.0.0 accepted early\n") in r.stdout
    assert [p.name for p in out.iterdir()] == ["big.bin"]


def test_an_attachment_that_fails_mid_data_ends_no_message(tmp_path, raw_server):
    out = make_outbox(tmp_path, {"a.bin": os.urandom(1 << 20)})
    # A regular file whose read fails: the reader's own memory at address 0.
    os.symlink("/proc/self/mem", out / "b.mem")

    def script(conn, reader):
        reader.dialogue_until_data()
        rest = reader.until_closed()
        assert len(reader.server.received) > (1 << 20)
        assert not rest.endswith(b"\r\n.\r\n"), "the data was ended"
        assert b"QUIT" not in rest[-64:]

    server = raw_server(script)
    write_config(tmp_path / "config.json", config(server.port, host="127.0.0.1"))
    r = run_parcelo([], tmp_path)
    server.join()
    assert r.returncode == 1
    assert ('[error] Failed to send mail: SMTP error (during transmission of attachment '
            '"b.mem"): read outbox/b.mem: Input/output error\n') in r.stdout
    assert "writer close" not in r.stdout
    assert sorted(p.name for p in out.iterdir()) == ["a.bin", "b.mem"]


def test_tls_is_closed_with_close_notify_and_no_wait(tmp_path, raw_server, certs):
    make_outbox(tmp_path, {"a.txt": b"x\n"})
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(certs / "server.pem", certs / "server.key")
    ctx.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    closed = []

    def script(conn, _):
        from conftest import LineReader
        # A connection that ends without close_notify raises instead of
        # reading as the end of the stream.
        tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
        reader = LineReader(tls, server)
        reader.dialogue_until_data()
        while not reader.line() == ".":
            pass
        tls.sendall(b"250 queued\r\n")
        assert reader.line() == "QUIT"
        tls.sendall(b"221 bye\r\n")
        assert tls.recv(64) == b""  # the client's close_notify
        # Then its end of the connection, without waiting for ours (which
        # the client would wait a second for).
        raw = socket.socket(fileno=os.dup(tls.fileno()))
        raw.settimeout(0.8)
        try:
            assert raw.recv(1, socket.MSG_PEEK) == b""
        finally:
            raw.close()
        closed.append(True)

    server = raw_server(script)
    doc = config(server.port)
    doc["smtp"]["ssl"] = True
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo([], tmp_path, {"SSL_CERT_FILE": str(certs / "ca.pem")})
    server.join()
    assert r.returncode == 0, r.stdout
    assert closed == [True]


def test_size_over_the_servers_limit_is_refused_before_the_upload(tmp_path,
                                                                   smtp_server):
    out = make_outbox(tmp_path, {"big.bin": os.urandom(300_000)})
    server = smtp_server("plain", size_limit=100_000)
    write_config(tmp_path / "config.json", config(server.port))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    m = re.search(r"\[error\] Failed to send mail: message of (\d+) bytes exceeds the server's limit of 100000 bytes; "
                  r"set mail.split to send the files in several mails\n",
                  r.stdout)
    assert m and int(m.group(1)) > 400_000, r.stdout
    assert server.handler.messages == []
    assert [p.name for p in out.iterdir()] == ["big.bin"]


def test_declared_size_is_what_the_server_received(tmp_path, smtp_server):
    make_outbox(tmp_path, {"a.txt": b".dot\nline\r\n", "b.bin": os.urandom(100_001),
                           "empty": b""})
    server = smtp_server("plain", size_limit=50_000_000)
    write_config(tmp_path / "config.json", config(server.port))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    (got,) = server.handler.messages
    (size,) = [o for o in got.mail_options if o.startswith("SIZE=")]
    assert int(size[5:]) == len(got.content)


@pytest.mark.parametrize("auth", [False, True], ids=["no AUTH", "AUTH offered"])
def test_relay_and_no_credentials(tmp_path, smtp_server, auth):
    out = make_outbox(tmp_path, {"a.txt": b"x\n"})
    server = smtp_server("plain", auth=auth)
    write_config(tmp_path / "config.json", config(server.port, user="", password=""))
    r = run_parcelo(["-debug"], tmp_path)
    assert r.returncode == 0, r.stdout
    assert ("smtp.SendMail: No credentials configured; going on without "
            "authentication") in r.stdout
    (got,) = server.handler.messages
    assert got.auth is None
    assert list(out.iterdir()) == []


def test_message_id_is_well_formed_and_new_for_every_mail(tmp_path, smtp_server):
    server = smtp_server("plain")
    (tmp_path / "outbox").mkdir()
    doc = config(server.port)
    doc["send_without_files"] = True
    write_config(tmp_path / "config.json", doc)
    ids = []
    for _ in range(2):
        assert run_parcelo([], tmp_path).returncode == 0
    for got in server.handler.messages:
        msg = email.message_from_bytes(got.content, policy=email.policy.default)
        assert not msg.defects
        ids.append(msg["Message-ID"])
        assert re.fullmatch(r"<[0-9a-f]{32}@example\.com>", ids[-1])
        head = got.content.split(b"\r\n")
        assert head[0].startswith(b"Date: ") and head[1].startswith(b"Message-ID: ")
    assert len(set(ids)) == 2


def test_subject_with_a_line_break_sends_nothing(tmp_path, smtp_server):
    out = make_outbox(tmp_path, {"a.txt": b"x\n"})
    server = smtp_server("plain")
    doc = config(server.port)
    doc["mail"]["subject"] = "files\r\nBcc: someone@example.com"
    write_config(tmp_path / "config.json", doc)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert ("[error] Failed to send mail: mail subject must not contain CR or LF\n"
            in r.stdout)
    assert server.handler.messages == []
    assert [p.name for p in out.iterdir()] == ["a.txt"]
