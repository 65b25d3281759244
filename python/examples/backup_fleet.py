#!/usr/bin/env python3
"""Backs up every device a search finds into a folder, one file per device, in the command
line's backup format (``krconfig restore MAC FILE`` writes one back).

    backup_fleet.py FOLDER [--wait S] [--type T] [--skip-type T] [--overwrite] [--card IP]
                           [--ini FILE]

Files are named after the MAC (024B52000003.json). A file that holds the same backup but for
its time is left as it is; one that differs is replaced only with --overwrite. Reports one line
per device; exit status 1 when any device failed.

The ZigBee gateway (type 51) restarts twice while it is read (about 11 s): --skip-type 51
leaves it out.
"""

import argparse
import os
import sys

import krconfig


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("folder")
    ap.add_argument("--wait", type=float, default=1.0, help="seconds the search waits")
    ap.add_argument("--type", type=int, action="append", default=[],
                    help="back up only devices of this type (repeatable)")
    ap.add_argument("--skip-type", type=int, action="append", default=[],
                    help="leave out devices of this type (repeatable)")
    ap.add_argument("--overwrite", action="store_true", help="replace files that differ")
    ap.add_argument("--card", help="the local address to search from")
    ap.add_argument("--ini", help="the device-type table")
    args = ap.parse_args()

    os.makedirs(args.folder, exist_ok=True)
    failed = 0
    with krconfig.Library(ini=args.ini, card=args.card) as kr:
        devices = kr.search(wait=args.wait)
        for dev in devices:
            if (args.type and dev.type not in args.type) or dev.type in args.skip_type:
                continue
            path = os.path.join(args.folder, dev.mac.replace(":", "") + ".json")
            try:
                backup = dev.backup()
                written = krconfig.save_backup(backup, path, overwrite=args.overwrite)
            except (krconfig.KrError, OSError) as e:
                failed += 1
                print("%s: failed: %s" % (dev.name, e))
                continue
            left = backup["leftOut"]
            print("%s: %d values %s %s%s" % (
                dev.name, len(backup["values"]), "in" if written else "unchanged in", path,
                " (left out, being secrets: %s)" % ", ".join(left) if left else ""))
    print("%d devices found, %d failed" % (len(devices), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
