"""Configurations whose disposal would loop or does not say what the operator
meant: each is refused with one line before anything is sent or touched."""

import re
import subprocess

import pytest

from conftest import (Server, make_config, make_outbox, run_parcelo, self_signed,
                      write_config)
from test_mistakes import STAMP, only_line, snapshot

PDF = "\\.pdf$"


@pytest.fixture
def outbox(tmp_path):
    return make_outbox(tmp_path, {"a.pdf": b"%PDF a\n", "b.pdf": b"%PDF b\n"})


INVALID = "Invalid configuration: "
ONE_OF = ("set only one of delete_source_files, move_source_files, "
          "rename_source_files (only move and rename go together)")

# (files section, the one error line; "{tmp}" stands for the test's folder)
REFUSED = {
    "D13 new name still picked": (
        {"rename_source_files": True, "rename": "{orig_filename}.sent{orig_fileext}"},
        'Cannot rename source file "a.pdf" to "outbox/a.sent.pdf": '
        'files.source_regex "\\\\.pdf$" still picks the new name "a.sent.pdf", so '
        "the file would be mailed again on every run; nothing was sent"),
    "D13 moved back into the source folder under a picked name": (
        {"move_source_files": True, "rename_source_files": True,
         "destination": "./outbox/", "rename": "old-{orig_filename}{orig_fileext}"},
        'Cannot move source file "a.pdf" to "outbox/old-a.pdf": '
        'files.source_regex "\\\\.pdf$" still picks the new name "old-a.pdf", so '
        "the file would be mailed again on every run; nothing was sent"),
    "D15 rename without its switch": (
        {"rename": "{orig_filename}.sent{orig_fileext}"},
        INVALID + "files.rename is set but files.rename_source_files is not; set "
        "rename_source_files to true to rename the files after sending"),
    "D15 destination without its switch": (
        {"destination": "archive"},
        INVALID + "files.destination is set but files.move_source_files is not; set "
        "move_source_files to true to move the files after sending"),
    "D01 delete and move": (
        {"delete_source_files": True, "move_source_files": True,
         "destination": "archive"},
        INVALID + "files.delete_source_files is set together with "
        "files.move_source_files; " + ONE_OF),
    "D01 delete and rename": (
        {"delete_source_files": True, "rename_source_files": True,
         "rename": "{orig_filename}.x"},
        INVALID + "files.delete_source_files is set together with "
        "files.rename_source_files; " + ONE_OF),
    "D07 destination is the source folder": (
        {"move_source_files": True, "destination": "outbox"},
        'Cannot move source file "a.pdf" to "outbox/a.pdf": the destination is the '
        "source folder; nothing was sent"),
    "D07 destination is the source folder by another name": (
        {"move_source_files": True, "destination": "{tmp}/outbox"},
        'Cannot move source file "a.pdf" to "{tmp}/outbox/a.pdf": the destination '
        "is the source folder; nothing was sent"),
    "D12 rename that keeps the name": (
        {"rename_source_files": True, "rename": "{orig_filename}{orig_fileext}"},
        'Cannot rename source file "a.pdf" to "outbox/a.pdf": the new name is the '
        "old name; nothing was sent"),
}


