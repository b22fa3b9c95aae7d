#!/usr/bin/python3
"""Checks the house rules on the source itself, every file, built or not.

1. Direct system calls (files, clock, randomness, signals) belong in
   src/base and src/net; everywhere else goes through the environment, so
   that a test can fake the call or inject its fault. Unit tests may make
   them: there they play the world outside the program (another process
   that holds a lock or renames a file, a signal, a file's real age).
2. An include names a layer below the file's own: base <- log <- net <-
   {smtp, oauth} <- app, where smtp and oauth do not see each other. Only
   unit tests may include the shared test helpers ("tests/...").
3. No two modules (foo.h with foo.cc) include each other, directly or
   round a longer cycle.

Usage: check_house_rules.py [TREE]   (TREE defaults to the repository's src/)
Prints one "path:line: what is wrong" per finding, paths relative to TREE,
and exits 1 when there is any.
"""

import re
import sys
from pathlib import Path

LAYER_RANK = {"base": 0, "log": 1, "net": 2, "smtp": 3, "oauth": 3, "app": 4}
SYSTEM_CALL_LAYERS = {"base", "net"}

SYSTEM_CALLS = (
    "open", "openat",
    "rename", "renameat", "renameat2",
    "fsync", "fdatasync",
    "flock",
    "RAND_bytes", "getrandom",
    "localtime_r", "localtime",
    "kill",
    "time", "clock_gettime",
)
# Qualifiers under which these names still mean the system's own function;
# any other (Fake::open, base::rename) is a function of ours.
STD_QUALIFIERS = {"", "std", "std::filesystem"}

# A word before the name that makes it a call rather than the name of a
# function being declared ("return kill(" against "Error kill(").
CALL_KEYWORDS = {
    "return", "co_return", "co_yield", "co_await", "throw", "else", "case",
    "do", "not", "and", "or", "xor", "bitand", "bitor", "compl", "new",
    "delete", "sizeof", "typeid", "alignof", "noexcept", "decltype",
}

SOURCE_NAME = re.compile(r"\.(h|hh|hpp|cc|cpp|cxx|c|inc|ipp)(\.in)?$")
CALL = re.compile(r"(?<![\w$])(" + "|".join(SYSTEM_CALLS) + r")\s*\(")
WALL_CLOCK = re.compile(r"(?<![\w$])system_clock\s*::\s*now\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
FS_ALIAS = re.compile(
    r"\bnamespace\s+(\w+)\s*=\s*(?:::\s*)?std\s*::\s*filesystem\s*;")


def strip_code(text):
    """Blanks comments and the insides of string and character literals,
    keeping every newline (line numbers stay) and the quotes themselves."""
    out = []
    i, n = 0, len(text)
    token_start = 0  # where the identifier or number under i began
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            # A backslash at the end of a // comment continues it.
            while end < n and text[end - 1] == "\\":
                nxt = text.find("\n", end + 1)
                end = n if nxt < 0 else nxt
            out.append(blank(text[i:end]))
            i = token_start = end
            continue
        if c == "/" and text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text[i:end]))
            i = token_start = end
            continue
        if c == '"':
            prefix = text[token_start:i]
            delim = raw_delimiter(text, i, prefix)
            if delim is not None:
                close = ")" + delim + '"'
                end = text.find(close, i + len(delim) + 2)
                end = n if end < 0 else end + len(close)
            else:
                end = literal_end(text, i, c)
            out.append(blank_literal(text[i:end]))
            i = token_start = end
            continue
        if c == "'":
            if token_start < i and text[token_start].isdigit():
                out.append(c)  # a digit separator: 1'800'000
                i += 1
                continue
            end = literal_end(text, i, c)
            out.append(blank_literal(text[i:end]))
            i = token_start = end
            continue
        if not (c.isalnum() or c == "_"):
            token_start = i + 1
        out.append(c)
        i += 1
    return "".join(out)


