"""The library and its devices: search, read, check, write, commands, cards."""

import ctypes
import os
import re
import threading
import time
from typing import Any, Dict, Iterable, List, Mapping, NamedTuple, Optional, Tuple, Union

from . import _native
from . import _results as R
from .errors import (SECRET_MASK, InvalidValue, KrError, Mismatch, NotFound, Problem,
                     WriteFailed, WrongPassword)

Values = Dict[str, str]
ValueInput = Mapping[str, Union[str, int]]

# The library runs one flow at a time for the whole process: every call below that reaches the
# library holds this lock from the first library call of its flow to the last (a search and the
# collection of its answers, a read and the enumeration of its values, staging, write and read
# back), so that no other thread's flow replaces the state the flow relies on.
_flow_lock = threading.RLock()
# The device the library read last (the one its value getters and checks answer for), as
# (mac, ip, type), or None when unknown.
_last_read: Optional[Tuple[str, str, int]] = None

# The device-type table a Library() of this process named (the library reads it once).
_table: Optional[str] = None
# How often the answers of a search are collected while it waits.
_SEARCH_POLL_S = 0.02
# A device named with its type still answers a short search: the library lays out the blocks of
# several families by the firmware version that only a search tells it.
_FIRMWARE_PROBE_S = 0.5
# After the device asked for answered at its address, how long a second device answering at the
# same address still has to show.
_CLASH_GRACE_S = 0.2
# A search for one device when its type is not given.
_FIND_WAIT_S = 1.0
# A bound on the key enumeration, far above any device's key count.
_MAX_KEYS = 100000
# The commands' port of the legacy families; the others take theirs on 8801.
_LEGACY_FAMILIES = ("legacy", "legacy CAN")
# KR_GetTypePasswordRule: the type keeps no password (include/krconfig.h, KR_PASSWORD_NONE).
_PASSWORD_NONE = 2

_MAC_GROUPS = re.compile(r"^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$")
_MAC_PLAIN = re.compile(r"^[0-9A-Fa-f]{12}$")
_IPV4 = re.compile(r"^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$")


def _text(raw: bytes) -> str:
    """Text from the library: bytes that are not UTF-8 are kept (surrogate escapes), so that a
    value read and written back reaches the device unchanged."""
    return raw.decode("utf-8", "surrogateescape")


