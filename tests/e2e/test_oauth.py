"""OAuth 2.0 tokens from a fake token endpoint: each grant, the cache in the
state file, rotated refresh tokens, runs that share a state file, and every
way the endpoint can fail. The token is fetched before the run connects to
the SMTP server, so these runs point at a port where nothing listens and
look at the token side only."""

import base64
import hashlib
import json
import os
import signal
import socket
import subprocess
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from conftest import OMIT, make_config, make_outbox, parcelo_bin, run_parcelo, write_config
from token_endpoint import (CLIENT_ID, CLIENT_SECRET, MAILBOX, SERVICE_ACCOUNT,
                            TokenEndpoint)


@pytest.fixture(scope="session")
def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture
def endpoint(certs, rsa_key):
    e = TokenEndpoint(certs, rsa_key.public_key())
    yield e
    e.stop()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def oauth_config(port, oauth2, smtp=None, files=None):
    """MAILBOX signs in at `port` with `oauth2` in place of a password."""
    smtp = {"username": MAILBOX, "password": OMIT, "oauth2": oauth2, **(smtp or {})}
    return make_config(port, smtp=smtp, files=files,
                       mail={"from": MAILBOX, "to": ["office@example.com"], "subject": "s"})


def config(tmp_path, oauth2, smtp_port=None):
    make_outbox(tmp_path, {"a.pdf": "scan"})
    write_config(tmp_path / "config.json",
                 oauth_config(smtp_port or closed_port(), oauth2, smtp={"tls": True},
                              files={"delete_source_files": True}))


def run(tmp_path, certs, args=("-debug",)):
    return run_parcelo(list(args), tmp_path, {"SSL_CERT_FILE": str(certs / "ca.pem")})


def state(tmp_path):
    return json.loads((tmp_path / "parcelo-oauth2.json").read_text())


def error_lines(r):
    return [l.split("] ", 1)[1] for l in r.stdout.splitlines() if "[error]" in l]


def secret_file(tmp_path, name, content):
    (tmp_path / name).write_text(content)
    (tmp_path / name).chmod(0o600)
    return name


def assert_no_secret(r, *secrets):
    for s in secrets:
        assert s not in r.stdout and s not in r.stderr


def secret_grant(tmp_path, endpoint, **extra):
    return {"token_url": endpoint.url, "grant": "client_credentials",
            "client_id": CLIENT_ID,
            "client_secret_file": secret_file(tmp_path, "secret", CLIENT_SECRET + "\n"),
            **extra}


def test_client_secret_token_is_cached_in_the_state_file(tmp_path, certs, endpoint):
    config(tmp_path, secret_grant(tmp_path, endpoint))
    first = run(tmp_path, certs)
    second = run(tmp_path, certs)
    assert len(endpoint.issued) == 1, first.stdout
    assert endpoint.requests[0]["client_secret"] == CLIENT_SECRET
    saved = state(tmp_path)
    assert saved["access_token"] == endpoint.issued[0]
    assert abs(saved["expires_at"] - (time.time() + 3600)) < 60
    assert (tmp_path / "parcelo-oauth2.json").stat().st_mode & 0o777 == 0o600
    assert "Using the cached access token" in second.stdout
    for r in (first, second):
        # The token was had; the run fails only at the SMTP server.
        assert r.returncode == 1
        assert (tmp_path / "outbox" / "a.pdf").exists()
        assert_no_secret(r, CLIENT_SECRET, endpoint.issued[0])


def test_a_token_about_to_expire_is_fetched_anew(tmp_path, certs, endpoint):
    endpoint.expires_in = "5"  # a string, and less than ten minutes
    config(tmp_path, secret_grant(tmp_path, endpoint))
    run(tmp_path, certs)
    r = run(tmp_path, certs)
    assert len(endpoint.issued) == 2, r.stdout
    assert state(tmp_path)["access_token"] == endpoint.issued[1]


def certificate_grant(tmp_path, endpoint, rsa_key):
    """A client certificate and key, with the endpoint expecting them."""
    import datetime
    name = x509.Name([x509.NameAttribute(x509.oid.NameOID.COMMON_NAME, "app")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(rsa_key.public_key()).serial_number(1)
            .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
            .sign(rsa_key, hashes.SHA256()))
    der = cert.public_bytes(serialization.Encoding.DER)
    endpoint.thumbprint = base64.urlsafe_b64encode(
        hashlib.sha256(der).digest()).rstrip(b"=").decode()
    secret_file(tmp_path, "app.pem",
                cert.public_bytes(serialization.Encoding.PEM).decode())
    secret_file(tmp_path, "app.key", rsa_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()).decode())
    return {"token_url": endpoint.url, "grant": "client_credentials",
            "client_id": CLIENT_ID, "client_certificate_file": "app.pem",
            "client_key_file": "app.key"}


