"""Signing in with an OAuth 2.0 token at an SMTP server that takes XOAUTH2
and OAUTHBEARER and asks the fake token endpoint which tokens it issued."""

import email
import email.policy
import re

import pytest

from test_oauth import (MAILBOX, assert_no_secret, certificate_grant, config,  # noqa: F401
                        endpoint, error_lines, refresh_grant, rsa_key, run,
                        secret_file, secret_grant, service_account_grant, state)
from token_endpoint import CLIENT_SECRET

# Longer than Microsoft's tokens: no AUTH line can carry it.
LONG_TOKEN = "EwB" + "x" * 4500 + "-._~+/=="


@pytest.fixture
def oauth_server(smtp_server, endpoint):
    """A STARTTLS server for MAILBOX that takes what the endpoint issued."""
    def start(exclude=(), accepts=None):
        server = smtp_server("starttls", exclude=exclude, oauth=True)
        server.handler.user = MAILBOX
        server.handler.accepts = accepts or (lambda t: t in endpoint.issued)
        return server
    return start


def token_file_grant(tmp_path, endpoint, rsa_key):
    # Another tool keeps the file filled with what the endpoint gave it.
    endpoint.issue(None)
    secret_file(tmp_path, "token", endpoint.issued[-1] + "\n")
    return {"grant": "token_file", "token_file": "token"}


def delivered_files(message):
    msg = email.message_from_bytes(message.content, policy=email.policy.default)
    return {part.get_filename(): part.get_content()
            for part in msg.iter_attachments()}


@pytest.mark.parametrize("make_grant, exclude, mechanism", [
    (lambda p, e, k: secret_grant(p, e), (), "OAUTHBEARER"),
    (certificate_grant, ["OAUTHBEARER"], "XOAUTH2"),
    (lambda p, e, k: refresh_grant(p, e), ["OAUTHBEARER"], "XOAUTH2"),
    (service_account_grant, (), "OAUTHBEARER"),
    (token_file_grant, ["OAUTHBEARER"], "XOAUTH2"),
], ids=["client secret", "client certificate", "refresh token", "service account",
        "token file"])
def test_each_grant_signs_in_and_delivers(tmp_path, certs, endpoint, rsa_key,
                                          oauth_server, make_grant, exclude,
                                          mechanism):
    server = oauth_server(exclude)
    config(tmp_path, make_grant(tmp_path, endpoint, rsa_key), smtp_port=server.port)
    r = run(tmp_path, certs)
    assert r.returncode == 0, r.stdout
    (sign_in,) = server.handler.sign_ins
    assert (sign_in.mechanism, sign_in.user, sign_in.token) == \
        (mechanism, MAILBOX, endpoint.issued[-1])
    if mechanism == "OAUTHBEARER":
        assert (sign_in.host, sign_in.port) == ("localhost", str(server.port))
    (got,) = server.handler.messages
    assert got.auth == (mechanism, MAILBOX)
    assert delivered_files(got) == {"a.pdf": b"scan"}
    assert not (tmp_path / "outbox" / "a.pdf").exists()
    assert f'Authenticating using mechanism "{mechanism}"' in r.stdout
    assert_no_secret(r, endpoint.issued[-1], CLIENT_SECRET)


def test_a_refused_cached_token_is_fetched_anew_once(tmp_path, certs, endpoint,
                                                     oauth_server):
    revoked = set()
    sign_in_off = []
    server = oauth_server(accepts=lambda t: t in endpoint.issued and
                          t not in revoked and not sign_in_off)
    config(tmp_path, secret_grant(tmp_path, endpoint), smtp_port=server.port)
    assert run(tmp_path, certs).returncode == 0
    # The mailbox's administrator revoked the cached token since.
    revoked.add(endpoint.issued[0])
    (tmp_path / "outbox" / "b.pdf").write_text("second")
    r = run(tmp_path, certs)
    assert r.returncode == 0, r.stdout
    tokens = [s.token for s in server.handler.sign_ins]
    assert tokens == [endpoint.issued[0], endpoint.issued[0], endpoint.issued[1]]
    assert server.handler.sign_ins[1].answer == b"\x01"
    assert state(tmp_path)["access_token"] == endpoint.issued[1]
    assert [delivered_files(m) for m in server.handler.messages] == \
        [{"a.pdf": b"scan"}, {"b.pdf": b"second"}]
    assert "The server refused the cached access token" in r.stdout
    assert "[error]" not in r.stdout

    # A fresh token that is refused too is not tried a third time.
    sign_in_off.append(True)
    (tmp_path / "outbox" / "c.pdf").write_text("third")
    del server.handler.sign_ins[:]
    r = run(tmp_path, certs)
    assert r.returncode == 1
    assert [s.token for s in server.handler.sign_ins] == [endpoint.issued[1],
                                                          endpoint.issued[2]]
    assert len(server.handler.messages) == 2
    assert (tmp_path / "outbox" / "c.pdf").read_text() == "third"
    (line,) = error_lines(r)
    assert line.startswith("Failed to send mail: SMTP error (during auth): "
                           "535 5.7.3 Authentication unsuccessful"), line


