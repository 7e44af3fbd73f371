#!/usr/bin/env python3
"""Turns the language files of the message catalogue into C++ accessors, and refuses broken ones.

en.json is the template: every key with its kind. A fixed text is a JSON string; every other key is an object:
  {"kind": "message", "params": {"name": "int" | "text", ...}, "text": "... {name} ..."}
  {"kind": "plural",  "params": {...}, "count": "name", "forms": {"one": "...", "other": "..."}}
  {"kind": "select",  "params": {...}, "choice": "name", "cases": {"value": "...", ..., "other": "..."}}
  {"kind": "marker",  "params": {...}, "marker": "name", "text": "... {name}"}
  {"kind": "fixed",   "build": ["name"], "text": "... {name} ..."}   (a fixed text with a build setting in it)
Every other language file (xx.json) repeats each key with the same kind, parameters, count, cases and build
settings, in its own words. Placeholders are {name}; a brace that is not part of one is refused.

Usage: generate_catalogue.py --data-dir DIR --out-dir DIR [--define name=value ...]
"""

import argparse
import json
import os
import re
import sys

# The catalogue's languages, in the order the screens offer them and the lookup tries them.
LANGUAGES = ["ar", "bn", "de", "en", "es", "fr", "hi", "ja", "pt", "ru", "tr", "ur", "zh"]

# Plural categories that the CLDR cardinal rules give each language for whole numbers. zero, one and two forms
# are always allowed, since the exact counts 0, 1 and 2 choose them; a few or many form is refused where the
# language's rule never answers that category.
PLURAL_CATEGORIES = {
    "ar": {"zero", "one", "two", "few", "many", "other"},
    "bn": {"one", "other"},
    "de": {"one", "other"},
    "en": {"one", "other"},
    "es": {"one", "many", "other"},
    "fr": {"one", "many", "other"},
    "hi": {"one", "other"},
    "ja": {"other"},
    "pt": {"one", "many", "other"},
    "ru": {"one", "few", "many", "other"},
    "tr": {"one", "other"},
    "ur": {"one", "other"},
    "zh": {"other"},
}
PLURAL_FORMS = ["zero", "one", "two", "few", "many", "other"]
KINDS = ["fixed", "message", "plural", "select", "marker"]
PARAM_TYPES = {"int", "text"}

# Placeholders become private-use characters in the generated tables; texts may not hold them.
PLACEHOLDER_BASE = 0xE000
PLACEHOLDER_RANGE = range(0xE000, 0xE100)