def service_account_grant(tmp_path, endpoint, rsa_key):
    key = {"type": "service_account", "client_email": SERVICE_ACCOUNT,
           "private_key_id": "k1", "private_key": rsa_key.private_bytes(
               serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
               serialization.NoEncryption()).decode()}
    secret_file(tmp_path, "sa.json", json.dumps(key))
    return {"provider": "google", "token_url": endpoint.url,
            "grant": "service_account", "service_account_file": "sa.json"}


def test_client_certificate_signs_an_assertion(tmp_path, certs, endpoint, rsa_key):
    config(tmp_path, certificate_grant(tmp_path, endpoint, rsa_key))
    r = run(tmp_path, certs)
    assert len(endpoint.issued) == 1, r.stdout
    assert "client_secret" not in endpoint.requests[0]
    assert_no_secret(r, endpoint.requests[0]["client_assertion"])


def test_service_account_assertion(tmp_path, certs, endpoint, rsa_key):
    config(tmp_path, service_account_grant(tmp_path, endpoint, rsa_key))
    r = run(tmp_path, certs)
    assert len(endpoint.issued) == 1, r.stdout
    assert_no_secret(r, endpoint.requests[0]["assertion"])


def test_token_file(tmp_path, certs, endpoint):
    secret_file(tmp_path, "token", "kept-by-another-tool\r\n")
    config(tmp_path, {"grant": "token_file", "token_file": "token"})
    r = run(tmp_path, certs)
    assert endpoint.requests == []
    assert "Using the access token in \"token\"" in r.stdout
    assert not (tmp_path / "parcelo-oauth2.json").exists()
    assert_no_secret(r, "kept-by-another-tool")


def test_token_file_that_cannot_be_sent_fails_before_connecting(tmp_path, raw_server):
    connected = []
    server = raw_server(lambda conn, reader: connected.append(True))
    secret_file(tmp_path, "token", "ab:cd\n")
    config(tmp_path, {"grant": "token_file", "token_file": "token"},
           smtp_port=server.port)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert error_lines(r) == [
        'Failed to send mail: Could not read the OAuth access token: '
        'smtp.oauth2.token_file "token": it holds characters a bearer token '
        'cannot (only letters, digits, -._~+/ and a trailing =)'], r.stdout
    assert connected == []
    assert (tmp_path / "outbox" / "a.pdf").exists()


def refresh_grant(tmp_path, endpoint, seed="rt-seed"):
    endpoint.refresh_tokens.add(seed)
    return {"token_url": endpoint.url, "grant": "refresh_token",
            "client_id": CLIENT_ID, "client_secret": CLIENT_SECRET,
            "refresh_token_file": secret_file(tmp_path, "seed", seed + "\n")}


def test_rotated_refresh_token_outlives_a_killed_run(tmp_path, certs, endpoint,
                                                     raw_server):
    endpoint.rotate = True
    endpoint.expires_in = 60  # never reused: every run refreshes
    connected = threading.Event()

    def script(conn, reader):
        connected.set()
        time.sleep(30)  # holds the run until the test kills it

    server = raw_server(script)
    config(tmp_path, refresh_grant(tmp_path, endpoint), smtp_port=server.port)
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(certs / "ca.pem")}
    p = subprocess.Popen([parcelo_bin()], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert connected.wait(30), "the run never reached the SMTP server"
    finally:
        p.send_signal(signal.SIGKILL)
        p.communicate()
    # The seed is spent; the rotated token is in the state file already.
    assert state(tmp_path)["refresh_token"] == "rt-0-rotated"
    assert endpoint.refresh_tokens == {"rt-0-rotated"}
    server.stop()
    config(tmp_path, refresh_grant(tmp_path, endpoint, "rt-0-rotated"))
    secret_file(tmp_path, "seed", "rt-seed\n")  # the seed as it was
    r = run(tmp_path, certs)
    assert endpoint.requests[1]["refresh_token"] == "rt-0-rotated"
    assert len(endpoint.issued) == 2, r.stdout
    assert state(tmp_path)["refresh_token"] == "rt-1-rotated"
    assert_no_secret(r, "rt-0-rotated", "rt-1-rotated", CLIENT_SECRET)


def test_a_new_seed_wins_over_the_kept_refresh_token(tmp_path, certs, endpoint):
    endpoint.rotate = True
    endpoint.expires_in = 60
    config(tmp_path, refresh_grant(tmp_path, endpoint))
    run(tmp_path, certs)
    endpoint.refresh_tokens.add("rt-authorised-again")
    secret_file(tmp_path, "seed", "rt-authorised-again")
    run(tmp_path, certs)
    assert endpoint.requests[1]["refresh_token"] == "rt-authorised-again"


def test_two_runs_at_once_refresh_once(tmp_path, certs, endpoint):
    # Two folders of one account, as two template instances: one state file.
    endpoint.delay = 1
    shared = str(tmp_path / "shared-state.json")
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(certs / "ca.pem")}
    runs = []
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        config(tmp_path / name, secret_grant(tmp_path / name, endpoint,
                                             state_file=shared))
        runs.append(subprocess.Popen([parcelo_bin(), "-debug"], cwd=tmp_path / name,
                                     env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE))
    outs = [p.communicate(timeout=60)[0].decode() for p in runs]
    assert len(endpoint.issued) == 1, outs
    assert sum("Using the cached access token" in o for o in outs) == 1, outs


