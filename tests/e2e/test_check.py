"""-check: connect and sign in, then stop; nothing is sent or disposed of."""

import re

import pytest

from conftest import run_parcelo, write_config
from test_mail import FILES, config, outbox  # noqa: F401 (a fixture)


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
            if "[info] " in line]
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