def _raw(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def normalize_mac(text: str) -> str:
    """The MAC as the library takes it ("02:4B:52:00:00:03"): six groups of two hexadecimal
    digits separated by ':' or '-', or twelve digits, in any case. Raises ValueError."""
    if isinstance(text, str) and (_MAC_GROUPS.match(text) or _MAC_PLAIN.match(text)):
        digits = re.sub("[:-]", "", text).upper()
        return ":".join(digits[i:i + 2] for i in range(0, 12, 2))
    raise ValueError("malformed MAC address %r (expected six groups of two hexadecimal digits, "
                     "such as 00:14:97:0A:0B:0C)" % (text,))


def normalize_ip(text: str) -> str:
    """The dotted IPv4 address ("192.168.1.10"): four numbers 0 to 255. Raises ValueError."""
    m = _IPV4.match(text) if isinstance(text, str) else None
    if not m or any(int(part) > 255 for part in m.groups()):
        raise ValueError("malformed IPv4 address %r (expected four numbers 0 to 255, such as "
                         "192.168.1.10)" % (text,))
    return ".".join(str(int(part)) for part in m.groups())


_HEX_FORM = re.compile(r"^(0[xX])?[0-9A-Fa-f]+([:-][0-9A-Fa-f]+)*$")


def same_value(stored: str, given: str) -> bool:
    """Whether a value given for a key is the one the device holds, up to the field's canonical
    form as the library's check allows it: a number's leading zeros, the case of hexadecimal
    digits and of a MAC."""
    if stored == given:
        return True
    if stored.isdigit() and given.isdigit() and stored.isascii() and given.isascii():
        return int(stored) == int(given)
    return bool(_HEX_FORM.match(stored) and _HEX_FORM.match(given)
                and stored.upper() == given.upper())


def _type_code(type: Any) -> int:
    if isinstance(type, bool) or not isinstance(type, int) or not 0 <= type <= 255:
        raise ValueError("a device type code is a number from 0 to 255, not %r" % (type,))
    return type


class Change(NamedTuple):
    """One value that differs from the device's: its value before and the one wanted, and both
    as they may be shown (``shown_old``, ``shown_new``: ``********`` for a key that holds a
    secret, members of secret names masked inside a JSON section value). Its repr shows only
    those."""

    key: str
    old: str
    new: str
    secret: bool
    shown_old: str
    shown_new: str

    def __repr__(self) -> str:
        return "Change(key=%r, old=%r, new=%r)" % (self.key, self.shown_old, self.shown_new)


class WriteResult:
    """What a write did.

    Attributes:
        changes: the values written, key -> :class:`Change` (empty: the device held every value
            already and nothing was sent).
        unchanged: the keys whose value the device held already (not sent).
        values: the device's values as read back after the write (before it, when nothing
            was written).
    """

    def __init__(self, changes: Dict[str, Change], unchanged: List[str], values: Values):
        self.changes = changes
        self.unchanged = unchanged
        self.values = values

    @property
    def changed(self) -> bool:
        """Whether anything was written."""
        return bool(self.changes)

    def __repr__(self) -> str:
        return "WriteResult(changes=%r, unchanged=%r)" % (list(self.changes.values()),
                                                          self.unchanged)


class Device:
    """One device: its address, MAC, type, family and firmware version.

    Devices come from :meth:`Library.search` and :meth:`Library.device`. Each call reaches the
    device afresh; nothing of another device's read is used for this one.
    """

    def __init__(self, library: "Library", ip: str, mac: str, type: int, version: str = "",
                 sub_code: int = 0, extra: int = 0, clashes: Iterable[str] = ()):
        self._library = library
        self.ip = ip
        self.mac = mac
        self.type = type
        self.family = library.family(type)
        self.version = version
        self.sub_code = sub_code
        self.extra = extra
        # Other MACs that answered the same search from this device's address.
        self.clashes: Tuple[str, ...] = tuple(clashes)

    def __repr__(self) -> str:
        return "Device(ip=%r, mac=%r, type=%d, family=%r, version=%r)" % (
            self.ip, self.mac, self.type, self.family, self.version)

    @property
    def name(self) -> str:
        """The MAC and address as messages name the device: "02:4B:52:00:00:03 (127.0.0.4)"."""
        if self.ip and self.mac:
            return "%s (%s)" % (self.mac, self.ip)
        return self.mac or self.ip

    def _identity(self) -> Tuple[str, str, int]:
        return (self.mac, self.ip, self.type)

    # -- reading ---------------------------------------------------------------------------

    def read(self) -> Values:
        """Reads the device: every key and its value as text, in the device's order.

        Raises NotFound when the device does not answer, KrError for other results.
        """
        with _flow_lock:
            return self._read()

    def _read(self) -> Values:
        global _last_read
        lib = self._library._lib
        _last_read = None
        ip, mac = _raw(self.ip), _raw(self.mac)
        if self.ip and self.mac:
            r = lib.KR_GetDevInfoUDPbyMACAndIP(mac, ip, self.type)
        elif self.mac:
            r = lib.KR_GetDevInfoUDPbyMAC(mac, self.type)
        else:
            r = lib.KR_GetDevInfoUDPbyIP(ip, self.type)
        if r != R.OK:
            if r in (R.FAILED, R.NOT_FOUND):
                raise NotFound("read %s: the device did not answer" % self.name, r)
            if r == R.WRONG_METHOD:
                raise KrError("read %s: the device-type table addresses type %d by %s, which "
                              "was not given" % (self.name, self.type,
                                                 "IP" if self.mac else "MAC"), r)
            raise KrError("read %s" % self.name, r)
        values = self._library._values()
        _last_read = self._identity()
        return values

    # -- checking and writing --------------------------------------------------------------

    def check(self, values: ValueInput) -> None:
        """Checks every value as the device would store it (the library's check), writing
        nothing. Reads the device first unless it was the one read last.

        Raises InvalidValue listing every value that would not be stored as given (a key the
        device lacks, a number out of range, a text too long for its field ...).
        """
        with _flow_lock:
            if _last_read != self._identity():
                self._read()
            self._check(_texts(values))

    def _check(self, values: Values) -> None:
        lib = self._library._lib
        problems = []
        for key, value in values.items():
            shown = self._library.shown(key, value)
            try:
                raw_key, raw_value = _raw(key), _raw(value)
            except UnicodeError:
                raw_key = raw_value = b"\0"
            if b"\0" in raw_key or b"\0" in raw_value:
                problems.append(Problem(key, shown, R.INVALID_VALUE))
                continue
            r = lib.KR_CheckModifyConfigUDP(raw_key, raw_value)
            if r != R.OK:
                problems.append(Problem(key, shown, r if r in R.CHECK_FAILURES
                                        else R.INVALID_VALUE))
        if problems:
            raise InvalidValue("%s would not store %s as given (nothing written)"
                               % (self.name, "these values" if len(problems) > 1
                                  else "this value"), problems)

    def plan(self, values: ValueInput) -> Dict[str, Change]:
        """What a write of the values would change, writing nothing: reads the device, checks
        the values (raises InvalidValue) and gives the ones that differ from the device's."""
        with _flow_lock:
            return self._plan(_texts(values), self._read())[0]

    def _plan(self, wanted: Values, current: Values) -> Tuple[Dict[str, Change], List[str]]:
        self._check(wanted)
        changes: Dict[str, Change] = {}
        unchanged: List[str] = []
        for key, value in wanted.items():
            if key in current and same_value(current[key], value):
                unchanged.append(key)
            else:
                old = current.get(key, "")
                changes[key] = Change(key, old, value, self._library.is_secret(key),
                                      self._library.shown(key, old),
                                      self._library.shown(key, value))
        return changes, unchanged

    def write(self, values: ValueInput, *, password: str) -> WriteResult:
        """Writes the values after the device's password check, then reads the device back.

        The device is read first and every value checked (the library's check): an invalid
        value raises InvalidValue and nothing is written. Values equal to the device's are not
        sent; when none is left nothing is written (no restart). After the write every value
        must read back as written.

        Raises InvalidValue, WrongPassword (nothing written), NotFound, WriteFailed (the write
        failed, the read back failed, or a value reads back otherwise).
        """
        if not isinstance(password, str) or "\0" in password:
            raise ValueError("the password must be text without a NUL character")
        wanted = _texts(values)
        with _flow_lock:
            current = self._read()
            changes, unchanged = self._plan(wanted, current)
            if not changes:
                return WriteResult({}, unchanged, current)
            r = self._write_staged(changes, password)
            if r == R.WRONG_PASSWORD:
                raise WrongPassword("write %s: the device refused the password (nothing "
                                    "written)" % self.name, r)
            if r == R.NOT_FOUND:
                raise NotFound("write %s: no answer to the password read" % self.name, r)
            if r != R.OK:
                raise WriteFailed("write %s" % self.name, r, "write")
            # A new address is where the device answers from now on.
            if "IP" in changes:
                try:
                    self.ip = normalize_ip(changes["IP"].new)
                except ValueError:
                    pass
            try:
                after = self._read()
            except KrError as e:
                raise WriteFailed("write %s: written, but the read back failed" % self.name,
                                  e.code, "read back") from None
            mismatches = []
            for change in changes.values():
                read = after.get(change.key)
                if read is None or not same_value(read, change.new):
                    mismatches.append(Mismatch(
                        change.key, change.shown_old, change.shown_new,
                        None if read is None else self._library.shown(change.key, read)))
            if mismatches:
                raise WriteFailed("write %s: %d of %d values read back otherwise than written"
                                  % (self.name, len(mismatches), len(changes)), R.FAILED,
                                  "read back", mismatches)
            return WriteResult(changes, unchanged, after)

    def _write_staged(self, changes: Dict[str, Change], password: str) -> int:
        lib = self._library._lib
        lib.KR_ResetModifyConfigUDP()
        try:
            for change in changes.values():
                lib.KR_SetModifyConfigUDP(_raw(change.key), _raw(change.new))
            # A type that keeps no password is written with the empty one, whatever was given.
            given = password if self._library.keeps_password(self.type) else ""
            pw, ip, mac = _raw(given), _raw(self.ip), _raw(self.mac)
            if self.ip and self.mac:
                return lib.KR_ModifyDevUDPbyMACAndIP(mac, ip, pw, self.type)
            if self.mac:
                return lib.KR_ModifyDevUDPbyMAC(mac, pw, self.type)
            return lib.KR_ModifyDevUDPbyIP(ip, pw, self.type)
        finally:
            lib.KR_ResetModifyConfigUDP()

    # -- commands --------------------------------------------------------------------------

    def command(self, name: str, param: Optional[str] = None, *, tcp: bool = False,
                port: Optional[int] = None) -> Optional[str]:
        """Sends a device command ("RESETDEV", "RESETDEVDEFAULT", the legacy I/O commands ...).

        ``param`` is the command's parameter text (default: the device's MAC); ``tcp`` sends it
        as TCP control frames (the oldest devices, which need ``port``). Returns the text a
        command answers with, or None. Raises KrError when no protocol took the command.
        """
        if not isinstance(name, str) or not name or "\0" in name:
            raise ValueError("a command is a name such as RESETDEV")
        name = name.upper()
        sent = self.mac if param is None else param
        raw = _raw(sent)
        if b"\0" in raw or len(raw) >= _native.VALUE_SIZE:
            raise ValueError("the parameter must be text of at most %d characters without a NUL"
                             % (_native.VALUE_SIZE - 1))
        if tcp and port is None:
            raise ValueError("a command over TCP needs the device's control port")
        if port is None:
            port = 8800 if self.family in _LEGACY_FAMILIES else 8801
        elif isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
            raise ValueError("a port is a number from 1 to 65535, not %r" % (port,))
        text = ctypes.create_string_buffer(raw, _native.VALUE_SIZE)
        with _flow_lock:
            r = self._library._lib.KR_SendCmd(self.type, _raw(self.ip), port, _raw(name), text,
                                              0 if tcp else 1)
        if r != R.OK:
            raise KrError("%s %s: no protocol of type %d took the command"
                          % (name, self.name, self.type), r)
        answer = _text(text.value)
        return answer if answer != sent else None

    # -- backups ---------------------------------------------------------------------------

    def backup(self) -> Dict[str, Any]:
        """Reads the device and gives its backup, as the command line writes it: every key and
        value but the secrets (their keys listed in ``leftOut``; members of secret names inside
        JSON section values left out of those values), with the device's type, MAC, address,
        version and family and the time. Save it with :func:`krconfig.save_backup`."""
        from . import backup

        with _flow_lock:
            values = self._read()
        return backup.document(self, values)


class Library:
    """The krconfig library, loaded into this process.

    One library serves the whole process: every ``Library()`` shares it, with its chosen card
    and device-type table. It runs one flow (a search, a read, a write with its read back, a
    command) at a time; calls from several threads are safe and run one after the other, a
    second waiting for the first.

    Args:
        ini: the device-type table (``config.ini``) to use; sets ``$KRCONFIG_INI``, which the
            library reads once, at its first flow in the process.
        card: the local address to bind the sockets to (see :meth:`use_card`).
        library: the library file to load (else ``$KRCONFIG_LIBRARY``, else
            ``libkrconfig.so.0`` / ``krconfig.dll``); only the first load in a process counts.

    Also a context manager: ``with krconfig.Library() as kr: ...``.
    """

    def __init__(self, *, ini: Optional[str] = None, card: Optional[str] = None,
                 library: Optional[str] = None):
        global _table
        if ini is not None:
            if not os.path.isfile(ini):
                raise ValueError("the device-type table %r is not a file" % (ini,))
            ini = os.path.abspath(ini)
            if _table is not None and _table != ini:
                raise ValueError("the library of this process reads its device-type table once: "
                                 "it is %s already" % _table)
            os.environ["KRCONFIG_INI"] = _table = ini
        self._lib = _native.load(library)
        self._secret_cache: Dict[str, bool] = {}
        self._chose_card = False
        if card is not None:
            self.use_card(card)

    def __enter__(self) -> "Library":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def close(self) -> None:
        """Ends the use of this handle: a card it chose is given up (the sockets bind to any
        address again). The library stays loaded for the process."""
        if self._chose_card:
            self.use_card(None)

    def __repr__(self) -> str:
        return "Library(version=%r)" % self.version

    # -- facts -----------------------------------------------------------------------------

    @property
    def version(self) -> str:
        """The library's version ("0.1.0")."""
        text = ctypes.create_string_buffer(64)
        if self._lib.KR_GetLibraryVersion(text, len(text)) != R.OK:
            raise KrError("the library's version", R.BUFFER_TOO_SMALL)
        return _text(text.value)

    def family(self, type: int) -> str:
        """The family name of a type code ("serial server", "CAN gateway" ...), or "unknown"."""
        name = ctypes.create_string_buffer(128)
        if self._lib.KR_GetTypeFamilyName(_type_code(type), name, len(name)) != R.OK:
            return "unknown"
        return _text(name.value)

    def keeps_password(self, type: int) -> bool:
        """Whether devices of the type keep a configuration password (the library's rule for the
        type); a type the library does not know is taken to keep one."""
        return self._lib.KR_GetTypePasswordRule(_type_code(type)) != _PASSWORD_NONE

    def is_secret(self, key: str) -> bool:
        """Whether the key holds a secret (a password or a key): the library's one rule, the
        same in every host."""
        cached = self._secret_cache.get(key)
        if cached is None:
            raw = _raw(key)
            cached = b"\0" not in raw and bool(self._lib.KR_IsSecretKey(raw))
            self._secret_cache[key] = cached
        return cached

    def shown(self, key: str, value: str) -> str:
        """A value as it may be shown: a secret's as ``********``, and in a JSON section value
        the members of secret names masked the same way."""
        from . import backup

        if self.is_secret(key):
            return SECRET_MASK
        return backup.section_without_secrets(self, value, masked=True)

    def masked(self, values: Mapping[str, str]) -> Values:
        """The values as they may be shown (see :meth:`shown`)."""
        return {key: self.shown(key, value) for key, value in values.items()}

    # -- cards -----------------------------------------------------------------------------

    def cards(self) -> List[str]:
        """The local IPv4 addresses (loopback excluded), in the order the system lists them."""
        count = ctypes.c_uint32(0)
        slots = 64
        while True:
            with _flow_lock:
                buf = ctypes.create_string_buffer(slots * _native.IP_SIZE)
                r = self._lib.KR_GetCardIP(buf, slots, _native.IP_SIZE, ctypes.byref(count))
            if r == R.LIST_TOO_SMALL and slots < 65536:
                slots *= 4
                continue
            if r != R.OK:
                raise KrError("the local addresses", r)
            raw = buf.raw
            return [_text(raw[i * _native.IP_SIZE:(i + 1) * _native.IP_SIZE].split(b"\0")[0])
                    for i in range(min(count.value, slots))]

    def use_card(self, ip: Optional[str]) -> None:
        """Binds the device protocols' sockets to a local address (one of :meth:`cards`), so
        that the search and configuration broadcasts leave through that card; None or "" for
        any. Raises ValueError for an address that is not local."""
        text = "" if not ip else normalize_ip(ip)
        if text and text not in self.cards():
            raise ValueError("%s is not a local address (the cards are: %s)"
                             % (text, ", ".join(self.cards()) or "none"))
        with _flow_lock:
            self._lib.KR_OneCard(_raw(text))
        self._chose_card = bool(text)

    @property
    def card(self) -> str:
        """The chosen local address, "" for any."""
        buf = ctypes.create_string_buffer(_native.CARD_SIZE)
        with _flow_lock:
            self._lib.KR_GetCard(buf)
        return _text(buf.value)

    # -- search ----------------------------------------------------------------------------

    def search(self, wait: float = 1.0, *, ip: Optional[str] = None) -> List[Device]:
        """Broadcasts the device search (or sends it to one address) and gives the devices that
        answer within ``wait`` seconds, one per MAC and address, in the order they answered.
        A device's ``clashes`` lists the other MACs that answer from its address."""
        if isinstance(wait, bool) or not isinstance(wait, (int, float)) or not 0 <= wait <= 60:
            raise ValueError("a search waits 0 to 60 seconds, not %r" % (wait,))
        target = None if ip is None else normalize_ip(ip)
        with _flow_lock:
            found = self._search(target, wait)
        distinct: Dict[Tuple[str, str], Tuple[str, str, int, str, int, int]] = {}
        for answer in found:
            distinct.setdefault((answer[1], answer[0]), answer)
        macs_at: Dict[str, List[str]] = {}
        for ip_, mac, *_ in distinct.values():
            if ip_:
                macs_at.setdefault(ip_, []).append(mac)
        return [Device(self, ip_, mac, type_, version, sub, extra,
                       [m for m in macs_at.get(ip_, []) if m != mac])
                for ip_, mac, type_, version, sub, extra in distinct.values()]

    def _search(self, ip: Optional[str], wait: float, done: Any = None) -> List[tuple]:
        """The raw answers: (ip, mac, type, version, sub code, extra), collected while waiting;
        ``done(answers)`` may end the wait early."""
        lib = self._lib
        r = lib.KR_SearchAll() if ip is None else lib.KR_Search(_raw(ip))
        if r == R.PORT_IN_USE:
            why = ctypes.create_string_buffer(256)
            lib.KR_GetSearchError(why, len(why))
            raise KrError("cannot search: %s" % (_text(why.value) or "the search port is in use"),
                          r)
        deadline = time.monotonic() + wait
        found: List[tuple] = []
        dev_ip = ctypes.create_string_buffer(_native.IP_SIZE)
        version = ctypes.create_string_buffer(_native.VERSION_SIZE)
        mac = ctypes.create_string_buffer(_native.MAC_SIZE)
        type_, sub, extra = ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_uint32()
        while True:
            while lib.KR_GetSearchDev(dev_ip, version, mac, ctypes.byref(type_),
                                      ctypes.byref(sub), ctypes.byref(extra)) == R.OK:
                found.append((_text(dev_ip.value), _text(mac.value), type_.value,
                              _text(version.value), sub.value, extra.value))
            left = deadline - time.monotonic()
            if (done is not None and done(found)) or left <= 0:
                return found
            time.sleep(min(_SEARCH_POLL_S, left))

    # -- naming one device -----------------------------------------------------------------

    def device(self, target: str, type: Optional[int] = None, *, ip: Optional[str] = None,
               mac: Optional[str] = None, force_type: bool = False) -> Device:
        """Names one device by its MAC or its IPv4 address (``target``; ``ip`` or ``mac`` may
        give the other part).

        Without ``type`` a search finds the device's type (and the part of MAC and address not
        given), as the command line does: raises NotFound when no device answers, KrError when
        two devices answer at the address (name one by its MAC). With ``type`` the device still
        answers a short search for its firmware version; a device that reports another type
        raises KrError unless ``force_type``.
        """
        if not isinstance(target, str):
            raise ValueError("a target is a MAC or an IPv4 address, not %r" % (target,))
        if target.count(".") == 3 and re.fullmatch(r"[\d.]+", target):
            dev_ip, dev_mac = normalize_ip(target), ""
        else:
            dev_ip, dev_mac = "", normalize_mac(target)
        if ip is not None:
            if dev_ip:
                raise ValueError("ip given although the target is an address already")
            dev_ip = normalize_ip(ip)
        if mac is not None:
            if dev_mac:
                raise ValueError("mac given although the target is a MAC already")
            dev_mac = normalize_mac(mac)
        code = None if type is None else _type_code(type)

        def matches(answer: tuple) -> bool:
            return answer[1] == dev_mac if dev_mac else answer[0] == dev_ip

        with _flow_lock:
            if code is not None:
                answers = self._search(dev_ip or None, _FIRMWARE_PROBE_S,
                                       lambda found: any(map(matches, found)))
                hits = [a for a in answers if matches(a)]
                if not hits:
                    return Device(self, dev_ip, dev_mac, code)
                found_ip, found_mac, found_type, version = hits[0][:4]
                if found_type != code:
                    if not force_type:
                        raise KrError("%s reports type %d (%s), not %d (%s); force_type=True "
                                      "uses the type given"
                                      % (dev_mac or dev_ip, found_type, self.family(found_type),
                                         code, self.family(code)))
                    return Device(self, dev_ip, dev_mac, code)
                # The part not given comes from the device's own answer, so that it is read
                # the way its type is addressed.
                return Device(self, dev_ip or found_ip, dev_mac or found_mac, code, version,
                              *hits[0][4:])
            answers = self._find(dev_ip, dev_mac, matches)
        hits: List[tuple] = []
        for answer in answers:
            if matches(answer) and answer[1] not in [h[1] for h in hits]:
                hits.append(answer)
        name = dev_mac or dev_ip
        if not hits:
            raise NotFound("no device answered the search for %s (give its type)" % name,
                           R.NOT_FOUND)
        if len(hits) > 1:
            raise KrError("%d devices answer at %s (%s): name one by its MAC"
                          % (len(hits), dev_ip, ", ".join(h[1] for h in hits)))
        found_ip, found_mac, found_type, version, sub, extra = hits[0]
        if dev_ip and found_ip and found_ip != dev_ip:
            raise NotFound("the device %s answers at %s, not at %s" % (dev_mac, found_ip, dev_ip),
                           R.NOT_FOUND)
        return Device(self, dev_ip or found_ip, dev_mac or found_mac, found_type, version, sub,
                      extra)

    def _find(self, dev_ip: str, dev_mac: str, matches: Any) -> List[tuple]:
        # A MAC names one device; an address may be taken by two: wait a little for a second.
        first_at: List[float] = []

        def done(found: List[tuple]) -> bool:
            if not any(map(matches, found)):
                return False
            if dev_mac:
                return True
            if not first_at:
                first_at.append(time.monotonic())
            return time.monotonic() - first_at[0] >= _CLASH_GRACE_S

        answers = self._search(None, _FIND_WAIT_S, done)
        # An address that the broadcast does not reach (another network) is asked directly.
        if dev_ip and not any(map(matches, answers)):
            first_at.clear()
            answers = self._search(dev_ip, _FIND_WAIT_S, done)
        return answers

    # -- the last read ---------------------------------------------------------------------

    def _values(self) -> Values:
        """Every key and value of the last read, in the device's order."""
        lib = self._lib
        values: Values = {}
        key = ctypes.create_string_buffer(_native.KEY_SIZE)
        value = ctypes.create_string_buffer(_native.VALUE_SIZE)
        needed = ctypes.c_uint32(0)
        for index in range(_MAX_KEYS):
            if lib.KR_GetDevConfigItemUDP(index, key, len(key), value, len(value)) != R.OK:
                break
            raw = value.value
            # A value that fills the buffer may have been cut: taken again at its full size.
            if len(raw) >= len(value) - 1:
                r = lib.KR_GetDevConfigSizedUDP(key.value, value, len(value), ctypes.byref(needed))
                if r == R.BUFFER_TOO_SMALL:
                    whole = ctypes.create_string_buffer(needed.value)
                    if lib.KR_GetDevConfigSizedUDP(key.value, whole, len(whole),
                                                   ctypes.byref(needed)) == R.OK:
                        raw = whole.value
            values[_text(key.value)] = _text(raw)
        return values


def _texts(values: ValueInput) -> Values:
    """The values as text: text stays, whole numbers are written in decimal."""
    if not isinstance(values, Mapping):
        raise TypeError("values are a mapping of key to value")
    texts: Values = {}
    for key, value in values.items():
        if not isinstance(key, str):
            raise TypeError("a key is text, not %r" % (key,))
        if isinstance(value, bool) or not isinstance(value, (str, int)):
            raise TypeError("the value of %s is text or a whole number, not %s"
                            % (key, type(value).__name__))
        texts[key] = value if isinstance(value, str) else str(value)
    return texts
