"""Backups in the command line's format, and the masking of secrets inside section values.

A backup is JSON::

    {"format": "krconfig-backup", "formatVersion": 1, "time": "2026-12-24T10:00:00Z",
     "device": {"type": 48, "mac": "02:4B:52:00:00:03", "ip": "127.0.0.4",
                "version": "V1.05", "family": "serial server"},
     "values": {"NAME": "line-1", ...},
     "leftOut": ["PASS"]}

with every key and value of the device but its secrets: a secret key is listed in ``leftOut``,
and a member of a secret's name inside a JSON section value is left out of that value.
``krconfig restore`` writes such a file back onto a device.
"""

import json
import os
import secrets
import time
from typing import TYPE_CHECKING, Any, Dict, List, Mapping

from .errors import SECRET_MASK

if TYPE_CHECKING:
    from .library import Device, Library

FORMAT_NAME = "krconfig-backup"
FORMAT_VERSION = 1
# A section value nested deeper than this is no section document (and is not parsed).
MAX_SECTION_DEPTH = 64


def section_without_secrets(library: "Library", value: str, masked: bool = False) -> str:
    """A JSON section value with the members of secret names left out (or, with ``masked``,
    their values masked); any other value as it is."""
    if not value.startswith(("{", "[")) or _nesting_depth(value) > MAX_SECTION_DEPTH:
        return value
    try:
        document = json.loads(value)
    except ValueError:
        return value
    found = [False]

    def clean(node: Any) -> Any:
        if isinstance(node, dict):
            kept = {}
            for name, member in node.items():
                if library.is_secret(name):
                    found[0] = True
                    if masked:
                        kept[name] = SECRET_MASK
                else:
                    kept[name] = clean(member)
            return kept
        if isinstance(node, list):
            return [clean(item) for item in node]
        return node

    cleaned = clean(document)
    if not found[0]:
        return value
    return json.dumps(cleaned, ensure_ascii=False, separators=(",", ":"))


def _nesting_depth(text: str) -> int:
    depth = deepest = 0
    in_string = escaped = False
    for c in text:
        if in_string:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c in "{[":
            depth += 1
            deepest = max(deepest, depth)
        elif c in "}]" and depth > 0:
            depth -= 1
    return deepest


def now_utc() -> str:
    """The current time as a backup records it."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def document(device: "Device", values: Mapping[str, str]) -> Dict[str, Any]:
    """The backup of a device's values as read (see the module's description)."""
    library = device._library
    version = device.version or values.get("VERSION", "")
    mac = device.mac or values.get("MAC", "")
    ip = device.ip or values.get("IP", "")
    kept: Dict[str, str] = {}
    left_out: List[str] = []
    for key, value in values.items():
        if library.is_secret(key):
            left_out.append(key)
        else:
            kept[key] = section_without_secrets(library, value)
    return {
        "format": FORMAT_NAME,
        "formatVersion": FORMAT_VERSION,
        "time": now_utc(),
        "device": {"type": device.type, "mac": mac, "ip": ip, "version": version,
                   "family": device.family},
        "values": kept,
        "leftOut": left_out,
    }


def _text(backup: Mapping[str, Any]) -> str:
    # As the command line writes it: two-space indent, text as UTF-8, bytes that are not UTF-8
    # as the replacement character.
    text = json.dumps(backup, indent=2, ensure_ascii=False) + "\n"
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def backup_unchanged(backup: Mapping[str, Any], path: str) -> bool:
    """Whether the file holds the same backup but for its time (what :func:`save_backup` leaves
    alone); False for a missing or unreadable file."""
    try:
        with open(path, encoding="utf-8") as f:
            old = json.load(f)
    except (OSError, ValueError):
        return False
    return isinstance(old, dict) and (_apart_from_time(old)
                                      == _apart_from_time(json.loads(_text(backup))))


def save_backup(backup: Mapping[str, Any], path: str, *, overwrite: bool = False) -> bool:
    """Writes a backup (from :meth:`Device.backup`) to a file, whole or not at all (written
    beside it, then moved over it).

    An existing file is left as it is when it holds the same backup but for its time; otherwise
    it is replaced only with ``overwrite`` (else FileExistsError). Returns whether the file was
    written.
    """
    text = _text(backup)
    if os.path.lexists(path):
        if backup_unchanged(backup, path):
            return False
        if not overwrite:
            raise FileExistsError("%s exists (overwrite=True replaces it)" % path)
    tmp = "%s.tmp-%d-%s" % (path, os.getpid(), secrets.token_hex(4))
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    return True


def _apart_from_time(backup: Mapping[str, Any]) -> Dict[str, Any]:
    return {k: v for k, v in backup.items() if k != "time"}
