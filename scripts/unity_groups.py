#!/usr/bin/env python3
"""Groups a target's C++ sources for a unity build, so that no two files of a group define the same name.

Files of one group are compiled as one translation unit: the headers they share are read once and the inline
code they share is generated once. Two files that both define a helper of the same name at namespace scope
(in an anonymous namespace, say), or one of which defines a name that the other's headers define, would clash
there or quietly see each other's overloads, so they never share a group. A file that defines macros, or includes its own moc output, stays on its own.

Usage: unity_groups.py --root DIR --size N FILE...
           prints "GROUP<TAB>FILE" for every file that joins a group; includes are looked up from DIR
       unity_groups.py --self-test
"""
import os
import re
import sys
import tempfile

# Macros that make names of their own from their arguments (test names), so they never clash by name.
NAMING_MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_SUITE|INSTANTIATE_TEST_SUITE_P|"
                           r"INSTANTIATE_TYPED_TEST_SUITE_P|static_assert)\b")
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "decltype", "alignas", "noexcept"}


def strip_code(text):
    """The text without comments, string and character literals (kept as empty quotes)."""
    text = re.sub(r'R"([^(\s]*)\((.*?)\)\1"', '""', text, flags=re.S)
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c == "'" and i > 0 and text[i - 1].isalnum() and not re.search(r"(^|\W)(u8|u|U|L)$", text[max(0, i - 3):i]):
            out.append(c)  # a digit separator, as in 2'000'000
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared_name(segment):
    """The name a namespace-scope declaration introduces, or None."""
    lines = [l for l in segment.split("\n") if not l.strip().startswith("#")]
    seg = " ".join(" ".join(lines).split())
    if not seg or NAMING_MACROS.match(seg):
        return None
    if re.match(r"(using\s+namespace|friend|template\s*<[^>]*>$)", seg):
        return None
    m = re.match(r"^[A-Z][A-Z0-9_]+\s*\(", seg)
    if m:  # another macro at namespace scope: the same call twice would define the same thing twice
        return seg
    m = re.search(r"\b(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?:final\s*)?(?::[^;]*)?$", seg)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", seg)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(?:typename\s+)?[\w:]*::(\w+)$", seg)
    if m:  # a using-declaration brings the name in as if defined here
        return m.group(1)
    head = seg.split("(")[0]
    if "::" in head.split("=")[0].split()[-1] if head.split("=")[0].split() else False:
        return None  # a member or a name of another namespace, defined out of line
    m = re.search(r"(operator\s*[^\s(]+|\w+)\s*\(", seg)
    if m and "=" not in head and m.group(1) not in KEYWORDS:
        return m.group(1).replace(" ", "")
    m = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*(?:=|\{)", seg + "{")
    if m and len(seg.split()) >= 2:
        return m.group(1)
    return None


def names_of(text):
    """Names defined at namespace scope, and whether the file defines or undefines a macro."""
    if re.search(r'^\s*#\s*(define|undef)\b|^\s*#\s*include\s*("[^"]*\.moc"|<(X11|xcb)/)', text, flags=re.M):
        # Its macros, or X11's (None, Bool, Status), would reach the files after it; a moc include belongs to
        # the file itself.
        return None
    code = strip_code(text)
    names, stack, last = set(), [], 0
    for m in re.finditer(r"[{};]", code):
        segment, last = code[last:m.start()], m.end()
        at_namespace_scope = all(kind == "namespace" for kind in stack)
        if m.group() == "{":
            opens_namespace = re.search(r'(\bnamespace(\s+[\w:]+)?|\bextern\s*"")\s*$', segment)
            if at_namespace_scope and not opens_namespace:
                name = declared_name(segment)
                if name:
                    names.add(name)
            stack.append("namespace" if opens_namespace and at_namespace_scope else "body")
        elif m.group() == "}":
            if stack:
                stack.pop()
        elif at_namespace_scope:
            name = declared_name(segment)
            if name:
                names.add(name)
    return names


def read_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def header_names(path, root, read=read_file, memo=None):
    """Names the project headers a file includes, directly or not, define: a file's own helper must not meet
    them either."""
    memo = {} if memo is None else memo
    names, pending, visited = set(), [path], {path}
    while pending:
        current = pending.pop()
        for include in re.findall(r'^\s*#\s*include\s*"([^"]+)"', read(current), flags=re.M):
            for candidate in (os.path.join(root, include), os.path.join(os.path.dirname(current), include)):
                if os.path.isfile(candidate):
                    candidate = os.path.normpath(candidate)
                    if candidate not in visited:
                        visited.add(candidate)
                        pending.append(candidate)
                        if candidate not in memo:
                            text = re.sub(r"^\s*#\s*(define|undef)\b.*$", "", read(candidate), flags=re.M)
                            memo[candidate] = names_of(text) or set()
                        names |= memo[candidate]
                    break
    return names


def groups(files, size, root=None, read=read_file):
    """[(group index, file)] for the files that join a group, first fit in the order given. Two files share a
    group only when neither defines a name the other defines or takes from its headers."""
    open_groups, placed, memo = [], [], {}
    for f in files:
        own = names_of(read(f))
        if own is None:
            continue
        seen = own | header_names(f, root or os.path.dirname(f), read, memo)
        for index, (members, group_own, group_seen) in enumerate(open_groups):
            if len(members) < size and not (group_seen & own) and not (group_own & seen):
                members.append(f)
                group_own |= own
                group_seen |= seen
                placed.append((index, f))
                break
        else:
            open_groups.append(([f], set(own), set(seen)))
            placed.append((len(open_groups) - 1, f))
    # A group of one gains nothing from being a group.
    counts = {}
    for index, _ in placed:
        counts[index] = counts.get(index, 0) + 1
    return [(index, f) for index, f in placed if counts[index] > 1]


SELF_TEST = [
    # (what the case shows, {file: text}, size, the pairs that must not share a group, pairs that must)
    ("helpers of one name in two files stay apart",
     {"a.cpp": "namespace { int helper() { return 1; } }\nint a() { return helper(); }\n",
      "b.cpp": "namespace {\nQString helper(int x) { return {}; }\n}\n",
      "c.cpp": "namespace kv { void c() {} }\n"},
     8, [("a.cpp", "b.cpp")], [("a.cpp", "c.cpp")]),
    ("constants and types of one name stay apart",
     {"a.cpp": "namespace { constexpr int kGap = 4; struct Row { int x; }; }\n",
      "b.cpp": "namespace kv {\nnamespace {\nconst int kGap = 8;\n}\n}\n",
      "c.cpp": "namespace { class Row : public QObject { int y = 0; void f() { int kGap = 1; } }; }\n",
      "d.cpp": "void d() { int kGap = 2; }\n"},
     8, [("a.cpp", "b.cpp"), ("a.cpp", "c.cpp")], [("a.cpp", "d.cpp")]),
    ("test macros, members and comments do not count as names",
     {"a_test.cpp": "TEST(A, One) { EXPECT_TRUE(true); }\nvoid Foo::bar() {}\n// int clash() {}\n",
      "b_test.cpp": "TEST(A, Two) { }\nvoid Foo::baz() {}\nconst char* s = \"int clash() {}\";\n"},
     8, [], [("a_test.cpp", "b_test.cpp")]),
    ("digit separators and using-declarations do not hide a name",
     {"a.cpp": "namespace { constexpr long kAge = 2'592'000'000LL;\nvoid logLine(int) {}\nchar c = u'x'; }\n",
      "b.cpp": "namespace { void logLine(const char*) {} }\n",
      "c.cpp": "using detail::nowMs;\n", "d.cpp": "namespace { long nowMs() { return 0; } }\n"},
     8, [("a.cpp", "b.cpp"), ("c.cpp", "d.cpp")], [("a.cpp", "c.cpp")]),
    ("a helper stays apart from a file whose header defines its name",
     {"support.h": "namespace kv::test { inline const char* kPassword = \"x\"; }\n",
      "a.cpp": "#include \"support.h\"\nint a() { return 1; }\n",
      "b.cpp": "namespace { const char* kPassword = \"y\"; }\n",
      "c.cpp": "#include \"support.h\"\nint c() { return 3; }\n"},
     8, [("a.cpp", "b.cpp"), ("b.cpp", "c.cpp")], [("a.cpp", "c.cpp")]),
    ("a file with macros of its own or of X11 stays alone",
     {"a.cpp": "#define X 1\nint a() { return X; }\n", "b.cpp": "int b() { return 2; }\n",
      "c.cpp": "int c() { return 3; }\n", "d.cpp": "#include <X11/Xlib.h>\nint d() { return 4; }\n"},
     8, [("a.cpp", "b.cpp"), ("a.cpp", "c.cpp"), ("d.cpp", "b.cpp"), ("d.cpp", "c.cpp")], [("b.cpp", "c.cpp")]),
    ("groups hold at most the given number of files",
     {f"f{i}.cpp": f"int f{i}() {{ return {i}; }}\n" for i in range(5)},
     2, [("f0.cpp", "f2.cpp"), ("f1.cpp", "f3.cpp")], [("f0.cpp", "f1.cpp"), ("f2.cpp", "f3.cpp")]),
]


def self_test():
    failures = 0
    for what, tree, size, apart, together in SELF_TEST:
        with tempfile.TemporaryDirectory() as root:
            paths = {}
            for name, text in tree.items():
                paths[name] = os.path.join(root, name)
                with open(paths[name], "w", encoding="utf-8") as f:
                    f.write(text)
            sources = sorted(p for p in paths.values() if p.endswith(".cpp"))
            group_of = {os.path.basename(f): g for g, f in groups(sources, size, root)}
        for a, b in apart:
            if a in group_of and group_of.get(a) == group_of.get(b):
                print(f"self-test: {what}: {a} and {b} share a group")
                failures += 1
        for a, b in together:
            if a not in group_of or group_of.get(a) != group_of.get(b):
                print(f"self-test: {what}: {a} and {b} should share a group")
                failures += 1
    print("self-test: " + ("failed" if failures else f"{len(SELF_TEST)} cases passed"))
    return 1 if failures else 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    if len(argv) < 5 or argv[1] != "--root" or argv[3] != "--size":
        print(__doc__, file=sys.stderr)
        return 2
    root, size = argv[2], int(argv[4])
    for index, f in groups(argv[5:], size, root):
        print(f"{index}\t{f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