FIX_SECRET = "the client secret is wrong or has expired"


@pytest.mark.parametrize("fault, line", [
    (("invalid_client", "AADSTS7000215: Invalid client secret provided.", 401),
     "HTTP 401, invalid_client: AADSTS7000215: Invalid client secret provided.: "
     + FIX_SECRET),
    (("invalid_grant", "AADSTS70008: The refresh token has expired.", 400),
     "HTTP 400, invalid_grant: AADSTS70008: The refresh token has expired.: "
     "the refresh token has expired or was revoked: authorise again"),
    ((429, {"Retry-After": "30"}, b"slow down"),
     "HTTP 429 (no content type): the token endpoint is limiting requests: "
     "try again later"),
    ((500, {"Content-Type": "text/html"}, b"<h1>oops</h1>"),
     "HTTP 500 (text/html): the token endpoint failed: try again later"),
    ((302, {"Location": "https://127.0.0.1:9/elsewhere"}, b""),
     "HTTP 302, a redirect to \"https://127.0.0.1:9/elsewhere\" that is not "
     "followed; set token_url to the token endpoint itself"),
    ((200, {"Content-Type": "text/html"}, b"<html>sign in</html>"),
     "HTTP 200, but the answer is not JSON (text/html)"),
    ((200, {"Content-Type": "application/json"}, b"{" + b" " * 70000 + b"}"),
     "the answer is larger than 65536 bytes"),
], ids=["invalid_client", "invalid_grant", "429", "500", "redirect", "not JSON",
        "over 64 KiB"])
def test_endpoint_failures_end_the_run_before_it_connects(tmp_path, certs, endpoint,
                                                          raw_server, fault, line):
    if isinstance(fault[0], str):
        fault = endpoint.refusal(fault[0], fault[1], fault[2])
    endpoint.faults.append(fault)
    connected = []
    server = raw_server(lambda conn, reader: connected.append(True))
    grant = refresh_grant(tmp_path, endpoint) if "refresh token" in line else \
        secret_grant(tmp_path, endpoint)
    config(tmp_path, grant, smtp_port=server.port)
    r = run(tmp_path, certs)
    assert r.returncode == 1
    assert error_lines(r) == [
        f"Failed to send mail: Could not get an OAuth access token from "
        f"{endpoint.url}: {line}"], r.stdout
    assert connected == []
    assert (tmp_path / "outbox" / "a.pdf").exists()
    assert_no_secret(r, CLIENT_SECRET, "rt-seed")


def test_endpoint_certificate_is_verified(tmp_path, endpoint):
    config(tmp_path, secret_grant(tmp_path, endpoint))
    r = run_parcelo([], tmp_path)  # the test CA is not trusted
    assert r.returncode == 1
    assert endpoint.requests == []
    (line,) = error_lines(r)
    assert line.startswith(f"Failed to send mail: Could not get an OAuth access "
                           f"token from {endpoint.url}: "), line


def test_endpoint_certificate_must_name_the_endpoint(tmp_path, certs, rsa_key):
    # Signed by the trusted CA, but for another host than the URL's.
    d = tmp_path / "other-cert"
    d.mkdir()

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "other.key", "-out", "other.csr", "-subj", "/CN=other.example")
    (d / "ext.cnf").write_text(
        "subjectAltName=DNS:other.example\n"
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "other.csr", "-CA", str(certs / "ca.pem"),
            "-CAkey", str(certs / "ca.key"), "-CAserial", "other.srl",
            "-CAcreateserial", "-out", "other.pem", "-days", "2", "-extfile", "ext.cnf")
    endpoint = TokenEndpoint(d, rsa_key.public_key(), "other.pem", "other.key")
    try:
        config(tmp_path, secret_grant(tmp_path, endpoint))
        r = run(tmp_path, certs)
    finally:
        endpoint.stop()
    assert r.returncode == 1
    assert endpoint.requests == []
    (line,) = error_lines(r)
    assert line.startswith(f"Failed to send mail: Could not get an OAuth access "
                           f"token from {endpoint.url}: "), line
    assert (tmp_path / "outbox" / "a.pdf").exists()


