"""A folder over the size limit: with mail.split its files go in several
mails of one session, each file whole in exactly one; only the files of the
mails the server took are disposed of."""

import email
import email.policy
import os
import re

from conftest import make_config, make_outbox, run_parcelo, write_config

LIMIT = 300_000
# Two of them fit in a mail of LIMIT bytes (base64 makes 100 kB about 137 kB),
# three do not.
FILES = {f"scan-{i}.pdf": os.urandom(100_000) for i in range(1, 6)}


def config(port, **mail):
    return make_config(port, mail={"copy": ["c@example.com"], "subject": "scans",
                                   "body": "see attached\n", **mail},
                       files={"delete_source_files": True})


def parse(received):
    return email.message_from_bytes(received.content, policy=email.policy.default)


def attached(received):
    return {p.get_filename(): p.get_payload(decode=True)
            for p in parse(received).iter_attachments()}


def declared_size(received):
    (size,) = [o for o in received.mail_options if o.startswith("SIZE=")]
    return int(size[5:])


def test_a_folder_over_the_limit_goes_in_several_mails_of_one_session(
        tmp_path, smtp_server):
    out = make_outbox(tmp_path, FILES)
    server = smtp_server("plain", size_limit=LIMIT)
    write_config(tmp_path / "config.json", config(server.port, split=True))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    assert "[error]" not in r.stdout and "[warning]" not in r.stdout

    got = server.handler.messages
    assert [parse(m)["subject"] for m in got] == [
        "scans (1/3)", "scans (2/3)", "scans (3/3)"]
    assert len({m.peer for m in got}) == 1, "not one session"
    names = [list(attached(m)) for m in got]
    assert names == [["scan-1.pdf", "scan-2.pdf"], ["scan-3.pdf", "scan-4.pdf"],
                     ["scan-5.pdf"]]
    for m in got:
        assert m.rcpt_tos == ["a@example.com", "c@example.com"]
        assert parse(m).get_body(("plain",)).get_content() == "see attached\r\n"
        assert declared_size(m) == len(m.content) <= LIMIT
        for name, data in attached(m).items():
            assert data == FILES[name], name
    assert list(out.iterdir()) == []


def test_one_refused_mail_keeps_exactly_its_files(tmp_path, smtp_server):
    out = make_outbox(tmp_path, FILES)
    server = smtp_server("plain", size_limit=LIMIT)
    server.handler.refuse_mails = {2}
    write_config(tmp_path / "config.json", config(server.port, split=True))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    assert ("[error] Failed to send mail 2 of 3: 554 5.6.0 message refused\n"
            in r.stdout)
    # The first refusal ends the session: the third mail is never begun.
    assert server.handler.data_calls == 2
    (got,) = server.handler.messages
    assert list(attached(got)) == ["scan-1.pdf", "scan-2.pdf"]
    assert sorted(p.name for p in out.iterdir()) == [
        "scan-3.pdf", "scan-4.pdf", "scan-5.pdf"]


def test_a_file_too_large_alone_is_kept_with_its_error(tmp_path, smtp_server):
    files = {"a.pdf": FILES["scan-1.pdf"], "big.pdf": os.urandom(400_000),
             "c.pdf": FILES["scan-2.pdf"]}
    out = make_outbox(tmp_path, files)
    server = smtp_server("plain", size_limit=LIMIT)
    write_config(tmp_path / "config.json", config(server.port, split=True))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    m = re.search(r'\[error\] Source file "big.pdf" is too large to mail: (\d+) '
                  r"bytes as a message, limit 300000 bytes; kept\n", r.stdout)
    assert m and int(m.group(1)) > 400_000 * 4 // 3, r.stdout
    assert "Failed to send mail" not in r.stdout
    (got,) = server.handler.messages
    assert parse(got)["subject"] == "scans"
    assert attached(got) == {"a.pdf": files["a.pdf"], "c.pdf": files["c.pdf"]}
    assert [p.name for p in out.iterdir()] == ["big.pdf"]


def test_max_size_below_the_servers_limit(tmp_path, smtp_server):
    out = make_outbox(tmp_path, FILES)
    server = smtp_server("plain", size_limit=50_000_000)
    write_config(tmp_path / "config.json", config(server.port, max_size=LIMIT))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1, r.stdout
    m = re.search(r"\[error\] Failed to send mail: message of (\d+) bytes exceeds mail.max_size of 300000 bytes; "
                  r"set mail.split to send the files in several mails\n", r.stdout)
    assert m and int(m.group(1)) > 5 * 100_000 * 4 // 3, r.stdout
    assert server.handler.messages == []
    assert len(list(out.iterdir())) == 5

    write_config(tmp_path / "config.json",
                 config(server.port, max_size=LIMIT, split=True))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 0, r.stdout
    got = server.handler.messages
    assert len(got) == 3 and len({m.peer for m in got}) == 1
    assert all(declared_size(m) == len(m.content) <= LIMIT for m in got)
    assert sorted(n for m in got for n in attached(m)) == sorted(FILES)
    assert list(out.iterdir()) == []
