"""The command line, the exit statuses and the log file, on the real binary."""

import re
import stat

from conftest import run_parcelo

USAGE_TAIL = (
    "  -check\n"
    "    \trehearse a run: show what it would send and where each file would go, "
    "sign in, then stop; nothing is sent, disposed of or written\n"
    "  -config string\n"
    "    \tconfiguration file path (required) (default \"config.json\")\n"
    "  -debug\n"
    "    \tenable debug logging\n"
    "  -log string\n"
    "    \tlog file path\n"
    "  -version\n"
    "    \tprint version and exit\n")
STAMP = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\]"
VERSION = STAMP + r"\[info\] parcelo linux/\w+ version [0-9a-f]{7}\.\d{8}\.\d{6}\n"


def test_version_line_and_log_file_appended(tmp_path):
    for _ in range(2):
        r = run_parcelo(["-log", "run.log", "-version"], tmp_path)
        assert r.returncode == 0
        assert re.fullmatch(VERSION, r.stdout)
    log = (tmp_path / "run.log").read_text()
    assert re.fullmatch(VERSION * 2, log)
    assert stat.S_IMODE((tmp_path / "run.log").stat().st_mode) == 0o640 & ~0o022


def test_closed_standard_output_fails_writes_without_killing_the_run(tmp_path):
    import os
    import subprocess
    from conftest import parcelo_bin
    read_end, write_end = os.pipe()
    os.close(read_end)  # every write to standard output now fails
    try:
        p = subprocess.run([parcelo_bin(), "-log", "run.log", "-version"], cwd=tmp_path,
                           stdout=write_end, stderr=subprocess.PIPE, timeout=30)
    finally:
        os.close(write_end)
    assert p.returncode == 0
    # A line that standard output refused stays out of the log file too.
    assert (tmp_path / "run.log").read_text() == ""


def test_debug_line_comes_before_the_version_line(tmp_path):
    r = run_parcelo(["-debug", "-version"], tmp_path)
    assert r.returncode == 0
    lines = r.stdout.splitlines()
    assert lines[0].endswith("[debug] main.app.initFlags: Command-line arguments: "
                             "{debug:true version:true check:false configPath:config.json logPath:}")
    assert "[info] parcelo" in lines[1]


def test_usage_errors_and_help(tmp_path):
    cases = [
        (["-x"], "flag provided but not defined: -x\n"),
        (["-debug=yes"], 'invalid boolean value "yes" for -debug: parse error\n'),
        (["-config"], "flag needs an argument: -config\n"),
        (["-h"], ""),
        (["--help"], ""),
        (["-help=1"], ""),
    ]
    for args, message in cases:
        r = run_parcelo(args, tmp_path)
        assert r.returncode == 2, args
        assert r.stdout == "", args
        prog = r.stderr.split("\n", 1)[0] if not message else r.stderr.split("\n")[1]
        assert r.stderr == message + prog + "\n" + USAGE_TAIL, args
        assert prog.startswith("Usage of ") and prog.endswith("parcelo:")


def test_empty_config_path(tmp_path):
    r = run_parcelo(["-config="], tmp_path)
    assert r.returncode == 1
    assert re.fullmatch(STAMP + r"\[error\] One or more required argument\(s\) are "
                        r"missing or empty\n\n\n", r.stdout)
    assert r.stderr.endswith(USAGE_TAIL)


def test_log_file_that_cannot_be_opened_stops_before_the_version(tmp_path):
    r = run_parcelo(["-log", "missing/dir/run.log", "-version"], tmp_path)
    assert r.returncode == 1
    assert re.fullmatch(STAMP + r"\[error\] main\.app\.initFlags: Could not open logfile "
                        r"for writing: open missing/dir/run\.log: .+\n", r.stdout)


def test_configuration_failures(tmp_path):
    cases = [
        (None, "Could not open configuration file for reading: open config.json: "),
        ("", "Could not decode configuration: the file is empty"),
        ('{"smtp": {"host": "h"', "Could not decode configuration: unexpected EOF"),
        ('{"smtp": {"port": "25"}}', 'Could not decode configuration: "smtp.port" must '
                                     "be an integer from 0 to 65535, not a string"),
        ('{"files": {"source_regex": "("}}', "Could not parse source filter regex: "
                                             "missing ): ("),
    ]
    for content, message in cases:
        cfg = tmp_path / "config.json"
        if content is None:
            cfg.unlink(missing_ok=True)
        else:
            cfg.write_text(content)
        log = tmp_path / "run.log"
        log.unlink(missing_ok=True)
        r = run_parcelo(["-log", "run.log"], tmp_path)
        assert r.returncode == 1, content
        assert re.fullmatch(STAMP + r"\[error\] " + re.escape(message) + r".*\n", r.stdout)
        assert log.read_text() == r.stdout


def test_options_end_at_the_first_non_option_which_is_refused(tmp_path):
    for args, stray in [(["run", "-debug"], "run"), (["-debug", "--", "x"], "x"),
                        (["-debug", "false"], "false")]:
        r = run_parcelo(args, tmp_path)
        assert r.returncode == 2, args
        assert r.stdout == "", args
        assert r.stderr.startswith(f'unexpected argument "{stray}"; the configuration '
                                   "file is given with -config\nUsage of "), args
        assert r.stderr.endswith(USAGE_TAIL)


SOUND = ('"smtp": {"host": "127.0.0.1", "port": 1}, '
         '"mail": {"from": "robot@example.com", "to": ["a@example.com"]}')


def test_listing_failure_exits_1(tmp_path):
    (tmp_path / "config.json").write_text('{"files": {"source": "nowhere"}, %s}' % SOUND)
    r = run_parcelo(["-debug"], tmp_path)
    assert r.returncode == 1
    assert 'main.app.run: Searching for source files in folder "nowhere"' in r.stdout
    assert "[error] Could not read source directory: open nowhere: " in r.stdout
