#!/usr/bin/env python3
"""Writes the public-suffix tables as C++: each section of the list as comma-joined chunks of rules, wildcard
bases and exception names, every entry in its ASCII (punycode) form. The lookup expands them on first use."""

import argparse
import re
import sys

CHUNK_LIMIT = 12000
LABEL = re.compile(r"^[a-z0-9_](?:[a-z0-9_-]*[a-z0-9_])?$")


def to_ascii(name, where):
    labels = []
    for label in name.split("."):
        if not label:
            sys.exit(f"{where}: empty label in {name!r}")
        if not label.isascii():
            label = "xn--" + label.encode("punycode").decode("ascii")
        label = label.lower()
        if not LABEL.match(label) and not label.startswith("xn--"):
            sys.exit(f"{where}: invalid label {label!r}")
        labels.append(label)
    return ".".join(labels)


def parse(lines, where):
    """Returns {section: (rules, wildcards, exceptions)} in file order; entries outside a marked section belong to
    the section named by default_section."""
    sections = {}
    current = None
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        marker = re.match(r"^// ===(BEGIN|END) (\w+) DOMAINS===$", line)
        if marker:
            current = marker.group(2).lower() if marker.group(1) == "BEGIN" else None
            continue
        if not line or line.startswith("//"):
            continue
        if current is None:
            sys.exit(f"{where}:{number}: rule outside a section")
        entry = line.split()[0]
        rules, wildcards, exceptions = sections.setdefault(current, ([], [], []))
        if entry.startswith("!"):
            target, name = exceptions, entry[1:]
        elif entry.startswith("*."):
            target, name = wildcards, entry[2:]
        else:
            target, name = rules, entry
        if "*" in name or "!" in name:
            sys.exit(f"{where}:{number}: unsupported rule {entry!r}")
        ascii_name = to_ascii(name, f"{where}:{number}")
        if ascii_name not in target:
            target.append(ascii_name)
    return sections


def chunks(entries):
    out, current = [], ""
    for entry in entries:
        if current and len(current) + 1 + len(entry) > CHUNK_LIMIT:
            out.append(current)
            current = ""
        current = entry if not current else current + "," + entry
    if current:
        out.append(current)
    return out


def emit_array(name, entries):
    parts = chunks(entries)
    body = "".join(f'    "{p}",\n' for p in parts) if parts else '    "",\n'
    return f"const char* const {name}[] = {{\n{body}}};\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", required=True, help="the Public Suffix List in its text form")
    parser.add_argument("--product", required=True, help="the product's own section, in the same syntax")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    with open(args.list, encoding="utf-8") as f:
        listed = parse(f.read().splitlines(), args.list)
    with open(args.product, encoding="utf-8") as f:
        own = parse(f.read().splitlines(), args.product)
    if set(listed) != {"icann", "private"}:
        sys.exit(f"{args.list}: expected the ICANN and private sections, found {sorted(listed)}")
    if set(own) != {"kestravin"}:
        sys.exit(f"{args.product}: expected one KESTRAVIN section")

    out = ["// Generated at build time from the Public Suffix List and the product's own section. Do not edit.\n",
           '#include "app/services/public_suffix_data.h"\n\nnamespace kv::psl_data {\nnamespace {\n']
    names = {"icann": "Icann", "private": "Private", "kestravin": "Kestravin"}
    sections = {**listed, **own}
    for key, title in names.items():
        for kind, entries in zip(("Rules", "Wildcards", "Exceptions"), sections[key]):
            out.append(emit_array(f"k{title}{kind}", entries))
    out.append("}  // namespace\n\n")
    for key, title in names.items():
        out.append(f"const PslSectionText k{title}{{k{title}Rules, k{title}Wildcards, k{title}Exceptions}};\n")
    out.append("\n}  // namespace kv::psl_data\n")
    text = "".join(out)
    try:
        with open(args.out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
