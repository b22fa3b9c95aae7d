"""The house-rules check passes a clean tree and names each violation
planted into it by file and line."""

import subprocess
import sys
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent / "check_house_rules.py"

# A tree that keeps the rules, with the look-alikes that must not count.
CLEAN = {
    "base/file_system.h": """\
#pragma once
#include "base/error.h"
""",
    "base/error.h": """\
#pragma once
""",
    "base/file_system.cc": """\
#include "base/file_system.h"

#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int OpenFile(const char* p) { return ::open(p, O_RDONLY); }
int Rename(const char* a, const char* b) { return std::rename(a, b); }
int Sync(int fd) { return fsync(fd); }
auto Now() { return std::chrono::system_clock::now(); }
""",
    "net/dial.h": """\
#pragma once
#include "base/error.h"
// #include "smtp/session.h" would climb a layer; it is not here.
/* Nor here:
#include "app/pass.h"
*/
""",
    "net/dial.cc": """\
#include "net/dial.h"

#include <signal.h>

int Stop(int pid) { return kill(pid, SIGTERM); }
""",
    "net/wait.h": """\
#pragma once
""",
    "net/wait.cc": """\
#include "net/wait.h"
""",
    "log/logger.h": """\
#pragma once
#include "base/file_system.h"

#include <ctime>

struct Entry {
  std::time_t mtime(int) const;
  int Open(int);
};
""",
    "log/logger.cc": """\
#include "log/logger.h"

#include <string>

/* Nothing here may call rename() or open() itself;
   time() comes from the clock. */
long Count() { return 1'000'000 + '('; }
// call rename() here once the file system can
std::string Hint() { return "open( the file, then kill( it"; }
const char* Json() { return R"x({"time": "open(x)"})x"; }
int Day(const Entry& e) { return static_cast<int>(e.mtime(1)) + e.Open(2); }
""",
    "smtp/data_writer.h": """\
#pragma once
#include "net/dial.h"
""",
    "smtp/data_writer.cc": """\
#include "smtp/data_writer.h"
""",
    "smtp/session.h": """\
#pragma once
#include "smtp/data_writer.h"
#include "log/logger.h"

class Session {
 public:
  Error rename(const char* to);
  bool kill(int signal);
};
""",
    "smtp/session.cc": """\
#include "smtp/session.h"

#include <fstream>
#include <memory>

struct Socket {
  void open(int);
  void kill(int);
};

Error Session::rename(const char* to) { return Error(); }
struct Clock {
  static long time(int);
};
long Later() { return Clock::time(1) + 1; }
void Use(std::ifstream& file, Socket* x, Socket& y) {
  file.open("a");
  x->kill(1);
  y.open(2);
}
""",
    "smtp/session_test.cc": """\
#include "smtp/session.h"

#include "tests/fakes/fake_server.h"
#include "tests/support/temp_dir.h"
""",
    "oauth/token.h": """\
#pragma once
#include "net/dial.h"
""",
    "oauth/token.cc": """\
#include "oauth/token.h"
""",
    "app/pass.h": """\
#pragma once
#include "smtp/session.h"
#include "oauth/token.h"
""",
    "app/pass.cc": """\
#include "app/pass.h"

#include "app/run_report.h"
""",
    "app/run_report.h": """\
#pragma once
#include "app/summary.h"
""",
    "app/summary.h": """\
#pragma once
""",
    "app/summary.cc": """\
#include "app/summary.h"
""",
    "app/main.cc": """\
#include "app/pass.h"
""",
}

SEAMS = "go through the environment (src/base/env.h)"