@pytest.mark.parametrize("files, line", REFUSED.values(), ids=REFUSED.keys())
def test_disposal_that_loops_or_says_nothing_is_refused(tmp_path, outbox, smtp_server,
                                                        files, line):
    server = smtp_server("plain")
    files = {k: v.replace("{tmp}", str(tmp_path)) if isinstance(v, str) else v
             for k, v in files.items()}
    write_config(tmp_path / "config.json",
                 make_config(server.port, files={"source_regex": PDF, **files}))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    only_line(r.stdout, "error", line.replace("{tmp}", str(tmp_path)))
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_rename_out_of_the_filter_still_works(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(server.port, files={
        "source_regex": PDF, "rename_source_files": True,
        "rename": "{orig_filename}{orig_fileext}.sent"}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    assert r.stdout == ""
    assert len(server.handler.messages) == 1
    assert sorted(p.name for p in outbox.iterdir()) == ["a.pdf.sent", "b.pdf.sent"]


# ---- Addresses -----------------------------------------------------------------

BAD_ADDRESSES = {
    "M02 address written out": (
        {"to": ["office at example.com"]},
        'mail.to "office at example.com" is not an e-mail address: it has no "@"'),
    "unclosed bracket in copy": (
        {"copy": ["Office <office@example.com"]},
        'mail.copy "Office <office@example.com" is not an e-mail address: the "<" '
        'is not closed by a ">" at the end'),
    "name without brackets in from": (
        {"from": "Robot robot@example.com"},
        'mail.from "Robot robot@example.com" is not an e-mail address: it holds a '
        "space; write a display name as Name <local@domain>"),
    "bad domain in blind copy": (
        {"blind_copy": ["a@example..com"]},
        'mail.blind_copy "a@example..com" is not an e-mail address: '
        '"example..com" is not a domain name'),
}


@pytest.mark.parametrize("mail, line", BAD_ADDRESSES.values(), ids=BAD_ADDRESSES.keys())
def test_address_that_is_none_is_refused_before_connecting(tmp_path, outbox, smtp_server,
                                                           mail, line):
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(
        server.port, files={"delete_source_files": True}, mail=mail))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    only_line(r.stdout, "error", "Invalid configuration: " + line)
    assert server.handler.messages == []
    assert server.handler.data_calls == 0
    assert snapshot(tmp_path) == before


def test_display_names_go_into_the_header_only(tmp_path, outbox, smtp_server):
    # M03: the envelope carries the bare address, the header the name.
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(server.port, files={
        "delete_source_files": True}, mail={
        "from": "Jürgen Müller <robot@example.com>",
        "to": ["Office <office@example.com>"],
        "copy": ['"Smith, Anna" <anna@example.com>']}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    (msg,) = server.handler.messages
    assert msg.mail_from == "robot@example.com"
    assert msg.rcpt_tos == ["office@example.com", "anna@example.com"]
    head = msg.content.split(b"\r\n\r\n", 1)[0].decode()
    assert "\r\nFrom: =?utf-8?B?SsO8cmdlbiBNw7xsbGVy?= <robot@example.com>\r\n" in head
    assert "\r\nTo: Office <office@example.com>\r\n" in head
    assert '\r\nCc: "Smith, Anna" <anna@example.com>\r\n' in head
    assert list(outbox.iterdir()) == []


# ---- The server's raw words ------------------------------------------------------

def run_refused(tmp_path, server, line, smtp=None, mail=None, args=()):
    """The run ends with status 1 and `line` as its one error line, having
    delivered nothing and touched no file."""
    write_config(tmp_path / "config.json", make_config(
        server.port, smtp=smtp, mail=mail, files={"delete_source_files": True}))
    before = snapshot(tmp_path)
    r = run_parcelo(list(args), tmp_path)
    assert r.returncode == 1, r.stdout
    errors = [re.sub("^" + STAMP, "", l) for l in r.stdout.splitlines()
              if "[error]" in l]
    assert errors == [line], r.stdout
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before
    return r


def test_starttls_not_offered_is_said_in_our_words(tmp_path, outbox, smtp_server):
    # S03: a server without STARTTLS answers it with 454.
    server = smtp_server("plain")
    run_refused(tmp_path, server, smtp={"tls": True}, line=(
        "[error] Failed to send mail: SMTP error (during STARTTLS): the server does "
        "not offer STARTTLS (it offers: 8BITMIME, AUTH, HELP, PIPELINING, SMTPUTF8); "
        "its answer: 454 TLS not available"))


def test_credentials_without_auth_offered_are_said_in_our_words(tmp_path, outbox,
                                                                smtp_server):
    # S11: a relay that offers no AUTH at all.
    server = smtp_server("plain", auth=False)
    run_refused(tmp_path, server, line=(
        "[error] Failed to send mail: SMTP error (during auth): the server offers no "
        "sign-in (AUTH); if it takes mail from this host without one, remove "
        "smtp.username and the password; its answer: 538 5.7.11 Encryption required "
        "for requested authentication mechanism"))


def test_username_without_password_is_refused(tmp_path, outbox, smtp_server):
    # S10
    server = smtp_server("plain")
    doc = make_config(server.port, files={"delete_source_files": True})
    del doc["smtp"]["password"]
    write_config(tmp_path / "config.json", doc)
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", "Invalid configuration: smtp.username is set without "
              "a password: set smtp.password, smtp.password_file or smtp.oauth2, or "
              "remove smtp.username if the server takes mail without a sign-in")
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_failed_starttls_has_one_error_line(tmp_path, outbox):
    # S14: nothing is said over the connection the handshake left broken.
    server = Server("starttls", self_signed(tmp_path / "self"))
    try:
        r = run_refused(tmp_path, server, smtp={"tls": True}, args=["-debug"], line=(
            "[error] Failed to send mail: SMTP error (during STARTTLS): tls: "
            "certificate verify failed: self-signed certificate"))
        assert "Sending quit" not in r.stdout
    finally:
        server.stop()


def test_refused_recipient_with_pipelining_has_one_error_line(tmp_path, outbox,
                                                              smtp_server):
    server = smtp_server("plain")
    server.handler.refuse_rcpt = {"b@example.com"}
    r = run_refused(tmp_path, server, mail={"to": ["a@example.com", "b@example.com"]},
                    args=["-debug"], line=(
                        "[error] Failed to send mail: SMTP error (during rcpt to): "
                        "550 5.1.1 no such user"))
    assert "Sending data" not in r.stdout
    assert "Sending quit" not in r.stdout
    assert server.handler.data_calls == 0


def test_refused_message_has_one_error_line(tmp_path, outbox, smtp_server):
    server = smtp_server("plain")
    server.handler.refuse_data = True
    run_refused(tmp_path, server, line=(
        "[error] Failed to send mail: 554 5.6.0 message refused"))


# ---- Certificates ------------------------------------------------------------------

def other_name_certificate(certs, d):
    """A server certificate for mx.other.test, signed by the test CA."""
    d.mkdir()

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=d, check=True, capture_output=True)

    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=mx.other.test")
    (d / "ext.cnf").write_text("subjectAltName=DNS:mx.other.test\n"
                               "basicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", str(certs / "ca.pem"), "-CAkey",
            str(certs / "ca.key"), "-CAcreateserial", "-out", "server.pem", "-days", "2",
            "-extfile", "ext.cnf")
    return d


