#!/usr/bin/env python3
"""Sets one key on every device of a type that a search finds, and reports each result.

    set_key.py TYPE KEY=VALUE [--wait S] [--password-file FILE] [--card IP] [--ini FILE]

The password comes from the first line of --password-file, else from $KRCONFIG_PASSWORD (never
from the command line, where other users see it). Each device is read, the value checked by
the library, written only when it differs, and read back. One line per device: changed,
unchanged, or the failure by its result (``102 password mismatch``); exit status 1 when any
device failed, 2 when the input is wrong.
"""

import argparse
import os
import sys

import krconfig


def password(args: argparse.Namespace) -> str:
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            return f.readline().rstrip("\r\n")
    if "KRCONFIG_PASSWORD" in os.environ:
        return os.environ["KRCONFIG_PASSWORD"]
    sys.exit("set_key: no password: give --password-file or set KRCONFIG_PASSWORD")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("type", type=int, help="the device type code, as a search lists it")
    ap.add_argument("assignment", metavar="KEY=VALUE")
    ap.add_argument("--wait", type=float, default=1.0, help="seconds the search waits")
    ap.add_argument("--password-file", help="the password is its first line")
    ap.add_argument("--card", help="the local address to search from")
    ap.add_argument("--ini", help="the device-type table")
    args = ap.parse_args()
    key, sep, value = args.assignment.partition("=")
    if not sep or not key:
        ap.error("KEY=VALUE expected, not %r" % args.assignment)
    secret = password(args)

    failed = 0
    with krconfig.Library(ini=args.ini, card=args.card) as kr:
        devices = [d for d in kr.search(wait=args.wait) if d.type == args.type]
        for dev in devices:
            try:
                result = dev.write({key: value}, password=secret)
            except krconfig.KrError as e:
                failed += 1
                print("%s: failed: %s" % (dev.name, e))
                continue
            if result.changed:
                change = result.changes[key]
                print("%s: changed %s from %r to %r" % (dev.name, key, change.shown_old,
                                                        change.shown_new))
            else:
                print("%s: unchanged, %s holds the value already" % (dev.name, key))
    print("%d devices of type %d, %d failed" % (len(devices), args.type, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
