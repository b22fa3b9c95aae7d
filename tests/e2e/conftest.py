"""Fixtures for running the real parcelo binary against a real SMTP server."""

import json
import os
import ssl
import subprocess
import threading
from dataclasses import dataclass, field
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

USER = "parcelo"
PASSWORD = "s3cret pass"


def parcelo_bin():
    path = os.environ.get("PARCELO_BIN")
    if not path:
        pytest.fail("PARCELO_BIN is not set; run the end-to-end tests through ctest")
    return path


@dataclass
class Run:
    returncode: int
    stdout: str
    stderr: str


def run_parcelo(args, cwd, env_extra=None, timeout=60):
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update(env_extra or {})
    p = subprocess.run([parcelo_bin(), *args], cwd=cwd, env=env,
                       capture_output=True, timeout=timeout)
    return Run(p.returncode, p.stdout.decode("utf-8", "replace"),
               p.stderr.decode("utf-8", "replace"))


@pytest.fixture(scope="session")
def certs(tmp_path_factory):
    """A CA and a server certificate for localhost and 127.0.0.1 that it signed."""
    d = tmp_path_factory.mktemp("certs")

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=parcelo test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    (d / "ext.cnf").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    return d


@dataclass
class Received:
    mail_from: str
    rcpt_tos: list
    content: bytes
    auth: tuple = None


@dataclass
class Handler:
    messages: list = field(default_factory=list)
    refuse_rcpt: set = field(default_factory=set)
    refuse_data: bool = False

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse_rcpt:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse_data:
            return "554 5.6.0 message refused"
        self.messages.append(Received(envelope.mail_from, list(envelope.rcpt_tos),
                                      envelope.original_content or envelope.content,
                                      getattr(session, "parcelo_auth", None)))
        return "250 OK queued"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    if ok:
        session.parcelo_auth = (mechanism, auth_data.login.decode())
    return AuthResult(success=ok, handled=False)


class Server:
    """aiosmtpd on 127.0.0.1: plain, STARTTLS or implicit TLS."""

    def __init__(self, mode, certs, exclude=(), hostname="127.0.0.1"):
        self.handler = Handler()
        kwargs = dict(hostname=hostname, port=0, authenticator=authenticator,
                      auth_exclude_mechanism=list(exclude), data_size_limit=0)
        ctx = None
        if mode in ("starttls", "ssl"):
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(certs / "server.pem", certs / "server.key")
        if mode == "plain":
            kwargs["auth_require_tls"] = False
        elif mode == "starttls":
            kwargs.update(tls_context=ctx, require_starttls=True)
        else:
            # aiosmtpd only counts STARTTLS as encryption; this connection is
            # encrypted from its first byte.
            kwargs.update(ssl_context=ctx, auth_require_tls=False)
        kwargs["port"] = free_port(hostname)
        self.port = kwargs["port"]
        self.controller = Controller(self.handler, **kwargs)
        self.controller.start()

    def stop(self):
        self.controller.stop()


def free_port(hostname):
    import socket
    with socket.socket() as s:
        s.bind((hostname, 0))
        return s.getsockname()[1]


@pytest.fixture
def smtp_server(certs):
    servers = []

    def start(mode="plain", exclude=(), hostname="127.0.0.1"):
        s = Server(mode, certs, exclude, hostname)
        servers.append(s)
        return s

    yield start
    for s in servers:
        s.stop()


def write_config(path: Path, doc: dict):
    path.write_text(json.dumps(doc, indent=2))
    path.chmod(0o600)