@pytest.mark.parametrize("trust", ["private CA", "self-signed"], ids=["S06", "S08"])
def test_ca_file_trusts_a_private_certificate(tmp_path, outbox, certs, trust):
    d = certs if trust == "private CA" else self_signed(tmp_path / "self")
    ca = d / ("ca.pem" if trust == "private CA" else "server.pem")
    server = Server("ssl", d)
    try:
        doc = make_config(server.port, smtp={"ssl": True},
                          files={"delete_source_files": True})
        write_config(tmp_path / "config.json", doc)
        before = snapshot(tmp_path)
        r = run_parcelo([], tmp_path)
        assert r.returncode == 1
        assert "unable to get local issuer certificate" in r.stdout or \
            "self-signed certificate" in r.stdout, r.stdout
        assert snapshot(tmp_path) == before

        doc["smtp"]["ca_file"] = str(ca)
        write_config(tmp_path / "config.json", doc)
        r = run_parcelo([], tmp_path)
        assert r.returncode == 0, r.stdout
        assert r.stdout == ""
        assert len(server.handler.messages) == 1
        assert list(outbox.iterdir()) == []
    finally:
        server.stop()


def test_name_mismatch_names_both_names(tmp_path, outbox, certs):
    # S07
    server = Server("ssl", other_name_certificate(certs, tmp_path / "other"))
    try:
        run_refused(tmp_path, server, smtp={"ssl": True, "ca_file": str(certs / "ca.pem")},
                    line="[error] Failed to send mail: TLS dial error: tls: certificate "
                    "verify failed: the certificate is for mx.other.test, not localhost")
    finally:
        server.stop()


@pytest.mark.parametrize("content, why", [
    (None, "open ca.pem: No such file or directory"),
    ("", "the file is empty"),
    ("not a certificate\n", "it holds no PEM certificate"),
], ids=["missing", "empty", "no certificate"])
def test_unusable_ca_file_is_a_configuration_error(tmp_path, outbox, smtp_server,
                                                   content, why):
    server = smtp_server("plain")
    if content is not None:
        (tmp_path / "ca.pem").write_text(content)
    write_config(tmp_path / "config.json", make_config(
        server.port, smtp={"ca_file": "ca.pem"}, files={"delete_source_files": True}))
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    only_line(r.stdout, "error", f'Invalid configuration: smtp.ca_file "ca.pem": {why}')
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


# ---- Hints -----------------------------------------------------------------------

