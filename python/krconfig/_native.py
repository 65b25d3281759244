"""Loading the C library and declaring the exports the package calls.

The library is ``libkrconfig.so.0`` (on Windows ``krconfig.dll``, whose exports use the stdcall
convention), or the file named by ``$KRCONFIG_LIBRARY``. It is loaded once per process.
"""

import ctypes
import os
import sys
import threading
from typing import Optional

# Buffer sizes of include/krconfig.h.
IP_SIZE = 16
MAC_SIZE = 18
VERSION_SIZE = 32
CARD_SIZE = 50
VALUE_SIZE = 2048
# The longest key a device has (the command line's bound).
KEY_SIZE = 256

_c_char_p = ctypes.c_char_p
_u8 = ctypes.c_uint8
_u32 = ctypes.c_uint32
_int = ctypes.c_int
_p_u8 = ctypes.POINTER(ctypes.c_uint8)
_p_u32 = ctypes.POINTER(ctypes.c_uint32)
_buf = ctypes.c_char_p  # writable buffers are passed as create_string_buffer objects

# name: (result type, argument types)
_EXPORTS = {
    "KR_GetLibraryVersion": (_int, [_buf, _u32]),
    "KR_GetCardIP": (_int, [_buf, _u32, _u32, _p_u32]),
    "KR_OneCard": (_int, [_c_char_p]),
    "KR_GetCard": (_int, [_buf]),
    "KR_SearchAll": (_int, []),
    "KR_Search": (_int, [_c_char_p]),
    "KR_GetTypeUpdateForm": (_int, [_u8]),
    "KR_GetSearchError": (_int, [_buf, _u32]),
    "KR_GetSearchDev": (_int, [_buf, _buf, _buf, _p_u8, _p_u8, _p_u32]),
    "KR_GetDevInfoUDPbyIP": (_int, [_c_char_p, _u8]),
    "KR_GetDevInfoUDPbyMAC": (_int, [_c_char_p, _u8]),
    "KR_GetDevInfoUDPbyMACAndIP": (_int, [_c_char_p, _c_char_p, _u8]),
    "KR_GetDevConfigSizedUDP": (_int, [_c_char_p, _buf, _u32, _p_u32]),
    "KR_GetDevConfigItemUDP": (_int, [_u32, _buf, _u32, _buf, _u32]),
    "KR_CheckModifyConfigUDP": (_int, [_c_char_p, _c_char_p]),
    "KR_SetModifyConfigUDP": (_int, [_c_char_p, _c_char_p]),
    "KR_ResetModifyConfigUDP": (_int, []),
    "KR_ModifyDevUDPbyIP": (_int, [_c_char_p, _c_char_p, _u8]),
    "KR_ModifyDevUDPbyMAC": (_int, [_c_char_p, _c_char_p, _u8]),
    "KR_ModifyDevUDPbyMACAndIP": (_int, [_c_char_p, _c_char_p, _c_char_p, _u8]),
    "KR_SendCmd": (_int, [_u8, _c_char_p, _u32, _c_char_p, _buf, _u8]),
    "KR_IsSecretKey": (_int, [_c_char_p]),
    "KR_GetTypeFamilyName": (_int, [_u8, _buf, _u32]),
    "KR_GetTypePasswordRule": (_int, [_u8]),
    # The firmware update (krconfig.firmware).
    "KR_InitSendUDP": (_int, [_c_char_p, _u32]),
    "KR_SendUpdateCmdCanGwNew": (_int, [ctypes.c_void_p, _c_char_p, ctypes.c_int32]),
    "KR_IsReadySendUDP": (_int, [_u8, _u32, _u32, _u32]),
    "KR_SendUDPUpdateFrame": (_int, [_u32, ctypes.c_void_p, _u32, _p_u32]),
    "KR_SendUDPUpdateFirmeCanGwNew": (_int, [_u32, ctypes.c_void_p, _u32, _p_u32]),
    "KR_CloseReadSendUDP": (_int, []),
}

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None


def default_name() -> str:
    """The file the library is loaded from when ``$KRCONFIG_LIBRARY`` is not set."""
    return "krconfig.dll" if sys.platform == "win32" else "libkrconfig.so.0"


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """The loaded library, loaded at the first call (later paths are not looked at).

    Raises OSError when the file cannot be loaded or lacks an export the package needs (a
    library older than the package).
    """
    global _lib
    with _lock:
        if _lib is not None:
            return _lib
        name = path or os.environ.get("KRCONFIG_LIBRARY") or default_name()
        loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
        lib = loader(name)
        missing = [export for export in _EXPORTS if not hasattr(lib, export)]
        if missing:
            raise OSError("%s lacks the exports %s (a library older than this package)"
                          % (name, ", ".join(missing)))
        for export, (restype, argtypes) in _EXPORTS.items():
            function = getattr(lib, export)
            function.restype = restype
            function.argtypes = argtypes
        _lib = lib
        return lib