CPP_RESERVED = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t char32_t class
compl concept const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype
default delete do double dynamic_cast else enum explicit export extern false float for friend goto if inline
int long mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t
while xor xor_eq signals slots emit foreach forever localeName of textByKey delegate
""".split())

PLACEHOLDER = re.compile(r"\{([A-Za-z][A-Za-z0-9]*)\}")
KEY_NAME = re.compile(r"^[a-z][A-Za-z0-9]*(_[A-Za-z0-9_]+)?$")


class CatalogueError(Exception):
    pass


class Checker:
    def __init__(self):
        self.errors = []

    def fail(self, where, what):
        self.errors.append("%s: %s" % (where, what))


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except json.JSONDecodeError as e:
        raise CatalogueError("%s: not valid JSON (%s)" % (os.path.basename(path), e))


def placeholders_of(text):
    """The placeholder names in text, in order; raises on a stray brace."""
    names = PLACEHOLDER.findall(text)
    rest = PLACEHOLDER.sub("", text)
    if "{" in rest or "}" in rest:
        raise ValueError("has a brace that is not a placeholder {name}")
    return names


def check_text(ck, where, text, allowed, required, once=(), last=None):
    """Checks one text with placeholders: known names only, every required one present."""
    if not isinstance(text, str):
        ck.fail(where, "the text must be a JSON string")
        return
    if text == "":
        ck.fail(where, "the text is empty")
        return
    if any(ord(c) in PLACEHOLDER_RANGE for c in text):
        ck.fail(where, "holds a private-use character U+E000..U+E0FF, which the catalogue reserves")
        return
    try:
        names = placeholders_of(text)
    except ValueError as e:
        ck.fail(where, str(e))
        return
    for n in names:
        if n not in allowed:
            ck.fail(where, "adds the placeholder {%s}, which is not a parameter of this key" % n)
    for n in required:
        if n not in names:
            ck.fail(where, "leaves out the placeholder {%s}" % n)
    for n in once:
        if names.count(n) != 1:
            ck.fail(where, "marker rule: the placeholder {%s} must appear exactly once (found %d)"
                    % (n, names.count(n)))
    if last is not None and names.count(last) == 1 and not text.endswith("{" + last + "}"):
        ck.fail(where, "marker rule: the text must end with the placeholder {%s}" % last)


def describe(entry):
    return "fixed" if isinstance(entry, str) else entry.get("kind", "?")


def check_template_entry(ck, key, e, lang):
    """Checks the shape of one entry of the template language and of the same entry in a translation."""
    where = "%s.json: key \"%s\"" % (lang, key)
    if isinstance(e, str):
        check_text(ck, where, e, allowed=set(), required=())
        return
    if not isinstance(e, dict):
        ck.fail(where, "must be a text or an object")
        return
    kind = e.get("kind")
    if kind not in KINDS:
        ck.fail(where, "unknown kind %r" % (kind,))
        return
    if kind == "fixed":
        build = e.get("build", [])
        check_text(ck, where, e.get("text"), allowed=set(build), required=build)
        return
    params = e.get("params")
    if not isinstance(params, dict) or any(t not in PARAM_TYPES for t in params.values()):
        ck.fail(where, "params must map each parameter name to \"int\" or \"text\"")
        return
    names = list(params)
    if kind in ("message", "marker"):
        marker = e.get("marker") if kind == "marker" else None
        if kind == "marker" and marker not in params:
            ck.fail(where, "the marker must name a text parameter")
            return
        check_text(ck, where, e.get("text"), allowed=set(names), required=names,
                   once=[marker] if marker else [], last=marker)
    elif kind == "plural":
        count = e.get("count")
        if params.get(count) != "int":
            ck.fail(where, "the plural count must name an int parameter")
            return
        forms = e.get("forms")
        if not isinstance(forms, dict):
            ck.fail(where, "forms must be an object")
            return
        allowed_forms = {"zero", "one", "two"} | PLURAL_CATEGORIES[lang]
        for f in forms:
            if f not in PLURAL_FORMS:
                ck.fail(where, "unknown plural form \"%s\"" % f)
            elif f not in allowed_forms:
                ck.fail(where, "plural form \"%s\" is never chosen in this language" % f)
        if "other" not in forms:
            ck.fail(where, "misses the plural form \"other\"")
        for f, text in forms.items():
            # The other form carries every parameter; the rest may leave some out ("Not used").
            check_text(ck, where + " form \"%s\"" % f, text, allowed=set(names),
                       required=names if f == "other" else ())
    elif kind == "select":
        choice = e.get("choice")
        if choice not in params:
            ck.fail(where, "the select choice must name a parameter")
            return
        cases = e.get("cases")
        if not isinstance(cases, dict) or "other" not in cases:
            ck.fail(where, "cases must be an object with an \"other\" case")
            return
        rest = [n for n in names if n != choice]
        for c, text in cases.items():
            check_text(ck, where + " case \"%s\"" % c, text, allowed=set(names), required=rest)


def compare_with_template(ck, key, t, e, lang):
    """Checks that a translation keeps the template's kind, parameters, count, cases and build settings."""
    where = "%s.json: key \"%s\"" % (lang, key)
    if describe(t) != describe(e):
        ck.fail(where, "changes its kind from %s to %s" % (describe(t), describe(e)))
        return False
    if isinstance(t, str):
        return True
    if not isinstance(e, dict):
        return False
    if t["kind"] == "fixed":
        if e.get("build", []) != t.get("build", []):
            ck.fail(where, "changes its build settings from %s to %s" % (t.get("build"), e.get("build")))
            return False
        return True
    if list((e.get("params") or {}).items()) != list(t["params"].items()):
        ck.fail(where, "changes its parameters from %s to %s"
                % (json.dumps(t["params"]), json.dumps(e.get("params"))))
        return False
    if t["kind"] == "plural" and e.get("count") != t["count"]:
        ck.fail(where, "changes its plural count from \"%s\" to \"%s\"" % (t["count"], e.get("count")))
        return False
    if t["kind"] == "marker" and e.get("marker") != t["marker"]:
        ck.fail(where, "changes its marker from \"%s\" to \"%s\"" % (t["marker"], e.get("marker")))
        return False
    if t["kind"] == "select":
        if e.get("choice") != t["choice"]:
            ck.fail(where, "changes its select choice")
            return False
        if sorted((e.get("cases") or {}).keys()) != sorted(t["cases"].keys()):
            ck.fail(where, "changes its select cases from %s to %s"
                    % (sorted(t["cases"]), sorted((e.get("cases") or {}).keys())))
            return False
    return True