def write_tree(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def run_check(tree):
    return subprocess.run([sys.executable, str(SCRIPT), str(tree)],
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "src"
    write_tree(root, CLEAN)
    return root


def test_clean_tree_passes(tree):
    result = run_check(tree)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


# (file, what is planted after its first line with the call on its last
# line, how the finding names the call)
CALLS = [
    ("app/pass.cc", "int f() { return open(\"/x\", 0); }", "open"),
    ("app/pass.cc", "int f() { return ::open(\"/x\", 0); }", "::open"),
    ("app/pass.cc", "int f() { return openat(3, \"x\", 0); }", "openat"),
    ("log/logger.cc", "int f() { return std::rename(\"a\", \"b\"); }",
     "std::rename"),
    ("app/pass.cc",
     "namespace fs = std::filesystem;\nvoid f() { fs::rename(\"a\", \"b\"); }",
     "fs::rename"),
    ("smtp/session.cc", "int f() { return renameat(3, \"a\", 3, \"b\"); }",
     "renameat"),
    ("smtp/session.cc", "int f() { return renameat2(3, \"a\", 3, \"b\", 0); }",
     "renameat2"),
    ("oauth/token.cc", "int f(int fd) { return fsync(fd); }", "fsync"),
    ("oauth/token.cc", "int f(int fd) { return fdatasync (fd); }",
     "fdatasync"),
    ("app/summary.cc", "int f(int fd) { return flock(fd, 2); }", "flock"),
    ("oauth/token.cc", "int f(unsigned char* b) { return RAND_bytes(b, 8); }",
     "RAND_bytes"),
    ("smtp/session.cc", "long f(char* b) { return getrandom(b, 8, 0); }",
     "getrandom"),
    ("log/logger.cc", "void f(long t, tm* out) { localtime_r(&t, out); }",
     "localtime_r"),
    ("app/summary.cc", "auto f(long t) { return std::localtime(&t); }",
     "std::localtime"),
    ("app/main.cc", "int f(int pid) { return kill(pid, 9); }", "kill"),
    ("app/main.cc",
     "#if 0\nit's gone\n#endif\nint f(int pid) { return kill(pid, 9); }",
     "kill"),
    ("log/logger.cc", "long f() { return time(nullptr); }", "time"),
    ("oauth/token.cc", "long f() { return 1'000 + time(nullptr); }", "time"),
    ("app/pass.cc", "#define NOW time(nullptr)", "time"),
    ("oauth/token.cc",
     "int f(timespec* t) { return clock_gettime(CLOCK_REALTIME, t); }",
     "clock_gettime"),
    ("app/pass.cc", "auto f() { return std::chrono::system_clock::now(); }",
     "system_clock::now"),
    ("smtp/session.cc", "auto f() { return system_clock::now(); }",
     "system_clock::now"),
]


def plant(tree, rel, line, after=1):
    """Puts `line` into `rel` after its line `after`: it becomes line
    after + 1 (a file of its own when there is none)."""
    path = tree / rel
    lines = path.read_text().splitlines() if path.exists() else []
    lines[after:after] = line.splitlines()
    path.write_text("\n".join(lines) + "\n")


@pytest.mark.parametrize("rel,line,written", CALLS,
                         ids=[f"{c[2]}-in-{c[0]}" for c in CALLS])
def test_each_direct_call_outside_base_and_net_is_named(tree, rel, line,
                                                        written):
    plant(tree, rel, line, after=1)
    at = 2 + line.count("\n")
    result = run_check(tree)
    assert result.returncode == 1, result.stderr
    assert result.stdout == (f"{rel}:{at}: direct call of {written}() outside "
                             f"base and net: {SEAMS}\n")


@pytest.mark.parametrize("rel", ["base/file_system.cc", "net/dial.cc",
                                 "smtp/session_test.cc"])
def test_base_net_and_unit_tests_may_call_the_system(tree, rel):
    for _, line, _ in CALLS:
        plant(tree, rel, line, after=1)
    result = run_check(tree)
    assert (result.returncode, result.stdout) == (0, "")


INCLUDES = [
    ("net/wait.cc", '#include "smtp/session.h"',
     'net includes "smtp/session.h" from smtp, a layer above it'),
    ("net/wait.cc", "#include <smtp/session.h>",
     'net includes "smtp/session.h" from smtp, a layer above it'),
    ("base/file_system.h", '#include "log/level.h"',
     'base includes "log/level.h" from log, a layer above it'),
    ("smtp/session_test.cc", '#include "app/pass.h"',
     'smtp includes "app/pass.h" from app, a layer above it'),
    ("smtp/session.cc", '#include "oauth/token.h"',
     'smtp includes "oauth/token.h" from oauth: smtp and oauth do not see '
     "each other"),
    ("oauth/token.h", '#  include "smtp/data_writer.h"',
     'oauth includes "smtp/data_writer.h" from smtp: smtp and oauth do not '
     "see each other"),
    ("log/logger.cc", '#include "tests/support/temp_dir.h"',
     'production code includes "tests/support/temp_dir.h": the test helpers '
     "are for unit tests only"),
    ("app/pass.h", '#include "tests/fakes/fake_server.h"',
     'production code includes "tests/fakes/fake_server.h": the test helpers '
     "are for unit tests only"),
]


@pytest.mark.parametrize("rel,line,message", INCLUDES,
                         ids=[f"{c[1]}-in-{c[0]}" for c in INCLUDES])
def test_each_include_against_the_layers_is_named(tree, rel, line, message):
    plant(tree, rel, line, after=1)
    result = run_check(tree)
    assert result.returncode == 1, result.stderr
    assert result.stdout == f"{rel}:2: {message}\n"


CYCLES = [
    # session.h already includes data_writer.h.
    ([("smtp/data_writer.cc", '#include "smtp/session.h"')],
     "smtp/data_writer.cc:2: include cycle smtp/data_writer -> smtp/session "
     '-> smtp/data_writer (smtp/data_writer.cc:2 includes "smtp/session.h", '
     'smtp/session.h:2 includes "smtp/data_writer.h")'),
    # pass -> run_report -> summary, closed by summary.
    ([("app/summary.h", '#include "app/pass.h"')],
     "app/pass.cc:3: include cycle app/pass -> app/run_report -> app/summary "
     '-> app/pass (app/pass.cc:3 includes "app/run_report.h", '
     'app/run_report.h:2 includes "app/summary.h", '
     'app/summary.h:2 includes "app/pass.h")'),
    # Two loops through session: one finding, that names every include.
    ([("smtp/data_writer.cc", '#include "smtp/session.h"'),
      ("smtp/session.cc", '#include "smtp/mail.h"'),
      ("smtp/mail.h", '#pragma once\n#include "smtp/session.h"')],
     "smtp/data_writer.cc:2: include cycle smtp/data_writer -> smtp/session "
     '-> smtp/data_writer (smtp/data_writer.cc:2 includes "smtp/session.h", '
     'smtp/session.h:2 includes "smtp/data_writer.h"); within it also '
     'smtp/mail.h:2 includes "smtp/session.h", '
     'smtp/session.cc:2 includes "smtp/mail.h"'),
]


@pytest.mark.parametrize("plants,finding", CYCLES,
                         ids=["two modules", "three modules", "two loops"])
def test_each_include_cycle_is_named_with_its_includes(tree, plants, finding):
    for rel, line in plants:
        plant(tree, rel, line, after=1)
    result = run_check(tree)
    assert result.returncode == 1, result.stderr
    assert result.stdout == finding + "\n"


def test_a_unit_test_is_a_module_of_its_own(tree):
    # session.h includes data_writer.h; were data_writer_test.cc part of
    # data_writer, its use of a session would close a cycle.
    plant(tree, "smtp/data_writer_test.cc",
          '#include "smtp/data_writer.h"\n#include "smtp/session.h"')
    result = run_check(tree)
    assert (result.returncode, result.stdout) == (0, "")


def test_every_finding_is_reported_not_only_the_first(tree):
    plant(tree, "app/pass.cc", "int f(int p) { return kill(p, 9); }")
    plant(tree, "net/dial.cc", '#include "app/summary.h"')
    plant(tree, "smtp/data_writer.cc", '#include "smtp/session.h"')
    result = run_check(tree)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert [line.split(": ", 1)[0] for line in lines] == [
        "app/pass.cc:2", "net/dial.cc:2", "smtp/data_writer.cc:2"]


def test_a_missing_tree_is_an_error_not_a_pass(tmp_path):
    result = run_check(tmp_path / "nowhere")
    assert result.returncode == 2
    assert "not a folder" in result.stderr
