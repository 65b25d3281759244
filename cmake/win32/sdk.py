#!/usr/bin/env python3
"""The parts of the Windows SDK archive that are worked out from the two public headers
(the export names are those of exports.py).

  sdk.py msvc-def KRCONFIG_H CJSON_H OUT
      definitions for llvm-dlltool's import library krconfig.lib, for Microsoft's linker: a
      caller of the header links _Name@N (stdcall, decorated as Microsoft's compiler does);
      the KR_* exports are asked of the DLL by their plain names (undecorated), the cJSON
      exports by their decorated names
  sdk.py check-lib KRCONFIG_H CJSON_H LIB NM_OUTPUT
      checks that the import library (and llvm-nm's listing of it) gives, for every export,
      the symbol and the import thunk a Microsoft-compiled caller links, and that its import
      asks the DLL for the export's name
  sdk.py readme TEMPLATE KRCONFIG_H OUT
      README-windows.txt: the template with @CSHARP@ and @VB@ replaced by the declarations of
      every KR_* export and numeric KR_* constant for a C# and a Visual Basic host
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exports  # noqa: E402


def msvc_def(kr, cj):
    # Each export is imported under the DLL's own name (the import takes the symbol's name
    # without its leading underscore), and the name a caller of the header links, _Name@N,
    # is an alias of that import.
    lines = ["LIBRARY krconfig.dll", "EXPORTS"]
    for name, n in kr:
        lines += ["    %s" % name, "    %s@%d == %s" % (name, n, name)]
    for name, n in cj:
        lines += ["    _%s@%d" % (name, n), "    %s@%d == _%s@%d" % (name, n, name, n)]
    return "\n".join(lines) + "\n"


def import_names(lib):
    """The DLL names that the short import objects of an import library ask for."""
    import struct
    data = open(lib, "rb").read()
    names = {}
    at = 8  # "!<arch>\n"
    while at + 60 <= len(data):
        size = int(data[at + 48:at + 58].decode().strip())
        member = data[at + 60:at + 60 + size]
        at += 60 + size + (size & 1)
        if len(member) < 20 or member[:4] != b"\x00\x00\xff\xff":
            continue
        length, = struct.unpack("<I", member[12:16])
        info, = struct.unpack("<H", member[18:20])
        symbol, dll = member[20:20 + length].split(b"\x00")[:2]
        symbol = symbol.decode()
        kind = (info >> 2) & 7
        # IMPORT_OBJECT_NAME, _NAME_NOPREFIX, _NAME_UNDECORATE
        name = symbol
        if kind in (2, 3) and name[:1] in "?@_":
            name = name[1:]
        if kind == 3:
            name = name.split("@")[0]
        names[symbol] = (dll.decode(), name)
    return names


def check_lib(kr, cj, lib, listing):
    """Every export reached through the symbol a caller of the headers links: that symbol is
    in the library (defined, or an alias), and the import it leads to asks the DLL for the
    export's own name."""
    symbols = {}
    for line in open(listing, encoding="utf-8", errors="replace"):
        parts = line.split()
        if len(parts) >= 2 and len(parts[-2]) == 1:
            symbols[parts[-1]] = parts[-2]
    imports = import_names(lib)
    problems = []
    wanted = [(name, n, name) for name, n in kr] + [(name, n, "_%s@%d" % (name, n)) for name, n in cj]
    for name, n, export in wanted:
        for symbol in ("_%s@%d" % (name, n), "__imp__%s@%d" % (name, n)):
            if symbols.get(symbol) not in ("T", "W"):
                problems.append("krconfig.lib lacks " + symbol)
        target = "_" + export
        if imports.get(target) != ("krconfig.dll", export):
            problems.append("krconfig.lib does not import %s from krconfig.dll (%s)"
                            % (export, imports.get(target)))
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print("krconfig.lib: %d KR_* and %d cJSON exports, each under the name a caller links"
          % (len(kr), len(cj)))


def prototypes(header):
    """(result type, name, [(type, parameter name)]) of every KR_* export."""
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    out = []
    pattern = r"KR_API\s+([^;(]*?)\s*\bKR_CALL\s+(KR_\w+)\s*\(([^)]*)\)\s*;"
    for m in re.finditer(pattern, text, re.S):
        params = []
        for p in m.group(3).split(","):
            p = " ".join(p.split())
            if p in ("", "void"):
                continue
            pm = re.match(r"^(.*?)\s*(\w+)$", p)
            params.append((pm.group(1).replace(" *", "*").replace("* ", "*"), pm.group(2)))
        out.append((m.group(1).strip(), m.group(2), params))
    return out


