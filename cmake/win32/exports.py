#!/usr/bin/env python3
"""The export table of krconfig.dll, worked out from the two public headers.

Every KR_* function of include/krconfig.h is exported under its plain name; every public cJSON
function under its stdcall-decorated name: an underscore, the name, an at sign and the bytes of
its arguments (4 for each integer or pointer, a uint8_t too; 8 for a double).

  exports.py def KRCONFIG_H CJSON_H OUT         module-definition file for the link
  exports.py implib KRCONFIG_H CJSON_H OUT      definitions for dlltool's import library
  exports.py names KRCONFIG_H CJSON_H OUT       the export names as C string literals, one a line
  exports.py check KRCONFIG_H CJSON_H OBJDUMP   compares the DLL's export table (the output of
                                                objdump -p) with the expected names
"""
import re
import sys


def argument_bytes(params):
    params = params.strip()
    if params in ("", "void"):
        return 0
    total = 0
    for p in params.split(","):
        p = p.strip()
        if "*" in p:
            total += 4
        elif re.search(r"\b(double|long\s+long|int64_t|uint64_t)\b", p):
            total += 8
        else:
            total += 4
    return total


def kr_functions(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    pattern = re.compile(r"KR_API\s+[^;(]*?\bKR_CALL\s+(KR_\w+)\s*\(([^)]*)\)\s*;", re.S)
    return [(m.group(1), argument_bytes(m.group(2))) for m in pattern.finditer(text)]


def cjson_functions(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    pattern = re.compile(r"CJSON_PUBLIC\([^)]*\)\s*(cJSON_\w+)\s*\(([^)]*)\)\s*;", re.S)
    return [(m.group(1), argument_bytes(m.group(2))) for m in pattern.finditer(text)]


def expected(kr_header, cjson_header):
    kr = kr_functions(kr_header)
    cj = cjson_functions(cjson_header)
    if not kr or not cj:
        sys.exit("exports.py: no functions found in the headers")
    return kr, cj


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    mode, kr_header, cjson_header, path = sys.argv[1:]
    kr, cj = expected(kr_header, cjson_header)
    if mode == "def":
        # mingw names a stdcall symbol Name@N (without the leading underscore of the C name):
        # each export is an alias of that symbol.
        lines = ["LIBRARY krconfig.dll", "EXPORTS"]
        lines += ["    %s = %s@%d" % (name, name, n) for name, n in kr]
        lines += ["    _%s@%d = %s@%d" % (name, n, name, n) for name, n in cj]
        open(path, "w").write("\n".join(lines) + "\n")
    elif mode == "implib":
        # Callers link Name@N; the DLL is asked for its own export name.
        lines = ["LIBRARY krconfig.dll", "EXPORTS"]
        lines += ["    %s@%d == %s" % (name, n, name) for name, n in kr]
        lines += ["    %s@%d == _%s@%d" % (name, n, name, n) for name, n in cj]
        open(path, "w").write("\n".join(lines) + "\n")
    elif mode == "names":
        names = [name for name, _ in kr] + ["_%s@%d" % (name, n) for name, n in cj]
        open(path, "w").write("".join('"%s",\n' % name for name in names))
    elif mode == "check":
        want = {name for name, _ in kr} | {"_%s@%d" % (name, n) for name, n in cj}
        got = set()
        in_table = False
        for line in open(path, encoding="utf-8", errors="replace"):
            if "[Ordinal/Name Pointer] Table" in line:
                in_table = True
                continue
            if in_table:
                m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
                if m:
                    got.add(m.group(1))
                elif line.strip():
                    in_table = False
        missing = sorted(want - got)
        extra = sorted(got - want)
        for name in missing:
            print("missing export: " + name)
        for name in extra:
            print("unexpected export: " + name)
        if missing or extra:
            sys.exit(1)
        print("krconfig.dll exports %d KR_* functions and %d cJSON functions, nothing else"
              % (len(kr), len(cj)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
