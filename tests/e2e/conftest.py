"""Fixtures for running the real parcelo binary against a real SMTP server."""

import base64
import json
import os
import ssl
import subprocess
import threading
from dataclasses import dataclass, field
from pathlib import Path

import pytest
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import MISSING, SMTP, AuthResult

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


def parcelo_env(env_extra=None):
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC"}
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env.update(env_extra or {})
    return env


def run_parcelo(args, cwd, env_extra=None, timeout=60, preexec_fn=None):
    p = subprocess.run([parcelo_bin(), *args], cwd=cwd, env=parcelo_env(env_extra),
                       capture_output=True, timeout=timeout, preexec_fn=preexec_fn)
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
    mail_options: list = None
    peer: tuple = None  # the client's address and port: one per connection


@dataclass
class Handler:
    messages: list = field(default_factory=list)
    refuse_rcpt: set = field(default_factory=set)
    refuse_data: bool = False
    refuse_mails: set = field(default_factory=set)  # by number, from 1
    data_calls: int = 0
    # aiosmtpd takes commands in groups but does not say so.
    pipelining: bool = True

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.pipelining:
            responses.insert(1, "250-PIPELINING")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse_rcpt:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.data_calls += 1
        if self.refuse_data or self.data_calls in self.refuse_mails:
            return "554 5.6.0 message refused"
        self.messages.append(Received(envelope.mail_from, list(envelope.rcpt_tos),
                                      envelope.original_content or envelope.content,
                                      getattr(session, "parcelo_auth", None),
                                      list(envelope.mail_options), session.peer))
        return "250 OK queued"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()
    if ok:
        session.parcelo_auth = (mechanism, auth_data.login.decode())
    return AuthResult(success=ok, handled=False)


# What a server sends when it refuses a token (RFC 7628 section 3.2.2).
BEARER_REPORT = {"status": "401", "schemes": "bearer",
                 "scope": "https://outlook.office.com/SMTP.Send"}


@dataclass
class BearerSignIn:
    mechanism: str
    inline: bool         # the response came with AUTH, not after a 334
    user: str
    token: str
    host: str = ""       # OAUTHBEARER only
    port: str = ""
    answer: bytes = None  # the client's answer to the failure report


@dataclass
class OAuthHandler(Handler):
    """Takes, with XOAUTH2 and OAUTHBEARER, the tokens that `accepts` takes
    (by default those in `tokens`) for `user`."""
    tokens: set = field(default_factory=set)
    sign_ins: list = field(default_factory=list)
    user: str = USER
    accepts: object = None

    async def auth_XOAUTH2(self, server, args):
        return await self._bearer(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self._bearer(server, args, "OAUTHBEARER")

    async def _bearer(self, server, args, mechanism):
        if len(args) == 1:
            blob = await server.challenge_auth("")
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        else:
            blob = base64.b64decode(args[1], validate=True)
        fields = blob.decode().split("\x01")
        if mechanism == "OAUTHBEARER":
            gs2 = fields.pop(0)
            assert gs2.startswith("n,a=") and gs2.endswith(","), gs2
            user = gs2[4:-1].replace("=2C", ",").replace("=3D", "=")
            kv = dict(f.split("=", 1) for f in fields if f)
        else:
            kv = dict(f.split("=", 1) for f in fields if f)
            user = kv.pop("user")
        assert fields[-2:] == ["", ""], fields
        token = kv["auth"].removeprefix("Bearer ")
        sign_in = BearerSignIn(mechanism, len(args) == 2, user, token,
                               kv.get("host", ""), kv.get("port", ""))
        self.sign_ins.append(sign_in)
        accepts = self.accepts or (lambda t: t in self.tokens)
        if user == self.user and accepts(token):
            server.session.parcelo_auth = (mechanism, user)
            return AuthResult(success=True)
        sign_in.answer = await server.challenge_auth(json.dumps(BEARER_REPORT))
        want = b"\x01" if mechanism == "OAUTHBEARER" else b""
        if sign_in.answer != want:
            return AuthResult(success=False, handled=False,
                              message="501 5.5.2 wrong answer to the report")
        return AuthResult(success=False, handled=False,
                          message="535 5.7.3 Authentication unsuccessful")


class LongLineSMTP(SMTP):
    # Response lines after a 334 may be long (RFC 4954 section 4); command
    # lines stay at 512 octets.
    line_length_limit = 16384


class LongLineController(Controller):
    def factory(self):
        return LongLineSMTP(self.handler, **self.SMTP_kwargs)


class Server:
    """aiosmtpd on 127.0.0.1: plain, STARTTLS or implicit TLS."""

    def __init__(self, mode, certs, exclude=(), hostname="127.0.0.1", size_limit=0,
                 auth=True, oauth=False):
        self.handler = OAuthHandler() if oauth else Handler()
        kwargs = dict(hostname=hostname, port=0, authenticator=authenticator,
                      auth_exclude_mechanism=list(exclude), data_size_limit=size_limit)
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
        if not auth:
            # A relay that trusts its clients: without TLS, aiosmtpd then
            # advertises no AUTH.
            assert mode == "plain"
            kwargs.update(authenticator=None, auth_require_tls=True)
        kwargs["port"] = free_port(hostname)
        self.port = kwargs["port"]
        controller = LongLineController if oauth else Controller
        self.controller = controller(self.handler, **kwargs)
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

    def start(mode="plain", exclude=(), hostname="127.0.0.1", **options):
        s = Server(mode, certs, exclude, hostname, **options)
        servers.append(s)
        return s

    yield start
    for s in servers:
        s.stop()


# A key given this value in make_config is left out of its section.
OMIT = object()


def make_config(port, smtp=None, mail=None, files=None, **sections):
    """The configuration most tests run: the test user signs in at `port` on
    localhost and one recipient gets the files of "outbox". The keys of
    `smtp`, `mail` and `files` are merged over those defaults (OMIT removes
    one); any other section is added as given."""
    doc = {
        "smtp": {"host": "localhost", "port": port, "username": USER,
                 "password": PASSWORD},
        "mail": {"from": "robot@example.com", "to": ["a@example.com"],
                 "subject": "files"},
        "files": {"source": "outbox"},
    }
    for name, given in (("smtp", smtp), ("mail", mail), ("files", files)):
        merged = {**doc[name], **(given or {})}
        doc[name] = {k: v for k, v in merged.items() if v is not OMIT}
    doc.update(sections)
    return doc


def write_config(path: Path, doc: dict):
    path.write_text(json.dumps(doc, indent=2))
    path.chmod(0o600)


def self_signed(d: Path) -> Path:
    """The folder `d`, made, holding a self-signed certificate for
    localhost (server.pem) and its key (server.key)."""
    d.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
                    "-out", "server.pem", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"],
                   cwd=d, check=True, capture_output=True)
    return d