# C type -> (C# type, Visual Basic declaration of the parameter).
TYPES = {
    "int": ("int", "ByVal {} As Long"),
    "int32_t": ("int", "ByVal {} As Long"),
    "uint32_t": ("uint", "ByVal {} As Long"),
    "uint8_t": ("byte", "ByVal {} As Byte"),
    "const char*": ("string", "ByVal {} As String"),
    "char*": ("StringBuilder", "ByVal {} As String"),
    "const unsigned char*": ("byte[]", "ByRef {} As Byte"),
    "uint32_t*": ("out uint", "ByRef {} As Long"),
    "uint8_t*": ("out byte", "ByRef {} As Byte"),
    "void*": ("IntPtr", "ByVal {} As Long"),
    "void*const*": ("ref IntPtr", "ByRef {} As Long"),
    "KR_MessageSink": ("KR_MessageSink", "ByVal {} As Long"),
}


# Parameters whose C type alone says too little: the address list is slots of bytes, not text.
SPECIAL = {
    ("char*", "list"): ("byte[]", "ByRef {} As Byte"),
}
# Parameter names that are keywords of Visual Basic.
VB_NAMES = {"type": "typeCode"}


def param_types(ctype, pname, where):
    types = SPECIAL.get((ctype, pname)) or TYPES.get(ctype)
    if types is None:
        sys.exit("sdk.py: no C# or Visual Basic type for %s in %s" % (ctype, where))
    return types


def constants(header):
    """(name, value) of every numeric KR_* constant of the header: results, sizes, version."""
    text = open(header, encoding="utf-8").read()
    return re.findall(r"^#define\s+(KR_\w+)\s+(-?\d+)\b", text, re.M)


def csharp(protos, consts=()):
    out = ["using System;", "using System.Runtime.InteropServices;", "using System.Text;", "",
           "static class Krconfig", "{",
           "    [UnmanagedFunctionPointer(CallingConvention.StdCall)]",
           "    public delegate void KR_MessageSink(IntPtr window, uint message, UIntPtr wParam,",
           "                                        IntPtr lParam);", ""]
    out += ["    public const int %s = %s;" % c for c in consts] + [""]
    for result, name, params in protos:
        args = []
        for ctype, pname in params:
            args.append("%s %s" % (param_types(ctype, pname, name)[0], pname))
        out.append('    [DllImport("krconfig.dll", CallingConvention = CallingConvention.StdCall,')
        out.append("               CharSet = CharSet.Ansi, ExactSpelling = true)]")
        out.append("    public static extern %s %s(%s);" % (
            "void" if result == "void" else "int", name, ", ".join(args)))
    out.append("}")
    return out


def vb(protos, consts=()):
    out = ["Public Const %s As Long = %s" % c for c in consts] + [""]
    for result, name, params in protos:
        args = []
        for ctype, pname in params:
            args.append(param_types(ctype, pname, name)[1].format(VB_NAMES.get(pname, pname)))
        if result == "void":
            out.append('Declare Sub %s Lib "krconfig.dll" (%s)' % (name, ", ".join(args)))
        else:
            out.append('Declare Function %s Lib "krconfig.dll" (%s) As Long'
                       % (name, ", ".join(args)))
    return out


def readme(template, header, path):
    protos = prototypes(header)
    text = open(template, encoding="utf-8").read()
    indent = lambda lines: "\n".join(("    " + l).rstrip() for l in lines)
    consts = constants(header)
    text = text.replace("@CSHARP@", indent(csharp(protos, consts)))
    text = text.replace("@VB@", indent(vb(protos, consts)))
    # A Windows text file.
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if len(sys.argv) != (6 if mode == "check-lib" else 5):
        sys.exit(__doc__)
    if mode == "readme":
        readme(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    kr, cj = exports.expected(sys.argv[2], sys.argv[3])
    if mode == "msvc-def":
        with open(sys.argv[4], "w") as f:
            f.write(msvc_def(kr, cj))
    elif mode == "check-lib":
        check_lib(kr, cj, sys.argv[4], sys.argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
