#!/usr/bin/env python3
"""Fails the build when a source names an icon that the Material Icons font has no glyph of.

A missing name draws a blank square, which no compiler sees. The names are found where the
code hands them over: the first argument of KitIcons' drawing functions, and the argument of
every function, constructor or lambda of src/ whose parameter is a text named `icon` or
`iconName` (found from their declarations, so a new helper taking an icon is checked too);
every text literal in such an argument counts (`on ? "visibility" : "visibility_off"`).
Literals assigned to a variable or member named like an icon (`icon = "dns"`) count as well.

usage: check_icon_names.py CODEPOINTS_SCSS SOURCE_DIR STAMP
"""
import pathlib
import re
import sys

LITERAL = re.compile(r'(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromLatin1|u8|u)?\(?\s*"((?:[^"\\]|\\.)*)"')
SIGNATURE = re.compile(r'(?:(\w+)\s*\(|(\w+)\s*=\s*\[[^\]]*\]\s*\()')
ICON_PARAM = re.compile(r'^(?:const\s+)?QString\s*&?\s*(?:icon|iconName)\s*(?:=.*)?$')
ASSIGNED = re.compile(r'\b\w*[iI]con(?:Name)?\s*=\s*((?:QStringLiteral|QLatin1String)\s*\(\s*"[^"]*"\s*\)|"[^"]*")')
KIT = {"icon": 0, "pixmap": 0, "has": 0, "codepoint": 0}


def strip_comments(text):
    """Blanks out comments, keeping every line where it was and string literals intact."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose "(" is at `start`, with their offsets."""
    depth, args, begin, i, n = 0, [], start + 1, start, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append((text[begin:i], begin))
                return args
        elif c == "," and depth == 1:
            args.append((text[begin:i], begin))
            begin = i + 1
        elif c == ";" and depth <= 1:
            return None
        i += 1
    return None


def main():
    codepoints, source_dir, stamp = sys.argv[1:4]
    known = set(re.findall(r'"([a-z0-9_]+)"\s*:\s*[0-9a-fA-F]+', pathlib.Path(codepoints).read_text()))
    if not known:
        sys.exit(f"check_icon_names: no icon names in {codepoints}")
    sources = {}
    for path in sorted(pathlib.Path(source_dir).rglob("*")):
        if path.suffix in (".cpp", ".h") and path.is_file():
            sources[path] = strip_comments(path.read_text(encoding="utf-8", errors="replace"))

    # Which parameter of which function takes an icon name.
    takes_icon = {}
    for text in sources.values():
        for match in SIGNATURE.finditer(text):
            name = match.group(1) or match.group(2)
            args = arguments(text, match.end() - 1)
            if not args:
                continue
            # Overloads and namesakes in other classes differ in how many arguments they take.
            total = len(args)
            required = sum(1 for arg, _ in args if "=" not in arg)
            for index, (arg, _) in enumerate(args):
                if ICON_PARAM.match(arg.strip()):
                    takes_icon.setdefault(name, set()).add((index, required, total))

    problems = []
    checked = set()

    def check(path, text, offset, expression):
        for literal in LITERAL.finditer(expression):
            name = literal.group(1)
            if not re.fullmatch(r"[a-z0-9_]+", name):
                continue
            checked.add(name)
            if name not in known:
                line = text.count("\n", 0, offset + literal.start()) + 1
                problems.append(f'{path}:{line}: the icon font has no glyph named "{name}"')

    for path, text in sources.items():
        for match in re.finditer(r"\bKitIcons::(\w+)\s*\(", text):
            if match.group(1) in KIT:
                args = arguments(text, match.end() - 1)
                if args:
                    check(path, text, args[0][1], args[0][0])
        for match in re.finditer(r"\b(\w+)\s*\(", text):
            indexes = takes_icon.get(match.group(1))
            if not indexes:
                continue
            args = arguments(text, match.end() - 1)
            for index, required, total in indexes:
                if args and required <= len(args) <= total and index < len(args):
                    check(path, text, args[index][1], args[index][0])
        for match in ASSIGNED.finditer(text):
            check(path, text, match.start(1), match.group(1))

    if problems:
        sys.stderr.write("\n".join(sorted(set(problems))) + "\n")
        sys.exit(1)
    pathlib.Path(stamp).write_text(f"{len(checked)} icon names of the sources, all among the font's {len(known)}\n")


if __name__ == "__main__":
    main()
