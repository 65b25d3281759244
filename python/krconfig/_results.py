"""The library's result codes and their names, as include/krconfig.h defines them.

The header only grows: a code's number never changes and an old number is never reused, so this
table only grows with it (a test compares it with the header).
"""

FAILED = 0
OK = 1
UPDATE_REFUSED = 2
UPDATE_RESEND = 3
NOT_FOUND = 100
WRONG_METHOD = 101
WRONG_PASSWORD = 102
CONNECT_FAILED = 103
TIMEOUT = 104
SEND_FAILED = 105
BAD_COMMAND = 106
BAD_FORMAT = 107
BAD_COUNT = 108
LIST_TOO_SMALL = 109
BUFFER_TOO_SMALL = 110
INVALID_NUMBER = 111
OUT_OF_RANGE = 112
INVALID_ADDRESS = 113
TOO_LONG = 114
UNKNOWN_KEY = 115
INVALID_VALUE = 116

NAMES = {
    FAILED: "failed",
    OK: "ok",
    UPDATE_REFUSED: "update refused",
    UPDATE_RESEND: "resend requested",
    NOT_FOUND: "device not found",
    WRONG_METHOD: "wrong addressing method",
    WRONG_PASSWORD: "password mismatch",
    CONNECT_FAILED: "connection failed",
    TIMEOUT: "no answer in time",
    SEND_FAILED: "send failed or not logged in",
    BAD_COMMAND: "invalid command",
    BAD_FORMAT: "parameter format error",
    BAD_COUNT: "parameter count error",
    LIST_TOO_SMALL: "list too small",
    BUFFER_TOO_SMALL: "buffer too small",
    INVALID_NUMBER: "not a number",
    OUT_OF_RANGE: "number out of range",
    INVALID_ADDRESS: "not an address",
    TOO_LONG: "value too long",
    UNKNOWN_KEY: "unknown key",
    INVALID_VALUE: "value not storable as given",
}

# The results of a value check that say why the value would not be stored as given.
CHECK_FAILURES = frozenset(
    (INVALID_NUMBER, OUT_OF_RANGE, INVALID_ADDRESS, TOO_LONG, UNKNOWN_KEY, INVALID_VALUE))


def result_name(code: int) -> str:
    """The library's short English name of a result code ("password mismatch"), or "unknown"."""
    return NAMES.get(code, "unknown")