def load_language(ck, path, lang):
    doc = load_json(path)
    if not isinstance(doc, dict) or not isinstance(doc.get("keys"), dict):
        raise CatalogueError("%s.json: must be an object with \"@@locale\" and \"keys\"" % lang)
    if doc.get("@@locale") != lang:
        ck.fail("%s.json" % lang, "\"@@locale\" is %r, not \"%s\"" % (doc.get("@@locale"), lang))
    return doc["keys"]


def check_languages(data_dir):
    """Reads and checks every language file; returns (template, {lang: keys}) or raises with all errors."""
    ck = Checker()
    files = sorted(f for f in os.listdir(data_dir) if f.endswith(".json") and re.fullmatch(r"[a-z]{2}\.json", f))
    for f in files:
        if f[:2] not in LANGUAGES:
            ck.fail(f, "is not one of the catalogue's languages (%s)" % ", ".join(LANGUAGES))
    if "en.json" not in files:
        raise CatalogueError("en.json: the English template is missing")
    aliases = {}
    alias_path = os.path.join(data_dir, "key_aliases.json")
    if os.path.exists(alias_path):
        aliases = load_json(alias_path).get("aliases", {})

    template = load_language(ck, os.path.join(data_dir, "en.json"), "en")
    for key, e in template.items():
        if not KEY_NAME.match(key):
            ck.fail("en.json: key \"%s\"" % key, "is not a valid key name")
        check_template_entry(ck, key, e, "en")
    for legacy, key in aliases.items():
        if key not in template:
            ck.fail("key_aliases.json", "\"%s\" maps to \"%s\", which en.json does not have" % (legacy, key))
        if legacy in template:
            ck.fail("key_aliases.json", "\"%s\" is a key of en.json, not a legacy name" % legacy)
    if ck.errors:
        raise CatalogueError("\n".join(ck.errors))

    languages = {"en": template}
    for f in files:
        lang = f[:2]
        if lang == "en" or lang not in LANGUAGES:
            continue
        keys = load_language(ck, os.path.join(data_dir, f), lang)
        for key in template:
            if key not in keys:
                ck.fail("%s.json" % lang, "misses the key \"%s\"" % key)
        for key, e in keys.items():
            if key not in template:
                hint = " (a legacy name: use \"%s\")" % aliases[key] if key in aliases else ""
                ck.fail("%s.json" % lang, "has the key \"%s\", which en.json does not have%s" % (key, hint))
                continue
            if compare_with_template(ck, key, template[key], e, lang):
                check_template_entry(ck, key, e, lang)
        languages[lang] = keys
    if ck.errors:
        raise CatalogueError("\n".join(ck.errors))
    return template, languages


# ---- C++ output ----------------------------------------------------------------------------------------------

def cpp_name(name):
    return name + "_" if name in CPP_RESERVED else name


def cpp_u16(text):
    out = ['u"']
    for ch in text:
        c = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif 0x20 <= c < 0x7F:
            out.append(ch)
        elif c > 0xFFFF:
            out.append("\\U%08X" % c)
        else:
            out.append("\\u%04X" % c)
    out.append('"')
    return "".join(out)


def encode(text, params, defines=None):
    """Replaces each placeholder by its private-use character (or, for build settings, by the setting)."""
    def sub(m):
        name = m.group(1)
        if defines is not None:
            return defines[name]
        return chr(PLACEHOLDER_BASE + params.index(name))
    return PLACEHOLDER.sub(sub, text)


