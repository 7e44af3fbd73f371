#!/usr/bin/env python3
"""Refuses `co_await` of a call inside a condition.

GCC 12 with QCoro 0.8 never frees the frame of a task that a call returns when that task is awaited directly
inside a condition: `if (co_await f())`, `while (!co_await f())`, `a && co_await f()`, `co_await f() ? x : y`.
Awaiting a named task there is fine, so the fix is always the same: await the call into a local first.

Usage: check_co_await.py FOLDER...   (exit 1 and one line per finding when any is found)
       check_co_await.py --self-test
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc")
CONDITION_KEYWORDS = ("if", "while", "for", "switch")
TOKEN = re.compile(r"[A-Za-z_]\w*|::|->|&&|\|\||[^\s\w]")


def strip_comments_and_literals(text):
    """Blanks comments, string and character literals, keeping every newline so line numbers stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2:j]))
            i = j
        elif c == "'" and re.search(r"(?<![\w'])\d[\w']*$", text[max(0, i - 40):i]):
            # A digit separator: 1'000'000.
            out.append(c)
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokenize(text):
    """Tokens with their line numbers."""
    tokens = []
    for line_no, line in enumerate(text.split("\n"), start=1):
        for m in TOKEN.finditer(line):
            tokens.append((m.group(0), line_no))
    return tokens


def matching(tokens, start):
    """Index of the bracket that closes tokens[start]."""
    pairs = {"(": ")", "[": "]", "{": "}"}
    opening = tokens[start][0]
    closing = pairs[opening]
    depth = 0
    for k in range(start, len(tokens)):
        t = tokens[k][0]
        if t == opening:
            depth += 1
        elif t == closing:
            depth -= 1
            if depth == 0:
                return k
    return len(tokens) - 1


def awaited_operand_calls(tokens, k):
    """Whether the operand of the co_await at tokens[k] contains a call; returns (calls, end index)."""
    j = k + 1
    calls = False
    expect_name = True
    while j < len(tokens):
        t = tokens[j][0]
        if t in ("(", "[", "{"):
            if t == "(" or (t == "[" and expect_name):
                # A call, a parenthesised expression or a lambda that is then called.
                end = matching(tokens, j)
                if t == "(" and not expect_name:
                    calls = True
                elif t == "(":
                    inner = [x for x, _ in tokens[j + 1:end]]
                    calls = calls or "(" in inner
                j = end + 1
                expect_name = False
                continue
            if t == "{" and not expect_name:
                # Braced initialisation of a temporary, or a lambda body.
                calls = True
            j = matching(tokens, j) + 1
            expect_name = False
            continue
        if t in (".", "->", "::"):
            expect_name = True
            j += 1
            continue
        if t == "<" and not expect_name:
            # A template argument list before a call: f<T>(...).
            depth, m = 0, j
            while m < len(tokens):
                if tokens[m][0] == "<":
                    depth += 1
                elif tokens[m][0] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                elif tokens[m][0] in (";", "{", "}", "&&", "||"):
                    m = len(tokens)
                    break
                m += 1
            if m < len(tokens) and m + 1 < len(tokens) and tokens[m + 1][0] == "(":
                j = m + 1
                continue
            break
        if expect_name and (t[0].isalpha() or t[0] == "_" or t in ("*", "&", "!")):
            j += 1
            expect_name = t in ("*", "&", "!")
            continue
        break
    return calls, j


def find_in_tokens(tokens):
    """Line numbers of each co_await of a call that stands in a condition."""
    findings = []
    # Ranges of tokens that form a condition: the parentheses after if/while/for/switch.
    condition_ranges = []
    for i, (t, _) in enumerate(tokens):
        if t in CONDITION_KEYWORDS and i + 1 < len(tokens):
            nxt = i + 1
            if tokens[nxt][0] == "constexpr":
                nxt += 1
            if nxt < len(tokens) and tokens[nxt][0] == "(":
                condition_ranges.append((nxt, matching(tokens, nxt)))

    def in_condition(k):
        return any(a < k < b for a, b in condition_ranges)

    def in_logical_or_ternary(k, end):
        # Walk the full expression around the co_await at depth 0 of its own parentheses.
        depth = 0
        for m in range(k - 1, -1, -1):
            t = tokens[m][0]
            if t in (")", "]"):
                depth += 1
            elif t in ("(", "["):
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and t in (";", "{", "}", ",", "=", "return", "co_return"):
                break
            elif depth == 0 and t in ("&&", "||", "?", ":"):
                if t == ":" and m > 0 and tokens[m - 1][0] in ("public", "private", "protected", "default"):
                    break
                return True
        depth = 0
        for m in range(end, len(tokens)):
            t = tokens[m][0]
            if t in ("(", "["):
                depth += 1
            elif t in (")", "]"):
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and t in (";", "{", "}", ","):
                break
            elif depth == 0 and t in ("&&", "||", "?"):
                return True
        return False

    for k, (t, line) in enumerate(tokens):
        if t != "co_await":
            continue
        calls, end = awaited_operand_calls(tokens, k)
        if not calls:
            continue
        if in_condition(k) or in_logical_or_ternary(k, end):
            findings.append(line)
    return findings


def check_text(text):
    return find_in_tokens(tokenize(strip_comments_and_literals(text)))


def check_folders(folders):
    found = 0
    for folder in folders:
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = check_text(f.read())
                for line in lines:
                    print(f"{path}:{line}: co_await of a call inside a condition leaks the task's frame "
                          f"with GCC 12; await it into a local first")
                    found += 1
    return found


SELF_TEST = [
    # (snippet, refused)
    ("if (co_await f()) {}", True),
    ("if (!co_await f()) co_return;", True),
    ("if (!co_await askYesNo(this, std::move(q)) || !self) co_return;", True),
    ("if (a && co_await obj.check(x)) {}", True),
    ("if (a &&\n    co_await obj->check(x)) {}", True),
    ("while (co_await next()) {}", True),
    ("for (; co_await more();) {}", True),
    ("switch (co_await kind()) {}", True),
    ("const bool ok = ready && co_await f();", True),
    ("const int v = co_await f() ? 1 : 2;", True),
    ("if (co_await qCoro(raw).waitForFinished()) {}", True),
    ("if (co_await (f())) {}", True),
    ("if (co_await make<int>(1)) {}", True),
    ("if (co_await [&]() -> Task<bool> { co_return true; }()) {}", True),
    ("if (co_await checking) {}", False),
    ("if (co_await state->future) {}", False),
    ("const bool found = co_await f();\nif (found) {}", False),
    ("if (x) co_await f();", False),
    ("if (x) co_return co_await f();", False),
    ("if (x) y = co_await f(a && b);", False),
    ("auto t = f();\nif (co_await t) {}", False),
    ("// if (co_await f())\n", False),
    ('const char* s = "if (co_await f())";', False),
    ("constexpr long k = 1'000'000;\nif (co_await f()) {}", True),
    ("char c = 'x';\nif (co_await t) {}", False),
    ("return a && b;\nco_await f();", False),
    ("co_await f(a || b);", False),
]


def self_test():
    failed = 0
    for snippet, refused in SELF_TEST:
        got = bool(check_text(snippet))
        if got != refused:
            print(f"self-test: expected {'refused' if refused else 'accepted'}: {snippet!r}")
            failed += 1
    return failed


def main(argv):
    if argv[1:] == ["--self-test"]:
        return 1 if self_test() else 0
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    return 1 if check_folders(argv[1:]) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
