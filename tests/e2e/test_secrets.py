"""The password kept apart from the configuration, and a readable secret
flagged."""

import pytest

from conftest import OMIT, PASSWORD, USER, make_config, run_parcelo, write_config


def config(port, **smtp):
    return make_config(port, smtp={"password": OMIT, **smtp},
                       files={"keep_source_files": True}, send_without_files=True)


@pytest.mark.parametrize("ending", ["", "\n", "\r\n"])
def test_password_from_a_file_authenticates(tmp_path, smtp_server, ending):
    server = smtp_server("plain")
    (tmp_path / "outbox").mkdir()
    (tmp_path / "secret").write_text(PASSWORD + ending)
    write_config(tmp_path / "config.json", config(server.port, password_file="secret"))
    r = run_parcelo(["-debug"], tmp_path)
    assert r.returncode == 0, r.stdout
    (got,) = server.handler.messages
    assert got.auth[1] == USER
    assert PASSWORD not in r.stdout


@pytest.mark.parametrize("content, smtp, why", [
    (None, {}, 'open secret: No such file or directory'),
    ("", {}, "the file is empty"),
    ("\n", {}, "the file is empty"),
    ("x" * 4097, {}, "larger than 4096 bytes"),
    (PASSWORD, {"password": PASSWORD},
     "smtp.password is set as well; set only one of the two"),
], ids=["missing", "empty", "only a line feed", "over 4 KiB", "both keys"])
def test_password_file_failures(tmp_path, content, smtp, why):
    (tmp_path / "outbox").mkdir()
    if content is not None:
        (tmp_path / "secret").write_text(content)
    write_config(tmp_path / "config.json",
                 config(1, password_file="secret", **smtp))
    r = run_parcelo([], tmp_path)
    assert r.returncode == 1
    line = r.stdout.split("] ", 1)[1]
    assert line == f'Could not decode configuration: password_file "secret": {why}\n'


@pytest.mark.parametrize("mode, warned", [(0o644, True), (0o640, True), (0o600, False)])
def test_a_readable_configuration_with_a_password_is_flagged(tmp_path, mode, warned):
    (tmp_path / "outbox").mkdir()
    write_config(tmp_path / "config.json", config(1, password="x"))
    (tmp_path / "config.json").chmod(mode)
    r = run_parcelo([], tmp_path)
    warning = "[warning] config.json is readable by other users and holds a password\n"
    assert (warning in r.stdout) == warned, r.stdout
    # The run goes on: it fails only at the server that is not there.
    assert "Failed to send mail: SMTP dial error" in r.stdout


def test_a_readable_configuration_without_a_password_is_not_flagged(tmp_path):
    (tmp_path / "outbox").mkdir()
    doc = config(1)
    del doc["smtp"]["username"]
    write_config(tmp_path / "config.json", doc)
    (tmp_path / "config.json").chmod(0o644)
    r = run_parcelo([], tmp_path)
    assert "[warning]" not in r.stdout


@pytest.mark.parametrize("config_mode, secret_mode, flagged", [
    (0o644, 0o600, None),
    (0o600, 0o640, "secret"),
    (0o644, 0o644, "secret"),
], ids=["readable config naming a private file",
        "group-readable password file", "both readable"])
def test_the_warning_names_the_file_that_holds_the_password(
        tmp_path, config_mode, secret_mode, flagged):
    (tmp_path / "outbox").mkdir()
    (tmp_path / "secret").write_text(PASSWORD)
    (tmp_path / "secret").chmod(secret_mode)
    write_config(tmp_path / "config.json", config(1, password_file="secret"))
    (tmp_path / "config.json").chmod(config_mode)
    r = run_parcelo([], tmp_path)
    warnings = [l.split("] ", 1)[1] for l in r.stdout.splitlines()
                if "[warning]" in l]
    want = [f"{flagged} is readable by other users and holds a password"]
    assert warnings == (want if flagged else []), r.stdout