def config_text(port, files=None, mail=None):
    import json
    doc = make_config(port, files={"delete_source_files": True, **(files or {})},
                      mail=mail)
    return json.dumps(doc, indent=2) + "\n"


DECODE = "Could not decode configuration: "
REGEX = "Could not parse source filter regex: "

# (how the configuration text is made from a sound one, the one error line)
HINTS = {
    "C04 key in the wrong section": (
        lambda t: t.replace('"subject": "files"', '"subject": "files",\n'
                            '    "source_regex": "x"'),
        DECODE + 'unknown key "mail.source_regex" (line 14, column 21); '
        '"source_regex" belongs in the "files" section'),
    "C05 common wrong name": (
        lambda t: t.replace('"source": "outbox"', '"source": "outbox",\n'
                            '    "move_destination": "archive"'),
        DECODE + 'unknown key "files.move_destination" (line 17, column 25); did you '
        'mean "destination"?'),
    "C11 empty file": (lambda t: "", DECODE + "the file is empty"),
    "C17 single backslash": (
        lambda t: t.replace('"source": "outbox"',
                            '"source": "outbox",\n    "source_regex": "\\.pdf$"'),
        DECODE + "parse error at line 17, column 23: syntax error while parsing value "
        "- invalid string: forbidden "
        "character after backslash; last read: '\"\\.'; write \\\\ for a backslash"),
    "X02 comment": (
        lambda t: t.replace('"files": {', '// where the scans are\n  "files": {'),
        DECODE + "parse error at line 15, column 3: syntax error while parsing object "
        "key - invalid literal; last read: '\"files\"<U+000A>  },<U+000A>  /'; "
        "expected string literal; JSON has no comments; use a key that begins with _"),
    "R04 glob": (
        lambda t: t.replace('"source": "outbox"',
                            '"source": "outbox",\n    "source_regex": "*.pdf"'),
        REGEX + "no argument for repetition operator: *; source_regex is a "
        'regular expression (RE2): for *.pdf write \\.pdf$ ("\\\\.pdf$" in JSON)'),
    "R05 look-ahead": (
        lambda t: t.replace('"source": "outbox"',
                            '"source": "outbox",\n    "source_regex": "^(?!tmp)"'),
        REGEX + "invalid perl operator: (?!; RE2 has no look-ahead"),
}


@pytest.mark.parametrize("change, line", HINTS.values(), ids=HINTS.keys())
def test_configuration_mistakes_get_a_hint(tmp_path, outbox, smtp_server, change, line):
    server = smtp_server("plain")
    (tmp_path / "config.json").write_text(change(config_text(server.port)))
    (tmp_path / "config.json").chmod(0o600)
    before = snapshot(tmp_path)
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    only_line(r.stdout, "error", line)
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


def test_relative_source_names_the_working_folder(tmp_path, outbox, smtp_server):
    # E04: cron starts the run in another folder.
    server = smtp_server("plain")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    write_config(tmp_path / "config.json", make_config(
        server.port, files={"delete_source_files": True}))
    before = snapshot(tmp_path)
    r = run_parcelo(["-config", str(tmp_path / "config.json")], elsewhere)
    assert r.returncode == 1
    only_line(r.stdout, "error", "Could not read source directory: open outbox: No "
              f'such file or directory (relative to the working folder "{elsewhere}")')
    assert server.handler.messages == []
    assert snapshot(tmp_path) == before


# ---- Subjects ----------------------------------------------------------------------

@pytest.mark.parametrize("subject", [
    "=?utf-8?B?SGk=?=",
    " leading space",
    ("word " * 198).strip() + "s",  # a Subject line of 999 octets
    "x" * 990,
], ids=["looks encoded", "leading space", "999 octets", "990 without space"])
def test_subject_is_shown_as_written(tmp_path, outbox, smtp_server, subject):
    import email
    import email.policy
    server = smtp_server("plain")
    write_config(tmp_path / "config.json", make_config(
        server.port, files={"delete_source_files": True}, mail={"subject": subject}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    (msg,) = server.handler.messages
    head = msg.content.split(b"\r\n\r\n", 1)[0]
    assert all(len(l) <= 998 for l in head.split(b"\r\n"))
    parsed = email.message_from_bytes(msg.content, policy=email.policy.default)
    assert str(parsed["Subject"]) == subject