@pytest.mark.parametrize("exclude, mechanism", [
    (["XOAUTH2"], "OAUTHBEARER"),
    (["OAUTHBEARER"], "XOAUTH2"),
])
def test_a_long_token_goes_in_two_lines(tmp_path, certs, endpoint, oauth_server,
                                        exclude, mechanism):
    server = oauth_server(exclude, accepts=lambda t: t == LONG_TOKEN)
    secret_file(tmp_path, "token", LONG_TOKEN + "\n")
    config(tmp_path, {"grant": "token_file", "token_file": "token"},
           smtp_port=server.port)
    r = run(tmp_path, certs)
    assert r.returncode == 0, r.stdout
    (sign_in,) = server.handler.sign_ins
    assert (sign_in.mechanism, sign_in.inline, sign_in.token) == \
        (mechanism, False, LONG_TOKEN)
    assert len(server.handler.messages) == 1
    assert_no_secret(r, LONG_TOKEN[:40])


def test_a_refused_token_keeps_the_files_and_says_why(tmp_path, certs, endpoint,
                                                      oauth_server):
    server = oauth_server(accepts=lambda t: False)
    secret_file(tmp_path, "token", "revoked-token")
    config(tmp_path, {"grant": "token_file", "token_file": "token"},
           smtp_port=server.port)
    r = run(tmp_path, certs)
    assert r.returncode == 1
    assert server.handler.messages == []
    assert (tmp_path / "outbox" / "a.pdf").read_text() == "scan"
    # A token from a file is not the cache's: there is no second try.
    (sign_in,) = server.handler.sign_ins
    assert sign_in.answer == b"\x01"
    assert error_lines(r) == [
        "Failed to send mail: SMTP error (during auth): 535 5.7.3 Authentication "
        "unsuccessful (SMTP AUTH is off for this mailbox, or the app lacks "
        "SMTP.SendAsApp or its permission on the mailbox); the server's report: "
        "status \"401\", scope \"https://outlook.office.com/SMTP.Send\""], r.stdout
    assert_no_secret(r, "revoked-token")


def test_check_signs_in_with_a_token(tmp_path, certs, endpoint, oauth_server):
    server = oauth_server(["OAUTHBEARER"])
    config(tmp_path, secret_grant(tmp_path, endpoint), smtp_port=server.port)
    r = run(tmp_path, certs, ["-check"])
    assert r.returncode == 0, r.stdout
    (sign_in,) = server.handler.sign_ins
    assert sign_in.token == endpoint.issued[0]
    assert server.handler.messages == []
    assert (tmp_path / "outbox" / "a.pdf").read_text() == "scan"
    assert re.search(r"; TLSv1\.[23] \S+; signed in with XOAUTH2\n", r.stdout), r.stdout
    assert_no_secret(r, endpoint.issued[0], CLIENT_SECRET)


def test_the_secret_and_state_files_in_the_source_folder_are_never_mailed(
        tmp_path, certs, endpoint, oauth_server):
    server = oauth_server()
    (tmp_path / "outbox").mkdir()
    config(tmp_path, secret_grant(tmp_path, endpoint,
                                  client_secret_file=secret_file(
                                      tmp_path, "outbox/secret", CLIENT_SECRET),
                                  state_file="outbox/state.json"),
           smtp_port=server.port)
    assert run(tmp_path, certs).returncode == 0
    (tmp_path / "outbox" / "b.pdf").write_text("second")
    r = run(tmp_path, certs)
    assert r.returncode == 0, r.stdout
    assert [set(delivered_files(m)) for m in server.handler.messages] == \
        [{"a.pdf"}, {"b.pdf"}]
    assert sorted(p.name for p in (tmp_path / "outbox").iterdir()) == \
        ["secret", "state.json", "state.json.lock"]
    assert 'Source file "state.json" is this run\'s OAuth state file; left out' \
        in r.stdout
