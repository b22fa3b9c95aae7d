"""The OAuth state file as the systemd units use it: in the folder systemd
names in $STATE_DIRECTORY, else in the working folder; runs as root (an
operator's `sudo parcelo -check`) leave files the service user can still
write. The runs as another user need root and setpriv."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import parcelo_bin, parcelo_env
from test_oauth import (closed_port, config, endpoint, error_lines, rsa_key,  # noqa: F401
                        secret_grant)

NOBODY = 65534


def run_as(uid, args, cwd, env_extra):
    command = [parcelo_bin(), *args]
    if uid is not None:
        command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                   *command]
    p = subprocess.run(command, cwd=cwd, env=parcelo_env(env_extra),
                       capture_output=True, timeout=60)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def test_state_file_goes_in_the_state_directory(tmp_path, certs, endpoint):
    state_dir = tmp_path / "state"
    state_dir.mkdir()
    config(tmp_path, secret_grant(tmp_path, endpoint))
    code, out = run_as(None, ["-debug"], tmp_path,
                       {"SSL_CERT_FILE": str(certs / "ca.pem"),
                        "STATE_DIRECTORY": str(state_dir)})
    assert len(endpoint.issued) == 1, out
    saved = json.loads((state_dir / "parcelo-oauth2.json").read_text())
    assert saved["access_token"] == endpoint.issued[0]
    assert not (tmp_path / "parcelo-oauth2.json").exists()


@pytest.fixture
def service_folder(certs):
    """A folder the user nobody owns, with what a run needs in it, below a
    folder everyone may enter (pytest's own are private)."""
    if os.geteuid() != 0:
        pytest.skip("running as another user needs root")
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv is not installed")
    top = Path(tempfile.mkdtemp(prefix="parcelo-service-"))
    top.chmod(0o755)
    shutil.copy(certs / "ca.pem", top / "ca.pem")
    (top / "ca.pem").chmod(0o644)
    folder = top / "instance"
    folder.mkdir(mode=0o750)
    yield top, folder
    shutil.rmtree(top)


def absolute(folder):
    """The configuration in `folder` with its paths made absolute, for a
    run whose working folder is another."""
    path = folder / "config.json"
    doc = json.loads(path.read_text())
    doc["files"]["source"] = str(folder / doc["files"]["source"])
    oauth2 = doc["smtp"]["oauth2"]
    oauth2["client_secret_file"] = str(folder / oauth2["client_secret_file"])
    path.write_text(json.dumps(doc))


def give_to_nobody(folder):
    for path in [folder, *folder.rglob("*")]:
        os.chown(path, NOBODY, NOBODY)


def owners(folder):
    return {p.name: p.stat().st_uid for p in folder.iterdir()
            if p.name.startswith("parcelo-oauth2.json")}


@pytest.mark.parametrize("unit", ["parcelo@.service", "parcelo.service"])
def test_service_runs_after_a_run_as_root(service_folder, endpoint, unit):
    top, folder = service_folder
    endpoint.expires_in = 60  # never reused: every run fetches and writes
    config(folder, secret_grant(folder, endpoint))
    absolute(folder)
    if unit == "parcelo@.service":
        # The working folder is the state folder.
        cwd, state_dir = folder, folder
    else:
        # No working folder: the root of the file system.
        cwd, state_dir = Path("/"), folder / "state"
        state_dir.mkdir(mode=0o750)
    give_to_nobody(folder)
    env = {"SSL_CERT_FILE": str(top / "ca.pem"), "STATE_DIRECTORY": str(state_dir)}
    args = ["-debug", "-config", str(folder / "config.json")]

    # The operator tries the configuration as root first.
    code, out = run_as(None, args, cwd, env)
    assert len(endpoint.issued) == 1, out
    assert owners(state_dir) == {"parcelo-oauth2.json": NOBODY,
                                 "parcelo-oauth2.json.lock": NOBODY}, out
    # Then the service's own runs, as its user, keep working.
    for n in (2, 3):
        code, out = run_as(NOBODY, args, cwd, env)
        assert len(endpoint.issued) == n, out
        assert "state file" not in "".join(error_lines_of(out)), out
    assert json.loads((state_dir / "parcelo-oauth2.json").read_text())[
        "access_token"] == endpoint.issued[-1]
    # A root run replacing a file keeps its owner, too.
    code, out = run_as(None, args, cwd, env)
    assert len(endpoint.issued) == 4, out
    assert owners(state_dir) == {"parcelo-oauth2.json": NOBODY,
                                 "parcelo-oauth2.json.lock": NOBODY}, out


def error_lines_of(out):
    return [l.split("] ", 1)[1] for l in out.splitlines() if "[error]" in l]


def test_a_folder_the_user_cannot_write_says_what_to_do(service_folder, endpoint):
    top, folder = service_folder
    config(folder, secret_grant(folder, endpoint))
    absolute(folder)
    give_to_nobody(folder)
    # As the plain unit without StateDirectory=: the working folder is "/".
    code, out = run_as(NOBODY, ["-config", str(folder / "config.json")], "/",
                       {"SSL_CERT_FILE": str(top / "ca.pem")})
    assert code == 1
    assert endpoint.requests == []
    assert error_lines_of(out) == [
        "Failed to send mail: Could not get an OAuth access token: open "
        "parcelo-oauth2.json.lock: Permission denied; user nobody cannot write "
        "the OAuth state file \"parcelo-oauth2.json\" in the working folder "
        "\"/\": set smtp.oauth2.state_file to a file that user may write, or "
        "give the service a StateDirectory="], out