def raw_delimiter(text, quote, prefix):
    """The delimiter of a raw string whose quote is at `quote`, or None."""
    if prefix not in ("R", "u8R", "uR", "UR", "LR"):
        return None
    paren = text.find("(", quote + 1, quote + 18)
    if paren < 0:
        return None
    delim = text[quote + 1:paren]
    if any(ch in delim for ch in ' \\)\t\n"'):
        return None
    return delim


def literal_end(text, quote, mark):
    """The index just past the literal that opens at `quote`; one left open
    ends with its line."""
    i, n = quote + 1, len(text)
    while i < n:
        if text[i] == "\\":
            i += 2
            continue
        if text[i] == mark:
            return i + 1
        if text[i] == "\n":
            return i
        i += 1
    return n


def blank(s):
    return "".join(ch if ch == "\n" else " " for ch in s)


def blank_literal(s):
    """Keeps a literal's quotes (an include stays an include), blanks the
    rest."""
    if len(s) >= 2 and s[-1] == s[0]:
        return s[0] + blank(s[1:-1]) + s[-1]
    return s[0] + blank(s[1:])


def line_of(text, index):
    return text.count("\n", 0, index) + 1


def qualifier_before(code, index):
    """Reads back from `index` over "a::b::": returns (qualifier, where it
    starts), qualifier "" for a plain name and "::" for a global one."""
    parts = []
    i = index
    while True:
        j = skip_space_back(code, i)
        if j < 2 or code[j - 2:j] != "::":
            break
        k = j - 2  # "return ::open": a space before "::" ends the name
        m = k
        while m > 0 and (code[m - 1].isalnum() or code[m - 1] == "_"):
            m -= 1
        if m == k:  # "::name": the global one
            return ("::" + "::".join(reversed(parts)) if parts else "::"), m
        parts.append(code[m:k])
        i = m
    return "::".join(reversed(parts)), i


def skip_space_back(code, i):
    while i > 0 and code[i - 1].isspace():
        i -= 1
    return i


def is_member_or_declaration(code, start):
    j = skip_space_back(code, start)
    if code[max(0, j - 1):j] == "." or code[max(0, j - 2):j] == "->":
        return True
    m = j
    while m > 0 and (code[m - 1].isalnum() or code[m - 1] == "_"):
        m -= 1
    word = code[m:j]
    line_start = code.rfind("\n", 0, m) + 1
    if code[line_start:m].lstrip().startswith("#"):
        return False  # "#define NOW time(nullptr)": a macro's body calls it
    # "Error rename(...)": a function of ours being declared.
    return bool(word) and not word[0].isdigit() and word not in CALL_KEYWORDS


def system_call_findings(rel, code):
    aliases = {m.group(1) for m in FS_ALIAS.finditer(code)}
    findings = []
    for m in CALL.finditer(code):
        name = m.group(1)
        qualifier, start = qualifier_before(code, m.start())
        if qualifier.startswith("::"):
            qualifier = qualifier[2:]
        if qualifier in aliases:
            qualifier = "std::filesystem"
        if qualifier not in STD_QUALIFIERS:
            continue
        if is_member_or_declaration(code, start):
            continue
        written = re.sub(r"\s+", "", code[start:m.start()]) + name
        findings.append((rel, line_of(code, m.start()),
                         f"direct call of {written}() outside base and net: "
                         "go through the environment (src/base/env.h)"))
    for m in WALL_CLOCK.finditer(code):
        _, start = qualifier_before(code, m.start())
        j = skip_space_back(code, start)
        if code[max(0, j - 1):j] == "." or code[max(0, j - 2):j] == "->":
            continue
        findings.append((rel, line_of(code, m.start()),
                         "direct call of system_clock::now() outside base and "
                         "net: go through the environment (src/base/env.h)"))
    return findings


def includes(text, code):
    """(line, quote, target) for each include outside comments."""
    found = []
    lines, code_lines = text.split("\n"), code.split("\n")
    for number, (line, stripped) in enumerate(zip(lines, code_lines), 1):
        if not re.match(r"\s*#\s*include\b", stripped):
            continue
        m = INCLUDE.match(line)
        if m:
            found.append((number, m.group(1), m.group(2)))
    return found


