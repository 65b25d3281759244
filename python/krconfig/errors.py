"""The exceptions of the package.

Every failure that the library or a device reports is a :class:`KrError` carrying the library's
result code and its name. Input that is refused before anything is sent (a malformed MAC, a type
outside 0..255) raises :class:`ValueError` instead.

No message, ``str()`` or ``repr()`` of these exceptions holds a password, nor the value of a key
that holds a secret: such values show as ``********``.
"""

from typing import List, NamedTuple, Optional, Sequence

from . import _results

SECRET_MASK = "********"


class KrError(Exception):
    """A failure the library or the device reported.

    Attributes:
        code: the library's result code (``krconfig.WRONG_PASSWORD`` ...).
        name: the library's name of the result ("password mismatch").
    """

    def __init__(self, message: str, code: int = _results.FAILED):
        super().__init__(message)
        self.code = code
        self.name = _results.result_name(code)

    @property
    def message(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __str__(self) -> str:
        return "%s: %d %s" % (self.message, self.code, self.name)

    def __repr__(self) -> str:
        return "%s(%r, code=%d)" % (type(self).__name__, self.message, self.code)


class NotFound(KrError):
    """The device did not answer: the search, the read, or the password read before a write."""


class WrongPassword(KrError):
    """The device refused the password; nothing was written."""


class Problem(NamedTuple):
    """Why one value would not be stored as given.

    ``value`` is the value as given, or ``********`` for a key that holds a secret.
    """

    key: str
    value: str
    code: int

    @property
    def name(self) -> str:
        return _results.result_name(self.code)

    def __str__(self) -> str:
        return "%s=%r: %d %s" % (self.key, self.value, self.code, self.name)


class InvalidValue(KrError):
    """Values the device would not store as given (the library's check); nothing was written.

    Attributes:
        problems: one :class:`Problem` per refused value, in the order given; ``code`` and
            ``name`` are those of the first.
    """

    def __init__(self, message: str, problems: Sequence[Problem]):
        problems = list(problems)
        super().__init__(message, problems[0].code if problems else _results.INVALID_VALUE)
        self.problems: List[Problem] = problems

    def __str__(self) -> str:
        return "%s: %s" % (self.message, "; ".join(str(p) for p in self.problems))


class Mismatch(NamedTuple):
    """A value that read back otherwise than written (secrets as ``********``)."""

    key: str
    old: str
    wanted: str
    read: Optional[str]  # None: the key is gone from the device's values

    def __str__(self) -> str:
        read = "(missing)" if self.read is None else repr(self.read)
        return "%s: was %r, wanted %r, reads %s" % (self.key, self.old, self.wanted, read)


class WriteFailed(KrError):
    """A write that did not take: the library refused or failed it, the read back failed, or
    values read back otherwise than written.

    Attributes:
        step: "write" (the write itself failed) or "read back".
        mismatches: the values that read back otherwise (:class:`Mismatch`); empty when the
            write or the read back failed as a whole.
    """

    def __init__(self, message: str, code: int, step: str,
                 mismatches: Sequence[Mismatch] = ()):
        super().__init__(message, code)
        self.step = step
        self.mismatches: List[Mismatch] = list(mismatches)

    def __str__(self) -> str:
        text = KrError.__str__(self)
        if self.mismatches:
            text += "; " + "; ".join(str(m) for m in self.mismatches)
        return text
