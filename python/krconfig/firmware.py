"""Firmware update over UDP: the host sequence the command line's ``krconfig firmware`` drives
(docs/exports.md, "The host sequence"), over the library's update exports.

    result = krconfig.update_firmware(dev, "gateway-v107.bin")
    print(result.before, "->", result.after)

Data frame K (from 1) carries the image's bytes from offset (K - 1) * 1024, that offset being
its address; the end frame, address 0xFFFFFFFF, carries the image's size as a big-endian u32.
An acknowledgement counts for the frame whose address it carries; a resend request names the
address the device wants again; a frame nothing acknowledges goes once more before the update
fails.
"""

import ctypes
import os
import time
from typing import Callable, Dict, NamedTuple, Optional, Union

from . import _results as R
from .errors import KrError

FRAME_DATA_BYTES = 1024
END_ADDRESS = 0xFFFFFFFF
# The end frame carries the size as a u32.
MAX_IMAGE_BYTES = 0xFFFFFFFF
DEFAULT_PORT = 9200
# The update-mode command goes to the device's configuration port, through a socket of its own.
_COMMAND_PORT = 8801
_SILENT_TRIES = 2
_STALE_TRIES = 3
MAX_RESENDS = 3
# The library's answers of KR_GetTypeUpdateForm.
_FORM_LENGTH = 2


class FirmwareResult(NamedTuple):
    """A completed update: the versions before and after, the frames sent (the end frame among
    them), how many went again, and the seconds from the update-mode command to the end
    frame's acceptance."""

    before: str
    after: str
    frames: int
    resends: int
    seconds: float


class FirmwareFailed(KrError):
    """An update that stopped.

    Attributes:
        step: "mode", "ready", "frame", "end" or "search".
        frame: the frame that failed (from 1; the number after the last data frame is the end
            frame), 0 before the frames.
        offset: its offset in the image.
    """

    def __init__(self, message: str, step: str, frame: int = 0, offset: int = 0,
                 code: int = R.FAILED):
        super().__init__(message, code)
        self.step = step
        self.frame = frame
        self.offset = offset


def form_for(device) -> str:
    """The frame form ("frame" or "length") the device's type takes (the library's table)."""
    lib = device._library._lib
    return "length" if lib.KR_GetTypeUpdateForm(device.type) == _FORM_LENGTH else "frame"


def _image_bytes(image: Union[str, bytes, bytearray]) -> bytes:
    if isinstance(image, (bytes, bytearray)):
        data = bytes(image)
        name = "the image"
    else:
        name = "the image %s" % image
        if not os.path.isfile(image):
            raise ValueError("%s is not a regular file" % name)
        with open(image, "rb") as f:
            data = f.read(MAX_IMAGE_BYTES + 1)
    if not data:
        raise ValueError("%s is empty" % name)
    if len(data) > MAX_IMAGE_BYTES:
        raise ValueError("%s is larger than the frame addresses reach" % name)
    return data


def _mac_bytes(mac: str) -> bytes:
    return bytes(int(part, 16) for part in mac.split(":"))