def module_of(rel):
    """app/pass.h and app/pass.cc are the module app/pass."""
    name = re.sub(r"(\.in)?$", "", rel, count=1)
    return re.sub(r"\.[A-Za-z]+$", "", name)


def check(tree):
    tree = Path(tree)
    files = sorted(p for p in tree.rglob("*")
                   if p.is_file() and SOURCE_NAME.search(p.name))
    known = {p.relative_to(tree).as_posix() for p in files}
    findings = []
    edges = {}  # module -> {module: (path, line, target)}
    for path in files:
        rel = path.relative_to(tree).as_posix()
        layer = rel.split("/", 1)[0] if "/" in rel else ""
        is_test = path.name.endswith("_test.cc")
        text = path.read_text(encoding="utf-8", errors="replace")
        code = strip_code(text)
        if layer not in SYSTEM_CALL_LAYERS and not is_test:
            findings += system_call_findings(rel, code)
        for line, quote, target in includes(text, code):
            if quote == "<" and target not in known:
                continue  # a system header: <net/if.h> is not our net
            top = target.split("/", 1)[0] if "/" in target else ""
            if top == "tests":
                if not is_test:
                    findings.append((rel, line, f'production code includes '
                                     f'"{target}": the test helpers are for '
                                     "unit tests only"))
            elif top in LAYER_RANK and layer in LAYER_RANK and top != layer:
                if LAYER_RANK[top] > LAYER_RANK[layer]:
                    findings.append((rel, line, f'{layer} includes "{target}" '
                                     f"from {top}, a layer above it"))
                elif LAYER_RANK[top] == LAYER_RANK[layer]:
                    findings.append((rel, line, f'{layer} includes "{target}" '
                                     f"from {top}: smtp and oauth do not see "
                                     "each other"))
            if target in known:
                a, b = module_of(rel), module_of(target)
                if a != b:
                    edges.setdefault(a, {}).setdefault(b, (rel, line, target))
    findings += cycle_findings(edges)
    return sorted(set(findings), key=lambda f: (f[0], f[1], f[2]))


def strongly_connected(edges):
    """Tarjan's components, iteratively: each a sorted list of modules."""
    nodes = sorted(set(edges) | {b for out in edges.values() for b in out})
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges.get(child, {})))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def shortest_cycle(edges, start, members):
    """The shortest way from `start` back to itself inside `members`."""
    previous = {start: None}
    queue = [start]
    for node in queue:
        for child in sorted(edges.get(node, {})):
            if child not in members:
                continue
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return [start]


def cycle_findings(edges):
    findings = []
    for component in strongly_connected(edges):
        if len(component) < 2:
            continue
        members = set(component)
        cycle = shortest_cycle(edges, component[0], members)
        shown = list(zip(cycle, cycle[1:]))
        rest = sorted((a, b) for a in component for b in edges.get(a, {})
                      if b in members and (a, b) not in shown)

        def where(a, b):
            path, line, target = edges[a][b]
            return f'{path}:{line} includes "{target}"'

        text = ("include cycle " + " -> ".join(cycle) + " (" +
                ", ".join(where(a, b) for a, b in shown) + ")")
        if rest:
            text += "; within it also " + ", ".join(where(a, b)
                                                      for a, b in rest)
        path, line, _ = edges[cycle[0]][cycle[1]]
        findings.append((path, line, text))
    return findings


def main(argv):
    if len(argv) > 2:
        print("usage: check_house_rules.py [TREE]", file=sys.stderr)
        return 2
    tree = Path(argv[1]) if len(argv) == 2 else (
        Path(__file__).resolve().parent.parent / "src")
    if not tree.is_dir():
        print(f"check_house_rules.py: {tree}: not a folder", file=sys.stderr)
        return 2
    findings = check(tree)
    for path, line, text in findings:
        print(f"{path}:{line}: {text}")
    if findings:
        print(f"{len(findings)} house-rule findings in {tree}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
