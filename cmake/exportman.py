#!/usr/bin/env python3
"""Makes the section-3 manual pages from docs/exports.md, so that the reference and the pages
never differ.

Every third-level section named after an export ("### KR_SearchAll") becomes the page
KR_SearchAll.3; its fourth-level sections (Synopsis, Description, Return value, Errors,
Example, See also; a section without them opens with its prototype) become the page's
sections. krconfig.3 is the overview: what the library does, the conventions, and every area
with its pages.

  exportman.py --source docs/exports.md --output DIR --version V [--date YYYY-MM-DD]

A page in DIR whose export section is gone is removed, so none is left behind.
"""
import argparse
import datetime
import os
import re
import sys

SECTION_NAMES = {
    "synopsis": "SYNOPSIS",
    "description": "DESCRIPTION",
    "return value": "RETURN VALUE",
    "return values": "RETURN VALUE",
    "errors": "ERRORS",
    "example": "EXAMPLES",
    "examples": "EXAMPLES",
    "see also": "SEE ALSO",
    "notes": "NOTES",
}
# The order of man-pages(7).
SECTION_ORDER = ["SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "ERRORS", "NOTES", "EXAMPLES"]
EXPORT_HEADING = re.compile(r"^### (KR_\w+)\s*$")


# ---- inline text ---------------------------------------------------------------------------

def escape(text):
    """Plain text as roff reads it inside a line."""
    return text.replace("\\", "\\e")


def escape_code(text):
    """Code: hyphens are minus signs (so that a copied option or expression stays as written)."""
    return escape(text).replace("-", "\\-").replace("'", "\\(aq")


def inline(text):
    """Markdown inline markup to roff font changes: `code`, **bold**, *italic*, [text](link)."""
    out = []
    for i, part in enumerate(re.split(r"(`[^`]*`)", text)):
        if i % 2:
            # \% : a name is not hyphenated.
            out.append("\\fB\\%" + escape_code(part[1:-1]) + "\\fR")
            continue
        part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = escape(part)
        part = re.sub(r"\*\*(.+?)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out)


def text_line(text):
    """One output line: a line must not start with a control character."""
    line = inline(text.strip())
    if line.startswith(".") or line.startswith("'"):
        line = "\\&" + line
    return line


# ---- blocks --------------------------------------------------------------------------------

def table(rows):
    """A Markdown table as tbl(1) input. A column of short cells keeps its natural width; the
    cells of the others are text blocks, which wrap."""
    cells = [[c.strip() for c in r.strip().strip("|").split("|")] for r in rows]
    cells = [r for r in cells if not all(re.fullmatch(r":?-+:?", c) for c in r)]
    width = max(len(r) for r in cells)
    cells = [r + [""] * (width - len(r)) for r in cells]
    if width > 3:
        # Too wide for a terminal: one entry per row, tagged with its first cell.
        out = []
        for row in cells[1:]:
            out += [".TP", text_line(row[0])]
            for n in range(1, width):
                if row[n]:
                    out += [text_line(cells[0][n] + ": " + row[n]), ".br"]
            if out[-1] == ".br":
                out.pop()
        return out
    wraps = [any(len(r[c]) > 24 for r in cells[1:]) for c in range(width)]
    # Left-adjusted: a narrow column cannot be spread to both margins.
    out = [".ad l", ".TS", "allbox tab(@);", " ".join(["lb"] * width),
           " ".join("lx" if w else "l" for w in wraps) + "."]
    for row in cells:
        out.append("@".join(("T{\n" + text_line(c) + "\nT}") if wraps[n] else text_line(c)
                            for n, c in enumerate(row)))
    out += [".TE", ".ad"]
    return out


def code(lines):
    out = [".PP", ".in +4n", ".EX"]
    for line in lines:
        line = escape_code(line)
        if line.startswith(".") or line.startswith("'"):
            line = "\\&" + line
        out.append(line)
    out += [".EE", ".in"]
    return out


def blocks(lines, in_item=False):
    """Markdown block structure to roff: paragraphs, code, lists, tables."""
    out = []
    i = 0

    def para():
        # The first paragraph of a list item follows its tag; later ones keep its indent.
        return [".IP"] if in_item else [".PP"]

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped or re.fullmatch(r"-{3,}|\*{3,}", stripped):
            i += 1
            continue
        if stripped.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].strip().startswith("```"):
                j += 1
            indent = len(line) - len(line.lstrip())
            body = [l[indent:] if l[:indent].strip() == "" else l.lstrip() for l in lines[i + 1:j]]
            out += (code(body) if not in_item else [".RS"] + code(body) + [".RE"])
            i = j + 1
            continue
        if stripped.startswith("|"):
            j = i
            while j < len(lines) and lines[j].strip().startswith("|"):
                j += 1
            t = table(lines[i:j])
            out += ([".PP"] + t) if not in_item else [".RS", ".PP"] + t + [".RE"]
            i = j
            continue
        m = re.match(r"^(\s*)([-*]|\d+\.)\s+(.*)$", line)
        if m:
            base = len(m.group(1))
            while i < len(lines):
                m = re.match(r"^(\s*)([-*]|\d+\.)\s+(.*)$", lines[i])
                if not m or len(m.group(1)) != base:
                    break
                tag = "\\(bu" if m.group(2) in "-*" else m.group(2)
                body = [m.group(3)]
                i += 1
                while i < len(lines):
                    nxt = lines[i]
                    if not nxt.strip():
                        # A blank line ends the item unless indented text follows.
                        if i + 1 < len(lines) and lines[i + 1].startswith(" " * (base + 2)) \
                                and lines[i + 1].strip():
                            body.append("")
                            i += 1
                            continue
                        break
                    if re.match(r"^\s*([-*]|\d+\.)\s+", nxt) and \
                            len(nxt) - len(nxt.lstrip()) <= base:
                        break
                    body.append(nxt[base + 2:] if nxt.startswith(" " * (base + 2)) else nxt.strip())
                    i += 1
                out.append(".IP %s %d" % (tag, 2 if tag == "\\(bu" else 4))
                inner = blocks(body, in_item=True)
                # The item's first paragraph goes on its tag line.
                if inner and inner[0] == ".IP":
                    inner = inner[1:]
                out += inner
            continue
        j = i
        text = []
        while j < len(lines):
            l = lines[j]
            s = l.strip()
            if not s or s.startswith("```") or s.startswith("|") or \
                    re.match(r"^\s*([-*]|\d+\.)\s+", l):
                break
            text.append(text_line(s))
            j += 1
        out += para() + text
        i = j
    return out


# ---- the document --------------------------------------------------------------------------

def parse(path):
    """The document as (intro lines, [(level-2 title, intro lines, [(level-3 title, lines)])])."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    intro, areas = [], []
    area = None
    section = None
    for line in lines:
        if line.startswith("# "):
            continue
        if line.startswith("## "):
            area = (line[3:].strip(), [], [])
            areas.append(area)
            section = None
            continue
        if line.startswith("### "):
            section = (line[4:].strip(), [])
            area[2].append(section)
            continue
        if section is not None:
            section[1].append(line)
        elif area is not None:
            area[1].append(line)
        else:
            intro.append(line)
    return intro, areas


def split_level4(lines):
    """The text before the first fourth-level heading, and the [(title, lines)] after it."""
    head, parts = [], []
    current = head
    for line in lines:
        m = re.match(r"^#### (.*)$", line)
        if m:
            parts.append((m.group(1).strip(), []))
            current = parts[-1][1]
            continue
        current.append(line)
    return head, parts


def first_sentence(lines):
    """What the NAME line says: the first sentence of the description, made a phrase."""
    text = []
    in_code = False
    for line in lines:
        s = line.strip()
        if s.startswith("```"):
            in_code = not in_code
            continue
        if in_code or s.startswith("|"):
            continue
        if not s:
            if text:
                break
            continue
        text.append(s)
    sentence = " ".join(text)
    sentence = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", sentence)
    sentence = re.sub(r"[`*]", "", sentence)
    m = re.match(r"^(.*?[^.])(\.\s|[:;]\s|\.$|:$)", sentence)
    if m:
        sentence = m.group(1)
    sentence = sentence.rstrip(".: ")
    if sentence[:1].isupper() and not sentence[1:2].isupper():
        sentence = sentence[0].lower() + sentence[1:]
    return sentence


def see_also(lines, own):
    """The KR_ names linked from a See also section (and from the page's text), as references."""
    names = []
    for line in lines:
        for name in re.findall(r"\[`?(KR_\w+)`?\]", line):
            if name != own and name not in names:
                names.append(name)
    return names


def header(name, date, version, title):
    return ["'\\\" t",
            '.TH "%s" 3 "%s" "krconfig %s" "%s"' % (name, date, version, title)]


def export_page(name, lines, date, version, known):
    head, parts = split_level4(lines)
    sections = {}
    refs = []
    # A section that opens with its prototype and has no headings of its own.
    if any(l.strip() for l in head):
        stripped = list(head)
        while stripped and not stripped[0].strip():
            stripped.pop(0)
        if stripped and stripped[0].strip().startswith("```"):
            end = next(i for i in range(1, len(stripped)) if stripped[i].strip().startswith("```"))
            parts.insert(0, ("Synopsis", stripped[:end + 1]))
            rest = stripped[end + 1:]
        else:
            rest = stripped
        if any(l.strip() for l in rest):
            parts.insert(1 if parts and parts[0][0] == "Synopsis" else 0, ("Description", rest))
    description = []
    for title, body in parts:
        key = SECTION_NAMES.get(title.lower(), title.upper())
        if key == "SEE ALSO":
            refs += see_also(body, name)
            continue
        if key == "DESCRIPTION":
            description = body
        sections.setdefault(key, []).extend(body)
    refs = [r for r in refs if r in known]
    out = header(name, date, version, "krconfig Library Functions")
    out += [".SH NAME", "%s \\- %s" % (name, escape(first_sentence(description or head)))]
    syn = sections.pop("SYNOPSIS", None)
    out += [".SH SYNOPSIS", ".nf", ".B #include <krconfig.h>", ".fi"]
    if syn:
        out += blocks(syn)
    out += [".PP", "Link with \\fB\\-lkrconfig\\fR."]
    order = SECTION_ORDER[1:] + [k for k in sections if k not in SECTION_ORDER]
    for key in order:
        if key in sections:
            out.append('.SH "%s"' % key)
            out += blocks(sections[key])
    out += [".SH SEE ALSO", ".ad l"]
    seen = refs + ["krconfig"]
    out += [".BR \\%%%s (3)%s" % (r, "," if i + 1 < len(seen) else "") for i, r in enumerate(seen)]
    out += [".ad"]
    return out


def overview_page(areas, date, version):
    out = header("krconfig", date, version, "krconfig Library Functions")
    out += [".SH NAME", "krconfig \\- the C interface of the krconfig device-configuration library"]
    out += [".SH SYNOPSIS", ".nf", ".B #include <krconfig.h>", ".fi", ".PP",
            "Link with \\fB\\-lkrconfig\\fR (\\fBpkg\\-config \\-\\-libs krconfig\\fR), or in CMake "
            "with \\fB\\%find_package(krconfig)\\fR and the target \\fB\\%krconfig::krconfig\\fR."]
    out += [".SH DESCRIPTION",
            "A host calls the library's exports to find the devices on the local network, read "
            "and write their configuration, send device commands, configure devices over TCP, "
            "run a raw TCP client and push firmware. Each export has a page of its own, listed "
            "by area under \\fBFUNCTIONS\\fR; the rules they all share come first."]
    functions = []
    for title, lines, sections in areas:
        exports = [s for s in sections if EXPORT_HEADING.match("### " + s[0])]
        if not exports:
            # An area of shared rules (the conventions): its subsections go here.
            out.append('.SH "%s"' % title.upper())
            out += blocks(lines)
            for sub, body in sections:
                out.append('.SS "%s"' % escape(sub))
                out += blocks(body)
            continue
        functions.append('.SS "%s"' % escape(title))
        functions += blocks(lines)
        functions += [".PP", ".ad l"]
        for i, (name, _) in enumerate(exports):
            functions.append(".BR \\%%%s (3)%s" % (name, "," if i + 1 < len(exports) else ""))
        functions.append(".ad")
    out += [".SH FUNCTIONS"] + functions
    out += [".SH SEE ALSO", ".BR krconfig (1),", ".BR krsim (1)"]
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--date", default=None)
    a = p.parse_args()
    date = a.date or datetime.datetime.utcfromtimestamp(
        int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or os.path.getmtime(a.source)
    ).strftime("%Y-%m-%d")
    _, areas = parse(a.source)
    pages = {}
    known = {s[0] for _, _, secs in areas for s in secs if EXPORT_HEADING.match("### " + s[0])}
    for _, _, sections in areas:
        for name, lines in sections:
            if EXPORT_HEADING.match("### " + name):
                pages[name] = export_page(name, lines, date, a.version, known)
    if not pages:
        sys.exit("exportman.py: no export sections in " + a.source)
    pages["krconfig"] = overview_page(areas, date, a.version)
    os.makedirs(a.output, exist_ok=True)
    for old in os.listdir(a.output):
        if old.endswith(".3") and old[:-2] not in pages:
            os.remove(os.path.join(a.output, old))
    for name, lines in pages.items():
        path = os.path.join(a.output, name + ".3")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