@pytest.mark.parametrize("oauth2, smtp, why", [
    ({"grant": "password"}, {},
     'smtp.oauth2.grant "password" is unknown; set it to client_credentials, '
     'refresh_token, service_account or token_file'),
    ({"grant": "client_credentials", "provider": "microsoft", "tenant": "t",
      "client_id": "c", "client_secret": "s",
      "token_url": "http://login.example.com/token"}, {},
     'smtp.oauth2.token_url "http://login.example.com/token" is http to another '
     'machine; use https (plain http is only for a server on this machine)'),
    ({"grant": "token_file", "token_file": "t"}, {"password": "p"},
     "smtp.password is set as well as smtp.oauth2; remove the password (a token "
     "is never sent as one)"),
    ({"grant": "client_credentials", "provider": "microsoft", "tenant": "t",
      "client_id": "c", "client_secret_file": "missing"}, {},
     'smtp.oauth2.client_secret_file "missing": open missing: No such file or '
     'directory'),
], ids=["unknown grant", "http", "password too", "missing secret file"])
def test_mistakes_are_configuration_errors(tmp_path, oauth2, smtp, why):
    (tmp_path / "outbox").mkdir()
    write_config(tmp_path / "config.json", oauth_config(1, oauth2, smtp=smtp))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    assert error_lines(r) == [f"Could not decode configuration: {why}"]


def test_readable_secret_files_are_flagged(tmp_path, endpoint):
    config(tmp_path, secret_grant(tmp_path, endpoint, client_secret_file="secret"))
    (tmp_path / "secret").chmod(0o644)
    r = run_parcelo([], tmp_path)
    assert "[warning] secret is readable by other users and holds a secret\n" \
        in r.stdout


def test_a_signal_ends_a_stalled_token_request(tmp_path, certs, endpoint):
    endpoint.delay = 30  # the endpoint takes the request and never answers
    config(tmp_path, secret_grant(tmp_path, endpoint))
    env = {"PATH": "/usr/bin:/bin", "SSL_CERT_FILE": str(certs / "ca.pem")}
    p = subprocess.Popen([parcelo_bin()], cwd=tmp_path, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 30
        while not endpoint.requests and time.monotonic() < deadline:
            time.sleep(0.02)
        assert endpoint.requests, "the request never reached the endpoint"
        time.sleep(0.3)
        signalled = time.monotonic()
        p.send_signal(signal.SIGTERM)
        out, _ = p.communicate(timeout=20)
        waited = time.monotonic() - signalled
    finally:
        if p.poll() is None:
            p.kill()
    # Within about a second; the margin is for a loaded machine, far below
    # the 30 s the endpoint would hold the run.
    assert waited < 3, waited
    assert p.returncode == 1
    assert out.decode().endswith(
        "[error] Interrupted by SIGTERM; nothing was disposed of\n"), out
    assert (tmp_path / "outbox" / "a.pdf").exists()


def test_ca_file_is_trusted_by_the_token_endpoint_too(tmp_path, certs, endpoint):
    config(tmp_path, secret_grant(tmp_path, endpoint))
    doc = json.loads((tmp_path / "config.json").read_text())
    doc["smtp"]["ca_file"] = str(certs / "ca.pem")
    write_config(tmp_path / "config.json", doc)
    # No SSL_CERT_FILE: the system's store does not know the test CA.
    r = run_parcelo(["-debug"], tmp_path)
    assert len(endpoint.issued) == 1, r.stdout
    # The token was had; the run fails only at the SMTP server.
    assert r.returncode == 1


def test_short_test_secret_does_not_garble_the_providers_words(tmp_path, certs, endpoint,
                                                                raw_server):
    # A08: a secret of a common word; the endpoint does not take it.
    endpoint.faults.append(endpoint.refusal(
        "invalid_client", "AADSTS7000215: Invalid client secret provided.", 401))
    connected = []
    server = raw_server(lambda conn, reader: connected.append(True))
    grant = secret_grant(tmp_path, endpoint)
    grant["client_secret_file"] = secret_file(tmp_path, "secret", "secret\n")
    config(tmp_path, grant, smtp_port=server.port)
    before = sorted(p.name for p in (tmp_path / "outbox").iterdir())
    r = run(tmp_path, certs, args=())
    assert r.returncode == 1
    warnings = [l.split("] ", 1)[1] for l in r.stdout.splitlines() if "[warning]" in l]
    assert warnings == ["The OAuth client secret is shorter than 8 characters: it does "
                        "not look like a real one"], r.stdout
    assert error_lines(r) == [
        f"Failed to send mail: Could not get an OAuth access token from "
        f"{endpoint.url}: HTTP 401, invalid_client: AADSTS7000215: Invalid client "
        f"secret provided.: {FIX_SECRET}"], r.stdout
    assert connected == []
    assert sorted(p.name for p in (tmp_path / "outbox").iterdir()) == before
