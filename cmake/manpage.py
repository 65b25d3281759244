#!/usr/bin/env python3
"""Makes a man page from its source in docs/man/ and the program's own --help output.

The source is man(7) text, with lines that stand for what the program says of itself:

  @OPTIONS@    the options of the program (its --help)
  @COMMANDS@   one subsection per subcommand: its usage line, what it does, its arguments and
               options (each subcommand's --help), nested subcommands included
  @VERSION@ and @DATE@ anywhere in a line

so that an option is described once, in the program, and the page and --help never differ.

  manpage.py --program EXE --source FILE.in --output FILE --version V [--date D]
"""
import argparse
import datetime
import os
import re
import subprocess
import sys

# Where CLI11 starts the description column.
CLI11_COLUMN = 30


def run_help(program, words):
    out = subprocess.run([program] + words + ["--help"], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=30, check=True,
                         env=dict(os.environ, COLUMNS="200"))
    return out.stdout.decode("utf-8", "replace")


def parse_help(text):
    """Splits a help text into its first line, its usage and its sections of (name, text)."""
    lines = text.splitlines()
    summary, usage = "", ""
    sections = {}
    current = None
    cli11 = "Print this help message and exit" in text
    for line in lines:
        if not line.strip():
            continue
        m = re.match(r"^[Uu]sage: (.*)$", line)
        if m:
            usage = m.group(1).strip()
            current = "Options"
            continue
        m = re.match(r"^(\w[\w ]*):$", line)
        if m:
            current = m.group(1)
            sections.setdefault(current, [])
            continue
        if current is None:
            summary = summary or line.strip()
            continue
        entries = sections.setdefault(current, [])
        if cli11 and line.startswith(" " * CLI11_COLUMN):
            if entries:
                entries[-1][1] = (entries[-1][1] + " " + line.strip()).strip()
            continue
        if cli11 and len(line) > CLI11_COLUMN and line[CLI11_COLUMN - 1] == " ":
            entries.append([line[2:CLI11_COLUMN].strip(), line[CLI11_COLUMN:].strip()])
            continue
        m = re.match(r"^\s+(\S(?:.*?\S)?)(?:\s{2,}(\S.*))?$", line)
        if m:
            entries.append([m.group(1), m.group(2) or ""])
    return summary, usage, sections


def roff_text(text):
    """Text as man(7) takes it: backslashes and hyphens escaped, no line starting with a dot."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith(".") or text.startswith("'"):
        text = "\\&" + text
    return text


def option_name(name):
    """Bold option names, italic value placeholders: "-t,--type TEXT REQUIRED"."""
    words = name.split(" ")
    first = words[0]
    rest = " ".join(words[1:])
    head = "\\fB" + roff_text(first.replace(",", ", ")) + "\\fR"
    if rest:
        head += " \\fI" + roff_text(rest) + "\\fR"
    return head


def items(entries, skip_help=True):
    out = []
    for name, desc in entries:
        if skip_help and name.startswith("-h,--help"):
            continue
        out.append(".TP")
        out.append(option_name(name))
        if desc:
            out.append(roff_text(desc))
    return out


def options_section(program):
    _, _, sections = parse_help(run_help(program, []))
    return items(sections.get("Options", []))


def commands_section(program, words=None):
    words = words or []
    _, _, top = parse_help(run_help(program, words))
    out = []
    for name, _ in top.get("Subcommands", []):
        path = words + [name]
        summary, usage, sections = parse_help(run_help(program, path))
        out.append('.SS "' + roff_text(usage) + '"')
        out.append(roff_text(summary[:1].upper() + summary[1:] + "."))
        for title in ("Positionals", "Options"):
            entries = [e for e in sections.get(title, []) if not e[0].startswith("-h,--help")]
            if entries:
                out.append(".RS")
                out.extend(items(entries))
                out.append(".RE")
        if sections.get("Subcommands"):
            # A nested subcommand's help repeats its parent's options: list only its own.
            inherited = {e[0] for t in ("Positionals", "Options") for e in sections.get(t, [])}
            out.append(".RS")
            for sub, desc in sections["Subcommands"]:
                out.append(".TP")
                out.append("\\fB" + roff_text(sub) + "\\fR")
                # The parent's own arguments come before the nested subcommand's name.
                required = [e[0].split(" ")[0] for e in sections.get("Positionals", [])
                            if "REQUIRED" in e[0]]
                subsummary, subusage, subsections = parse_help(
                    run_help(program, path + required + [sub]))
                subusage = subusage.replace(" ".join(path + [sub]),
                                            " ".join(path + required + [sub]), 1)
                out.append(roff_text(subusage) + " \\(em " + roff_text(desc))
                for title in ("Positionals", "Options"):
                    for entry in subsections.get(title, []):
                        if entry[0] not in inherited and not entry[0].startswith("-h,--help"):
                            out.append(".br")
                            out.append(option_name(entry[0]) + ": " + roff_text(entry[1]))
            out.append(".RE")
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--program", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--output", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--date", default=None)
    a = p.parse_args()
    # A reproducible date: the one given, else the time of the last commit the build knows of.
    date = a.date or datetime.datetime.utcfromtimestamp(
        int(os.environ.get("SOURCE_DATE_EPOCH", "0")) or os.path.getmtime(a.source)
    ).strftime("%Y-%m-%d")
    lines = []
    with open(a.source, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.strip() == "@OPTIONS@":
                lines.extend(options_section(a.program))
            elif line.strip() == "@COMMANDS@":
                lines.extend(commands_section(a.program))
            else:
                lines.append(line.replace("@VERSION@", a.version).replace("@DATE@", date))
    tmp = a.output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, a.output)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as e:
        sys.stderr.write("manpage.py: %s failed: %s\n" % (" ".join(e.cmd), e.output.decode()))
        sys.exit(1)