def update_firmware(device, image: Union[str, bytes, bytearray], *, form: Optional[str] = None,
                    port: int = DEFAULT_PORT, ready_wait: float = 15.0,
                    return_wait: float = 60.0,
                    progress: Optional[Callable[[Dict[str, int]], None]] = None
                    ) -> FirmwareResult:
    """Updates the device's firmware with the image (a file's path, or its bytes).

    The device must be known by its MAC and address (from :meth:`Library.search` or
    :meth:`Library.device`). ``form`` overrides the frame form of the device's family;
    ``progress`` hears ``{"frame": n, "frames": total, "bytes": acknowledged}`` after each
    acknowledged frame. After the end frame the device is searched for until it answers again
    (at most ``return_wait`` seconds): its version then is the one after.

    Raises ValueError for an image that is not a regular file, is empty or too large (nothing
    sent), FirmwareFailed naming the step, the frame and its offset.
    """
    from .library import _flow_lock, _raw

    data = _image_bytes(image)
    if form is None:
        form = form_for(device)
    if form not in ("frame", "length"):
        raise ValueError('the frame form is "frame" or "length", not %r' % (form,))
    if not device.mac or not device.ip:
        raise ValueError("an update needs the device's MAC and address (name it by a search)")
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        raise ValueError("a port is a number from 1 to 65535, not %r" % (port,))
    lib = device._library._lib
    send = lib.KR_SendUDPUpdateFirmeCanGwNew if form == "length" else lib.KR_SendUDPUpdateFrame
    data_frames = (len(data) + FRAME_DATA_BYTES - 1) // FRAME_DATA_BYTES
    frames = data_frames + 1

    def frame_name(index: int) -> str:
        if index >= data_frames:
            return "the end frame"
        return "frame %d of %d (offset %d)" % (index + 1, data_frames, index * FRAME_DATA_BYTES)

    with _flow_lock:
        start = time.monotonic()
        lib.KR_InitSendUDP(_raw(device.ip), port)
        try:
            mac = (ctypes.c_ubyte * 6).from_buffer_copy(_mac_bytes(device.mac))
            if lib.KR_SendUpdateCmdCanGwNew(mac, _raw(device.ip), _COMMAND_PORT) != R.OK:
                raise FirmwareFailed("the update-mode command could not be sent to %s"
                                     % device.ip, "mode")
            # One command only: a second ready reply would look like the first frame's
            # acknowledgement.
            ready_by = start + ready_wait
            while lib.KR_IsReadySendUDP(device.type, 0, 0, 0) != R.OK:
                if time.monotonic() >= ready_by:
                    raise FirmwareFailed("the device did not report ready within %d s (does it "
                                         "take an update on port %d?)" % (ready_wait, port),
                                         "ready")
            resends_of: Dict[int, int] = {}
            resends = silent = stale = 0
            acknowledged = 0
            value = ctypes.c_uint32(0)
            i = 0
            while i <= data_frames:
                end = i == data_frames
                address = END_ADDRESS if end else i * FRAME_DATA_BYTES
                chunk = (len(data).to_bytes(4, "big") if end
                         else data[address:address + FRAME_DATA_BYTES])
                step = "end" if end else "frame"
                offset = len(data) if end else address
                r = send(address, chunk, len(chunk), ctypes.byref(value))
                if r == R.OK and value.value == address:
                    acknowledged = len(data) if end else acknowledged + len(chunk)
                    silent = stale = 0
                    i += 1
                    if progress:
                        progress({"frame": i, "frames": frames, "bytes": acknowledged})
                    continue
                if r == R.OK:
                    # Another frame's acknowledgement, come late: this one goes again.
                    stale += 1
                    if stale > _STALE_TRIES:
                        raise FirmwareFailed("%s: the acknowledgements name other frames (%d)"
                                             % (frame_name(i), value.value), step, i + 1, offset)
                    continue
                if r == R.UPDATE_REFUSED:
                    raise FirmwareFailed("%s: the device refused it" % frame_name(i), step,
                                         i + 1, offset, r)
                if r == R.UPDATE_RESEND:
                    again = i
                    wanted = value.value
                    if (wanted != END_ADDRESS and wanted % FRAME_DATA_BYTES == 0
                            and wanted // FRAME_DATA_BYTES < i):
                        again = wanted // FRAME_DATA_BYTES
                    resends_of[again] = resends_of.get(again, 0) + 1
                    if resends_of[again] > MAX_RESENDS:
                        raise FirmwareFailed("%s: asked for again more than %d times"
                                             % (frame_name(again), MAX_RESENDS), step,
                                             again + 1, again * FRAME_DATA_BYTES, r)
                    resends += 1
                    acknowledged = min(acknowledged, again * FRAME_DATA_BYTES)
                    i = again
                    continue
                silent += 1
                if silent >= _SILENT_TRIES:
                    raise FirmwareFailed("%s: no acknowledgement (sent %d times)"
                                         % (frame_name(i), _SILENT_TRIES), step, i + 1, offset)
                resends += 1
            seconds = time.monotonic() - start
        finally:
            lib.KR_CloseReadSendUDP()
        # The device restarts on its new firmware: searched for at its address until it answers.
        back_by = time.monotonic() + return_wait
        while True:
            left = back_by - time.monotonic()
            found = device._library._search(device.ip, max(0.05, min(1.0, left)),
                                            lambda answers: any(a[1] == device.mac
                                                                for a in answers))
            hits = [a for a in found if a[1] == device.mac]
            if hits:
                after = hits[0][3]
                break
            if time.monotonic() >= back_by:
                raise FirmwareFailed("the device did not answer the search within %d s after "
                                     "the update" % return_wait, "search", frames, len(data))
    before = device.version
    device.version = after
    return FirmwareResult(before, after, frames, resends, seconds)