def slot_layout(template):
    """Every key's first slot and its slot count; plural keys take six, select keys one per case."""
    layout = {}
    slot = 0
    for key, t in template.items():
        kind = describe(t)
        if kind == "plural":
            n = len(PLURAL_FORMS)
        elif kind == "select":
            n = len(t["cases"])
        else:
            n = 1
        layout[key] = (slot, n)
        slot += n
    return layout, slot


def case_order(t):
    cases = [c for c in t["cases"] if c != "other"]
    return cases + ["other"]


def language_slots(template, keys, layout, total, defines):
    slots = [None] * total
    for key, t in template.items():
        e = keys[key]
        first, _ = layout[key]
        kind = describe(t)
        if kind == "fixed":
            if isinstance(e, str):
                slots[first] = e
            else:
                slots[first] = encode(e["text"], [], {n: defines[n] for n in t.get("build", [])})
        elif kind in ("message", "marker"):
            slots[first] = encode(e["text"], list(t["params"]))
        elif kind == "plural":
            for i, f in enumerate(PLURAL_FORMS):
                if f in e["forms"]:
                    slots[first + i] = encode(e["forms"][f], list(t["params"]))
        elif kind == "select":
            for i, c in enumerate(case_order(t)):
                slots[first + i] = encode(e["cases"][c], list(t["params"]))
    return slots


FAMILY_PREFIXES = ("field_", "category_", "group_", "itemIconSym")


