#!/usr/bin/env python3
"""Builds the two language files from scripts/lang/texts.tsv.

    scripts/lang/make_lng.py           write resources/lang/haldenmgr_EN.lng and _VI.lng
    scripts/lang/make_lng.py --check   exit 1 when the files differ from what would be written

The files are UTF-16 little-endian with a byte-order mark and CR LF line ends:
one "number=text" line per entry, every other line is a comment. Before
writing, the source is checked: every number once, no surrounding white
space, Vietnamese in NFC, no "&" (a mnemonic marker in Qt), texts that the
program compares with each other distinct, and the printf
conversions of each text (only %d and %s) equal in both languages and equal
to the argument kinds in tests/config/data/text_arguments.tsv (none for a
number that is not listed there).
"""
import re
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCE = ROOT / "scripts/lang/texts.tsv"
ARGUMENTS = ROOT / "tests/config/data/text_arguments.tsv"
OUTPUTS = {
    "EN": (ROOT / "resources/lang/haldenmgr_EN.lng", "English"),
    "VI": (ROOT / "resources/lang/haldenmgr_VI.lng", "Vietnamese (Tiếng Việt)"),
}

CONVERSION = re.compile(r"%(.?)")

# Texts that the program tells apart by comparing them, so they must differ
# (case-insensitively) within each language: the two items of the settings
# tree, and the user types of the login dialog.
DISTINCT = [(58, 59), (126, 127, 128, 129, 130, 131, 180, 181)]


def fail(message):
    sys.exit(f"make_lng: {message}")


def conversions(number, text):
    kinds = CONVERSION.findall(text)
    for kind in kinds:
        if kind not in ("d", "s"):
            fail(f"text {number}: only %d and %s may follow a per cent sign: {text!r}")
    return "".join(kinds)


def read_arguments():
    kinds = {}
    for line in ARGUMENTS.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        number, kind, _description = line.split("\t", 2)
        kinds[int(number)] = kind
    return kinds


def read_source():
    """Returns the output lines as (comment, None) or (number, {lang: text})."""
    items, seen = [], set()
    for lineno, line in enumerate(SOURCE.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            items.append(("", None))
            continue
        if line.startswith(";"):
            items.append((line, None))
            continue
        fields = line.split("\t")
        if len(fields) != 3 or not fields[0].isdigit():
            fail(f"line {lineno}: expected number, English and Vietnamese separated by tabs")
        number = int(fields[0])
        if number in seen:
            fail(f"line {lineno}: number {number} appears twice")
        seen.add(number)
        items.append((number, {"EN": fields[1], "VI": fields[2]}))
    return items


def check(items, arguments):
    numbers = set()
    for number, texts in items:
        if texts is None:
            continue
        numbers.add(number)
        expected = arguments.get(number, "")
        for lang, text in texts.items():
            if not text or text != text.strip():
                fail(f"text {number} ({lang}): empty or surrounded by white space")
            if "&" in text:
                fail(f"text {number} ({lang}): contains '&'")
            if unicodedata.normalize("NFC", text) != text:
                fail(f"text {number} ({lang}): not in NFC")
            found = conversions(number, text)
            if found != expected:
                fail(f"text {number} ({lang}): conversions '{found}', callers pass '{expected}'")
    texts_of = {number: texts for number, texts in items if texts is not None}
    for group in DISTINCT:
        for lang in ("EN", "VI"):
            folded = [texts_of[n][lang].casefold() for n in group if n in texts_of]
            if len(set(folded)) != len(folded):
                fail(f"texts {group} ({lang}) must all differ")
    missing = set(arguments) - numbers
    if missing:
        fail(f"numbers with arguments but no text: {sorted(missing)}")


def render(items, lang, title):
    lines = [
        f"; Halden Manager - {title} texts",
        "; Generated from scripts/lang/texts.tsv by scripts/lang/make_lng.py; edit the source, not this file.",
        "; An entry is a line \"number=text\"; every other line is a comment.",
    ]
    for key, texts in items:
        lines.append(key if texts is None else f"{key}={texts[lang]}")
    while lines and not lines[-1]:
        lines.pop()
    body = "\r\n".join(lines) + "\r\n"
    return b"\xff\xfe" + body.encode("utf-16-le")


def main():
    check_only = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check_only:
        fail("usage: make_lng.py [--check]")
    items = read_source()
    check(items, read_arguments())
    stale = []
    for lang, (path, title) in OUTPUTS.items():
        data = render(items, lang, title)
        if check_only:
            if not path.exists() or path.read_bytes() != data:
                stale.append(str(path.relative_to(ROOT)))
        else:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        fail("out of date, run scripts/lang/make_lng.py: " + ", ".join(stale))


if __name__ == "__main__":
    main()
