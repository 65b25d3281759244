"""krconfig: find, read and configure the devices on the local network from Python.

A thin binding over the krconfig C library (``libkrconfig.so.0``, on Windows ``krconfig.dll``)
through :mod:`ctypes`: nothing is compiled at install time::

    import krconfig

    kr = krconfig.Library()
    for d in kr.search(wait=1.0):
        print(d.ip, d.mac, d.type, d.family, d.version)
    dev = kr.device("02:4B:52:00:00:03")          # the type found by a search
    values = dev.read()                           # key -> text, in the device's order
    dev.check({"NAME": "pump-7"})                 # raises krconfig.InvalidValue
    dev.write({"NAME": "pump-7"}, password="...")  # checks, writes what differs, reads back
    dev.command("RESETDEV")

Failures raise :class:`KrError` (``.code``, ``.name``: the library's result) or one of its kinds
:class:`NotFound`, :class:`WrongPassword`, :class:`InvalidValue`, :class:`WriteFailed`; input
refused before anything is sent raises ValueError or TypeError. No exception text or repr holds
a password or a secret value.

The library runs one flow at a time for the whole process; the package holds a lock around
each flow, so calls from several threads are safe and run one after the other.
"""

from ._results import (BAD_COMMAND, BAD_COUNT, BAD_FORMAT, BUFFER_TOO_SMALL, CONNECT_FAILED,
                       FAILED, INVALID_ADDRESS, INVALID_NUMBER, INVALID_VALUE, LIST_TOO_SMALL, PORT_IN_USE,
                       NOT_FOUND, OK, OUT_OF_RANGE, SEND_FAILED, TIMEOUT, TOO_LONG, UNKNOWN_KEY,
                       UPDATE_REFUSED, UPDATE_RESEND, WRONG_METHOD, WRONG_PASSWORD, result_name)
from .backup import FORMAT_NAME, FORMAT_VERSION, backup_unchanged, save_backup
from .errors import (SECRET_MASK, InvalidValue, KrError, Mismatch, NotFound, Problem,
                     WriteFailed, WrongPassword)
from .firmware import FirmwareFailed, FirmwareResult, update_firmware
from .library import (Change, Device, Library, WriteResult, normalize_ip, normalize_mac)

__version__ = "0.1.0"

__all__ = [
    "Library", "Device", "Change", "WriteResult", "save_backup", "backup_unchanged",
    "update_firmware",
    "FirmwareResult", "FirmwareFailed", "normalize_mac", "normalize_ip",
    "result_name", "KrError", "NotFound", "WrongPassword", "InvalidValue", "WriteFailed",
    "Problem", "Mismatch", "SECRET_MASK", "FORMAT_NAME", "FORMAT_VERSION",
    "FAILED", "OK", "UPDATE_REFUSED", "UPDATE_RESEND", "NOT_FOUND", "WRONG_METHOD",
    "WRONG_PASSWORD", "CONNECT_FAILED", "TIMEOUT", "SEND_FAILED", "BAD_COMMAND", "BAD_FORMAT",
    "BAD_COUNT", "LIST_TOO_SMALL", "BUFFER_TOO_SMALL", "INVALID_NUMBER", "OUT_OF_RANGE",
    "INVALID_ADDRESS", "TOO_LONG", "UNKNOWN_KEY", "INVALID_VALUE", "PORT_IN_USE",
]
