#!/usr/bin/python3
"""Checks that a shared library exports exactly the functions its headers declare.

    check_exports.py [--ignore NAME]... [--objdump PROGRAM] LIBRARY HEADER...
    check_exports.py [--objdump PROGRAM] --expect NAME... LIBRARY

The dynamic symbols the library defines (nm -D --defined-only; for a Windows
DLL or gateway the names of its export table, objdump -p) are compared
with the names the headers declare: declarations marked with an export macro
(MX_API, MAT_API, MEX_API, any NAME_API, or a macro the header defines as
visibility("default")), or, in a header without such a macro, its plain
extern C declarations (function prototypes and extern variables). Any name on
one side only is listed and the check fails. --ignore NAME leaves a declared
name out (mex.h declares mexFunction, which gateways define, not libmex).
--expect NAME gives a name the library must export instead of headers (a
gateway exports mexFunction alone).
"""
import re
import subprocess
import sys

# Symbols the toolchain adds to every shared library.
TOOLCHAIN = {"_init", "_fini", "_edata", "_end", "__bss_start", "_DYNAMIC",
             "_GLOBAL_OFFSET_TABLE_", "__dso_handle", "_IO_stdin_used"}
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "__attribute__",
            "__declspec", "defined", "alignof", "_Alignof", "decltype"}


def pe_exports(path, objdump):
    """The names of a Windows DLL's export table, as a host asks for them by name."""
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    names, inside = set(), False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            inside = True
        elif inside and not line.strip():
            inside = False
        elif inside:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
            if m:
                names.add(m.group(1))
    return names


def is_pe(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def library_symbols(path, objdump="objdump"):
    if is_pe(path):
        return pe_exports(path, objdump)
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        if kind in ("A", "N", "U", "w", "v"):   # absolute, debug, undefined, weak refs
            continue
        name = name.split("@")[0]
        if name not in TOOLCHAIN:
            names.add(name)
    return names


def strip_source(text):
    """Removes comments, string literals and preprocessor lines."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    lines = []
    continued = False
    for line in text.splitlines():
        is_pp = continued or line.lstrip().startswith("#")
        continued = is_pp and line.rstrip().endswith("\\")
        lines.append("" if is_pp else line)
    text = "\n".join(lines)
    text = re.sub(r'extern\s+"C"\s*\{', " ", text)
    text = re.sub(r'extern\s+"C"', " extern ", text)
    return re.sub(r'"(?:\\.|[^"\\])*"', '""', text)


def export_macros(raw):
    macros = set(re.findall(r"\b([A-Za-z_]\w*_API)\b", raw))
    for m in re.finditer(r"#\s*define\s+([A-Za-z_]\w*)\s+[^\n]*visibility\s*\(\s*\"default\"", raw):
        macros.add(m.group(1))
    for m in re.finditer(r"#\s*define\s+([A-Za-z_]\w*)\s+[^\n]*dllexport", raw):
        macros.add(m.group(1))
    return macros


def declared_name(stmt):
    """The name a declaration statement declares, or None."""
    stmt = re.sub(r"__attribute__\s*\(\(.*?\)\)", " ", stmt, flags=re.S)
    paren = stmt.find("(")
    if paren < 0:
        names = re.findall(r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\]\s*)*(?:=.*)?$", stmt.strip(), flags=re.S)
        return names[-1] if names else None
    # A function pointer variable: the name sits inside "(*name)".
    fp = re.match(r"[^(]*\(\s*\*\s*([A-Za-z_]\w*)\s*\)\s*\(", stmt)
    if fp:
        return fp.group(1)
    m = re.search(r"([A-Za-z_]\w*)\s*$", stmt[:paren])
    if m and m.group(1) not in KEYWORDS:
        return m.group(1)
    return None


def header_names(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    macros = export_macros(raw)
    text = strip_source(raw)
    # Statements at file scope: split at ; and braces, dropping bodies.
    stmts, depth, cur = [], 0, []
    for ch in text:
        if ch == "{":
            if depth == 0:
                head = "".join(cur)
                cur = []
                # A function body or a struct/enum/union: keep the head for functions.
                if "(" in head and not re.match(r"\s*(typedef|struct|enum|union)\b", head):
                    stmts.append(head)
            depth += 1
        elif ch == "}":
            depth = max(0, depth - 1)
            cur = []
        elif ch == ";" and depth == 0:
            stmts.append("".join(cur))
            cur = []
        elif depth == 0:
            cur.append(ch)
    used = {m for m in macros if any(re.search(r"\b%s\b" % m, s) for s in stmts)}
    names = set()
    for s in stmts:
        s = " ".join(s.split())
        if not s or re.match(r"(typedef|struct|enum|union|using|namespace|template|static)\b", s):
            continue
        if used:
            if not any(re.search(r"\b%s\b" % m, s) for m in used):
                continue
            for m in used:
                s = re.sub(r"\b%s\b" % m, " ", s)
        elif "(" not in s and not s.startswith("extern "):
            continue
        s = re.sub(r"^\s*extern\b", " ", s)
        name = declared_name(s)
        if name:
            names.add(name)
    return names


def main(argv):
    args, ignored, objdump, expected = [], set(), "objdump", set()
    it = iter(argv[1:])
    for a in it:
        if a == "--ignore":
            ignored.add(next(it, ""))
        elif a == "--objdump":
            objdump = next(it, objdump)
        elif a == "--expect":
            expected.add(next(it, ""))
        else:
            args.append(a)
    if len(args) < (1 if expected else 2):
        print("usage: check_exports.py [--ignore NAME]... [--objdump PROGRAM] LIBRARY HEADER...",
              file=sys.stderr)
        return 2
    exported = library_symbols(args[0], objdump)
    declared = set(expected)
    for h in args[1:]:
        declared |= header_names(h)
    if not declared:
        print("no declarations found in %s" % " ".join(args[1:]), file=sys.stderr)
        return 1
    declared -= ignored
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for n in missing:
        print("declared but not exported: %s" % n)
    for n in extra:
        print("exported but not declared: %s" % n)
    if missing or extra:
        return 1
    print("%s: %d exports match the headers" % (args[0], len(exported)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