def make_outbox(folder: Path, files=None):
    """The folder "outbox" in `folder`, holding `files` (name -> bytes or
    text)."""
    out = folder / "outbox"
    out.mkdir(exist_ok=True)
    for name, data in (files or {}).items():
        if isinstance(data, str):
            (out / name).write_text(data)
        else:
            (out / name).write_bytes(data)
    return out


class RawServer:
    """A one-connection SMTP server written by hand, for the faults a real
    server does not make: `script(conn, reader)` plays the server's side."""

    def __init__(self, script):
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.received = b""
        self.error = None
        self.thread = threading.Thread(target=self._serve, args=(script,), daemon=True)
        self.thread.start()

    def _serve(self, script):
        try:
            conn, _ = self.sock.accept()
            with conn:
                conn.settimeout(30)
                script(conn, LineReader(conn, self))
        except Exception as e:  # reported by the test through .error
            self.error = e

    def join(self, timeout=30):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the server script did not end"
        if self.error:
            raise self.error

    def stop(self):
        self.sock.close()


class LineReader:
    """Reads what the client sends, keeping every byte in server.received."""

    def __init__(self, conn, server):
        self.conn, self.server, self.buf = conn, server, b""

    def _fill(self):
        chunk = self.conn.recv(1 << 16)
        self.server.received += chunk
        self.buf += chunk
        return chunk

    def line(self):
        while b"\r\n" not in self.buf:
            if not self._fill():
                raise EOFError("client closed the connection")
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line.decode()

    def until_closed(self):
        """Reads to the end of the stream, with the bytes already buffered."""
        while self._fill():
            pass
        return self.buf

    def dialogue_until_data(self, ehlo="250-localhost\r\n250 AUTH PLAIN LOGIN"):
        """Answers the commands up to DATA with success; returns after 354."""
        self.conn.sendall(b"220 raw test server\r\n")
        while True:
            cmd = self.line()
            verb = cmd.split(" ", 1)[0].upper()
            if verb == "EHLO":
                self.conn.sendall(ehlo.encode() + b"\r\n")
            elif verb == "AUTH":
                self.conn.sendall(b"235 ok\r\n")
            elif verb == "DATA":
                self.conn.sendall(b"354 go on\r\n")
                return
            else:
                self.conn.sendall(b"250 ok\r\n")


@pytest.fixture
def raw_server():
    servers = []

    def start(script):
        s = RawServer(script)
        servers.append(s)
        return s

    yield start
    for s in servers:
        s.stop()
