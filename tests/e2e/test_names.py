"""Subjects and file names in any language reach the reader as written."""

import email
import email.errors
import email.header
import email.policy
import os

from conftest import make_config, run_parcelo, write_config

SUBJECT = "Rechnung März – 請求書のスキャン 📄 " * 3
NAMES = [
    "Rechnung März.pdf".encode(),
    "請求書.pdf".encode(),
    "📄 scan.pdf".encode(),
    b"bad\xff\xfe name.bin",  # not UTF-8
    "ü".encode() * 123 + b".pdf",  # 250 bytes
    b"plain.pdf",
]


def test_subject_and_names_arrive_as_written(tmp_path, smtp_server):
    assert len(NAMES[4]) == 250
    out = tmp_path / "outbox"
    out.mkdir()
    for i, name in enumerate(NAMES):
        with open(os.path.join(bytes(out), name), "wb") as f:
            f.write(b"file %d\n" % i)
    server = smtp_server("plain", size_limit=10_000_000)
    write_config(tmp_path / "config.json", make_config(
        server.port, mail={"subject": SUBJECT, "body": "see attached\n"},
        files={"delete_source_files": True}))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    assert os.listdir(out) == []

    (got,) = server.handler.messages
    (size,) = [o for o in got.mail_options if o.startswith("SIZE=")]
    assert int(size[5:]) == len(got.content)
    # The header lines written for the subject and the names fold within 78
    # columns (the multipart boundary line was always longer).
    long_lines = [line for line in got.content.split(b"\r\n") if len(line) > 78]
    assert [line[:40] for line in long_lines] == [b'Content-Type: multipart/mixed; boundary=']
    head = got.content.split(b"\r\n\r\n", 1)[0]
    assert head.isascii()

    msg = email.message_from_bytes(got.content, policy=email.policy.default)
    assert msg["Subject"] == SUBJECT
    assert not msg.defects and not msg["Subject"].defects
    parts = list(msg.iter_attachments())
    assert len(parts) == len(NAMES)
    for name, part in zip(sorted(NAMES), parts):
        disposition = part["Content-Disposition"]
        ctype = part["Content-Type"]
        want = name.decode("utf-8", "replace")
        assert part.get_filename() == want
        assert disposition.params["filename"] == want
        if name != b"plain.pdf":  # a plain name is only quoted, as always
            assert ctype.params["name"] == want
        assert part.get_payload(decode=True) == b"file %d\n" % NAMES.index(name)
        # Python shows bytes that are not UTF-8 as U+FFFD; the bytes sent
        # are exactly the name's.
        if name == NAMES[3]:
            raw = email.message_from_bytes(part.as_bytes(), policy=email.policy.compat32)
            charset, _, value = raw.get_param("filename", header="content-disposition")
            assert (charset, value.encode("latin-1")) == ("utf-8", name)
            ((value, charset),) = email.header.decode_header(raw.get_param("name"))
            assert (charset, value) == ("utf-8", name)
        # The only complaints: bytes that are not UTF-8 where the name holds
        # them, and Python's word on an encoded word inside the quoted name=,
        # which is there for the readers that look only at it.
        undecodable = name == NAMES[3]
        assert not part.defects
        for d in disposition.defects:
            assert undecodable and isinstance(d, email.errors.UndecodableBytesDefect), d
        for d in ctype.defects:
            if isinstance(d, email.errors.UndecodableBytesDefect):
                assert undecodable
            else:
                assert isinstance(d, email.errors.InvalidHeaderDefect), d
                assert str(d) in ("encoded word inside quoted string",
                                  "missing trailing whitespace after encoded-word"), d