def generate(template, languages, defines):
    layout, total = slot_layout(template)
    keys = list(template)
    index = {k: i for i, k in enumerate(keys)}

    h = []
    h.append("// Generated from the language files in app/l10n; do not edit.")
    h.append("#pragma once")
    h.append("")
    h.append("#include <QString>")
    h.append("#include <QStringView>")
    h.append("#include <QtGlobal>")
    h.append("")
    h.append("#include <initializer_list>")
    h.append("")
    h.append("class QWidget;")
    h.append("")
    h.append("namespace kv {")
    h.append("")
    h.append("class AppLocalizationsDelegate;")
    h.append("namespace l10n {")
    h.append("struct LanguageTable;")
    h.append("}")
    h.append("")
    h.append("// The message catalogue of one language: one accessor per fixed text, one method per message.")
    h.append("class AppLocalizations {")
    h.append(" public:")
    h.append("  explicit AppLocalizations(const l10n::LanguageTable& table);")
    h.append("")
    h.append("  // The language code this catalogue speaks; plural forms follow its rules.")
    h.append("  const QString localeName;")
    h.append("")
    h.append("  // The catalogue of the screens (the process-wide current one), or null before the app root sets it.")
    h.append("  static const AppLocalizations* of(const QWidget* widget);")
    h.append("  static const AppLocalizationsDelegate delegate;")
    h.append("")
    h.append("  // The fixed text of a key that code finds by name (\"field_\", \"category_\", \"group_\" and")
    h.append("  // icon symbol keys); a null text for any other name.")
    h.append("  QString textByKey(QStringView key) const;")
    h.append("")
    for key in keys:
        t = template[key]
        kind = describe(t)
        if kind == "fixed":
            h.append("  QString %s() const;" % cpp_name(key))
        else:
            args = ", ".join(("qint64 %s" if ty == "int" else "const QString& %s") % cpp_name(n)
                             for n, ty in t["params"].items())
            h.append("  QString %s(%s) const;" % (cpp_name(key), args))
    h.append("")
    h.append(" private:")
    h.append("  QString fixedText(int key) const;")
    h.append("  QString compose(int key, std::initializer_list<QString> args) const;")
    h.append("  QString plural(int key, qint64 count, std::initializer_list<QString> args) const;")
    h.append("  QString select(int key, const QString& choice, std::initializer_list<QString> args) const;")
    h.append("")
    h.append("  const l10n::LanguageTable* table_;")
    h.append("};")
    h.append("")
    h.append("}  // namespace kv")
    h.append("")

    c = []
    c.append("// Generated from the language files in app/l10n; do not edit.")
    c.append('#include "app/l10n/app_localizations.h"')
    c.append('#include "app/l10n/catalogue_tables.h"')
    c.append("")
    c.append("namespace kv {")
    c.append("namespace l10n {")
    c.append("namespace {")
    c.append("")
    for key in keys:
        t = template[key]
        if describe(t) == "select":
            c.append("const char16_t* const kCases_%s[] = {%s};" % (
                key, ", ".join(cpp_u16(x) for x in case_order(t))))
    c.append("")
    for lang in LANGUAGES:
        if lang not in languages:
            continue
        slots = language_slots(template, languages[lang], layout, total, defines)
        c.append("const char16_t* const kSlots_%s[] = {" % lang)
        for s in slots:
            c.append("    %s," % ("nullptr" if s is None else cpp_u16(s)))
        c.append("};")
        c.append("")
    c.append("}  // namespace")
    c.append("")
    c.append("const KeyInfo kKeys[] = {")
    for key in keys:
        t = template[key]
        kind = describe(t)
        first, n = layout[key]
        params = list(t.get("params", {})) if kind != "fixed" else []
        count = params.index(t["count"]) if kind == "plural" else -1
        cases = "kCases_%s" % key if kind == "select" else "nullptr"
        c.append("    {%s, %d, Kind::%s, %d, %d, %d, %s}," % (
            cpp_u16(key), first, kind, len(params), count, n if kind == "select" else 0, cases))
    c.append("};")
    c.append("const int kKeyCount = %d;" % len(keys))
    c.append("")
    family = sorted(k for k in keys if k.startswith(FAMILY_PREFIXES) and describe(template[k]) == "fixed")
    c.append("const NamedKey kNamedKeys[] = {")
    for k in family:
        c.append("    {%s, %d}," % (cpp_u16(k), index[k]))
    c.append("};")
    c.append("const int kNamedKeyCount = %d;" % len(family))
    c.append("")
    present = [l for l in LANGUAGES if l in languages]
    c.append("const LanguageTable kLanguageTables[] = {")
    for lang in present:
        c.append("    {%s, kSlots_%s}," % (cpp_u16(lang), lang))
    c.append("};")
    c.append("const int kLanguageTableCount = %d;" % len(present))
    c.append("")
    c.append("}  // namespace l10n")
    c.append("")
    for key in keys:
        t = template[key]
        kind = describe(t)
        i = index[key]
        name = cpp_name(key)
        if kind == "fixed":
            c.append("QString AppLocalizations::%s() const { return fixedText(%d); }" % (name, i))
            continue
        params = t["params"]
        sig = ", ".join(("qint64 %s" if ty == "int" else "const QString& %s") % cpp_name(n)
                        for n, ty in params.items())
        args = ", ".join(("QString::number(%s)" if ty == "int" else "%s") % cpp_name(n)
                         for n, ty in params.items())
        if kind == "plural":
            body = "plural(%d, %s, {%s})" % (i, cpp_name(t["count"]), args)
        elif kind == "select":
            body = "select(%d, %s, {%s})" % (i, cpp_name(t["choice"]), args)
        else:
            body = "compose(%d, {%s})" % (i, args)
        c.append("QString AppLocalizations::%s(%s) const {" % (name, sig))
        c.append("  return %s;" % body)
        c.append("}")
    c.append("")
    c.append("}  // namespace kv")
    c.append("")
    return "\n".join(h), "\n".join(c)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data-dir", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--define", action="append", default=[], metavar="NAME=VALUE")
    args = ap.parse_args(argv)
    defines = {}
    for d in args.define:
        name, _, value = d.partition("=")
        defines[name] = value
    try:
        template, languages = check_languages(args.data_dir)
        needed = {n for t in template.values() if isinstance(t, dict) for n in t.get("build", [])}
        missing = sorted(needed - set(defines))
        if missing:
            raise CatalogueError("build settings without a value: %s (pass --define name=value)"
                                 % ", ".join(missing))
        header, source = generate(template, languages, defines)
    except CatalogueError as e:
        for line in str(e).split("\n"):
            print("message catalogue: error: " + line, file=sys.stderr)
        return 1
    os.makedirs(args.out_dir, exist_ok=True)
    write_if_changed(os.path.join(args.out_dir, "app_localizations_generated.h"), header)
    write_if_changed(os.path.join(args.out_dir, "app_localizations_generated.cpp"), source)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
