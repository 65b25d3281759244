#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

Each seed is built from the byte layouts of the wire: valid answers, and truncated and
over-long variants of them. The first byte of most inputs chooses the circumstances of the
target (see the comment at the top of each fuzz/<target>.cpp). Run it from anywhere; it only
writes files named seed-*, so the inputs the fuzzers found stay as they are.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_MAC = bytes([0x02, 0x4B, 0x52, 0x00, 0x00, 0x01])
OTHER_MAC = bytes([0x02, 0x4B, 0x52, 0x00, 0x00, 0x77])
HEADER = bytes([0x00, 0x02, 0x00, 0x02])


# Bytes after the first that choose the table or protocol one input goes through (the seeds
# take the first; the mutations reach the others).
CHOICE_BYTES = {"block_parse_fuzzer": 2, "encode_fuzzer": 2, "multiport_answer_fuzzer": 1}


def write(target, name, data):
    choice = CHOICE_BYTES.get(target, 0)
    if choice and data:
        data = data[:1] + bytes(choice) + data[1:]
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(data)


def put(block, offset, data):
    block[offset:offset + len(data)] = data


def ip(text):
    return bytes(int(x) for x in text.split("."))


def text(s, length):
    raw = s.encode("utf-8")[:length]
    return raw + bytes(length - len(raw))


# ---- multi-port block answers --------------------------------------------------------------

def block_answer(block_id, block, mac=TARGET_MAC):
    return HEADER + mac + bytes([0xA1, 0x14, 0x00, 0x02, block_id]) + bytes(block)


def serial_server_block0():
    b = bytearray(256)
    put(b, 0, text("SERVER-48", 16))
    put(b, 16, text("123456", 16))
    put(b, 32, ip("192.168.1.100"))
    put(b, 36, ip("255.255.255.0"))
    put(b, 40, ip("192.168.1.1"))
    put(b, 44, ip("8.8.8.8"))
    put(b, 48, TARGET_MAC)
    b[54] = 0
    put(b, 55, struct.pack(">H", 80))
    put(b, 57, struct.pack(">H", 8801))
    b[59] = 0b00000101  # filters 1 and 3 enabled
    put(b, 64, ip("10.0.0.1") + ip("10.0.0.9"))  # a range
    put(b, 72, ip("10.0.0.5") + ip("10.0.0.5"))  # one address
    put(b, 80, bytes(8))  # invalid
    return b


def serial_server_port():
    b = bytearray(256)
    b[0] = 1
    put(b, 1, struct.pack(">H", 4001))
    put(b, 3, struct.pack(">H", 0))
    b[7] = 0b01  # destination 1 enabled, destination 2 not
    b[8], b[9] = 0x10, 0x20
    put(b, 10, struct.pack(">I", 115200))
    b[14], b[15], b[16] = 8, 1, 0
    put(b, 32, struct.pack(">HHHH", 5000, 5001, 5002, 5003))
    put(b, 96, text("abc.example.com", 40))  # host name
    put(b, 136, ip("10.1.1.1") + bytes(4))  # one address: byte 4 is 0
    put(b, 176, ip("10.1.1.1") + ip("10.1.1.5") + bytes(1))  # a range
    put(b, 216, text("10.2.2.2", 40))  # an address as text
    return b


def type50_block0():
    b = bytearray(184)
    put(b, 0, text("SERVER-50", 16))
    put(b, 16, text("pw", 16))
    put(b, 32, ip("192.168.1.50"))
    put(b, 48, TARGET_MAC)
    put(b, 133, bytes.fromhex("20010db8000000000000000000000001"))  # 2001:DB8::1
    b[149] = 64
    put(b, 150, bytes.fromhex("fe800000000000000000000000000001"))
    put(b, 166, bytes.fromhex("00010000000200000003000000000000"))
    return b


def indexed_block0(mark):
    b = bytearray(400)
    put(b, 0, text(mark, 16))
    put(b, 16, "Mühle-4".encode("utf-8") + b"\0")
    put(b, 32, text("pw-41", 16))
    put(b, 66, struct.pack("<HH", 1092, 80))
    put(b, 70, bytes([0x12, 0x34, 0xFF, 0xFF]))  # the I/O words of types 44 and 45
    return bytes(b)


def indexed_network():
    b = bytearray(400)
    put(b, 0, bytes([1, 3, 0, 4, 0, 1, 5, 6, 0, 1]))
    put(b, 10, struct.pack("<H", 5000) + ip("239.0.0.1") + struct.pack("<HHH", 4001, 60, 30))
    put(b, 22, bytes([0x41]) * 32)  # a text without its terminator
    put(b, 54, text("peer.example", 64))
    put(b, 118, struct.pack("<H", 4002))
    put(b, 316, struct.pack("<H", 0xFFFF))
    return bytes(b)


def type37_block1():
    b = bytearray(683)
    put(b, 0, ip("10.0.0.1") + ip("10.0.0.2"))
    put(b, 64, struct.pack(">H", 6000))
    put(b, 66, text("peer.example", 20))
    return b


def multiport_seeds():
    t = "multiport_answer_fuzzer"
    b0 = serial_server_block0()
    write(t, "block0", bytes([0x00]) + block_answer(0, b0))
    write(t, "block0-write", bytes([0x20]) + block_answer(0, b0))
    write(t, "port1-write", bytes([0x26]) + block_answer(2, serial_server_port()))
    write(t, "by-address-other-mac", bytes([0x08]) + block_answer(0, b0, OTHER_MAC))
    write(t, "serial-line", bytes([0x10]) + block_answer(2, serial_server_port()))
    write(t, "type50-block0", bytes([0xA2]) + block_answer(0, type50_block0()))
    write(t, "type37-short-layout", bytes([0x21]) + block_answer(1, type37_block1()))
    write(t, "no-block-id", bytes([0x00]) + (HEADER + TARGET_MAC + bytes([0xA1, 0x14, 0x00, 0x02])))
    write(t, "empty-block", bytes([0x00]) + block_answer(0, b""))
    write(t, "cut-in-name", bytes([0x00]) + block_answer(0, b0[:5]))
    write(t, "largest", bytes([0x20]) + block_answer(3, bytes([0x41]) * (5120 - 15)))
    write(t, "one-too-long", bytes([0x00]) + block_answer(3, bytes([0x41]) * (5121 - 15)))
    write(t, "block-31", bytes([0x00]) + block_answer(31, b0))
    write(t, "block-32", bytes([0x00]) + block_answer(32, b0))
    write(t, "wrong-header", bytes([0x00]) + bytes([0, 2, 0, 3]) + block_answer(0, b0)[4:])
    # Indexed answers: the index byte comes before the block.
    write(t, "indexed-block0-utf8", bytes([0x20]) + block_answer(0, b"\0" + indexed_block0("UTF-8")))
    write(t, "indexed-port2-network", bytes([0x20]) + block_answer(3, b"\1" + indexed_network()))
    write(t, "indexed-can2", bytes([0x20]) + block_answer(4, b"\1" + indexed_network()))
    write(t, "indexed-index-40", bytes([0x00]) + block_answer(3, bytes([40]) + indexed_network()))
    write(t, "indexed-no-index", bytes([0x00]) + block_answer(2, b""))
    write(t, "can-gateway-v110-write", bytes([0x24]) + block_answer(0, can_gateway_block()))


def can_gateway_block():
    """Block 0 of a four-channel CAN gateway from V1.10: channels 1112 bytes apart from 61, each
    with a timer count at +50 above the 32 entries its list holds and the list at +119."""
    block = bytearray(4508)
    put(block, 0, text("can-hub", 16))
    put(block, 28, ip("10.0.0.8"))
    put(block, 44, TARGET_MAC)
    for n in range(4):
        base = 61 + 1112 * n
        put(block, base + 7, struct.pack(">I", 250000))
        block[base + 50] = 40
        for i in range(32):
            entry = bytes([i, 0x1A, 0xBE, 0xEF]) + text("entry%d" % i, 26) + bytes([0])
            put(block, base + 119 + 31 * i, entry)
    return block


# ---- blocks for the engine ------------------------------------------------------------------

def block_seeds():
    t = "block_parse_fuzzer"
    write(t, "empty", bytes([0x00]))
    write(t, "serial-server-block0", bytes([0x00]) + serial_server_block0())
    write(t, "serial-server-port", bytes([0x00]) + serial_server_port())
    write(t, "type50-utf8", bytes([0x01]) + type50_block0())
    utf8 = bytearray(256)
    put(utf8, 0, "Grüße – 設定".encode("utf-8"))
    put(utf8, 16, bytes([0xC3, 0x28, 0xE2, 0x82, 0xF0, 0x9F]))  # broken sequences
    write(t, "utf8-names", bytes([0x01]) + utf8)
    write(t, "all-ones-5120", bytes([0x01]) + bytes([0xFF]) * 5120)
    write(t, "beyond-buffer", bytes([0x02]) + bytes(range(256)) * 24)
    timers = bytearray(5120)
    timers[0] = 255  # CAN1 timer count, more entries than the list holds
    timers[5000] = 99
    write(t, "timer-counts", bytes([0x00]) + timers)
    can = can_gateway_block()
    write(t, "can-gateway-v110", bytes([0x00]) + can)
    write(t, "can-gateway-short", bytes([0x00]) + can[:70])
    tagged = bytearray(256)
    put(tagged, 96, ip("10.0.0.1") + ip("10.0.0.2") + bytes([0]))
    tagged[135] = 0xF0
    write(t, "tagged-range", bytes([0x00]) + tagged)
    write(t, "indexed-block0", bytes([0x01]) + indexed_block0("UTF-8"))
    write(t, "indexed-network", bytes([0x00]) + indexed_network())


# ---- staged values --------------------------------------------------------------------------

def encode_seeds():
    t = "encode_fuzzer"

    def pairs(control, lines):
        write_name = lines[0]
        write(t, write_name, bytes([control]) + "\n".join(lines[1]).encode("utf-8"))

    pairs(0x00, ("serial-server", [
        "NAME=new name", "PASS=secret", "IP=10.0.0.2", "MASK=255.0.0.0", "GATEWAY=bad",
        "MAC=02:4B:52:00:00:02", "IP_MODE=1", "WEB_PORT=8080", "IPF1=10.0.0.1-10.0.0.9",
        "IPF2=10.0.0.5", "IPF3=invalid", "C1_BAUD=9600", "C1_D1=invalid", "C1_D2=200",
        "C1_CLI_IP1=abc.com", "C1_CLI_IP2=10.1.1.1", "C1_CLI_IP3=10.1.1.1-10.1.1.5"]))
    pairs(0x0A, ("type50-utf8", [
        "NAME=Grüße", "IPV6_IP=fe80::1", "IPV6_GATEWAY=::", "IPV6_DNS=1:2:3:4:5:6:7:8:9:a",
        "C1_CLI_IP1=peer.example", "C1_DS=invalid", "INITKEY=12"]))
    pairs(0x15, ("numbers", [
        "IOSTASETTOE=0x1A", "FUNCTION_IO=1A", "CHAR_TIMEOUT_MIXTURE=70000", "ID_OFFSET1=-5",
        "C1_PORT=0x10", "C1_BAUD=-1", "C1_IT=99999999999999999999"]))
    pairs(0x00, ("long-texts", [
        "NAME=" + "N" * 300, "C1_CLI_IP1=" + "h" * 100 + ".com",
        "IPV6_IP=" + ":" * 40, "IPF1=" + "1." * 50 + "-" + "2." * 50]))
    pairs(0x00, ("edge-rows", [
        "E1_5119_5120=" + "x" * 64, "E17_0_40=03" + "0102" * 4 + "A" * 24 + "0203" * 4 + "B" * 24,
        "CAN1_TIMER_LIST=02" + ("01" + "ABCD" + "T" * 26) * 2, "E16_5115_1=fe80::1",
        "E7_5119_1=AA:BB:CC:DD:EE:FF", "E11_5100_40=host.name"]))
    # Version V1.10 (index 4): the CAN timer lists; a count above the 32 entries that fit.
    pairs(0x04, ("can", [
        "CAN1_TIMER_TX=40" + ("1A" + "BEEF" + "t" * 26) * 33, "CAN2_TIMER_TX=05" + "xy",
        "CAN2_INDX9_PORT1=1", "CAN1_INDX32_PORT2=0", "CAN1_TCPWORK_MD=300", "CAN1_BAUD=fast",
        "CAN1_WORK_PORT=abc", "CAN2_MASK1=" + "m" * 40, "CAN2_DES_START_IP1=" + "s" * 80,
        "WIFI_NAME=" + "w" * 60, "CAN1_DES_IP1=host.example", "CAN1_DES_IP2=10.0.0.1-10.0.0.9",
        "CAN1_DES_IP3=10.0.0.3", "MARK=255.255.0.0"]))
    # Version V2.12 (index 6): the Wi-Fi gateway's layout E.
    pairs(0x06, ("can-wifi", [
        "HIDE_SSID=1", "WIFI_FREQ=2", "CAN2_COMM_PRIORITY=7", "CAN2_ENDID6=-1",
        "CAN1_FILTER_COUNT=9", "WIRELESS_ALIVE_TEST_ENABLE=1"]))
    write(t, "empty", bytes([0x00]))
    write(t, "no-equals", bytes([0x00]) + b"NAME\n=value\n\n")


# ---- legacy datagrams -----------------------------------------------------------------------

def item(tag, data):
    return bytes([0xA1, tag, len(data)]) + bytes(data) + bytes([0xFF])


def control_frame(code, data):
    frame = bytes([0xAA, code, len(data)]) + bytes(data)
    check = 0
    for byte in frame:
        check ^= byte
    return frame + bytes([check, 0x0D])


def legacy_seeds():
    t = "legacy_answer_fuzzer"
    form_a = HEADER + TARGET_MAC + bytes([0xA1, 0, 0, 0, 5, 0x11, 7]) + bytes(4) + b"\x12\x34" + bytes(2)
    form_b = HEADER + TARGET_MAC + bytes([0x00]) + bytes(5) + bytes([48, 0x22, 120]) + bytes(5) + b"\x56\x78" + bytes(2)
    write(t, "search-form-a", bytes([0x00]) + form_a)
    write(t, "search-form-b", bytes([0x00]) + form_b)
    write(t, "search-26-bytes", bytes([0x00]) + form_a + b"\x00")
    serial = (item(1, [1]) + item(8, [2]) + item(19, [0]) + item(9, struct.pack(">H", 4001)) +
              item(2, b"legacy-1\x00\x00") + item(3, b"pw\x00") + item(5, ip("192.168.0.7")) +
              item(6, ip("255.255.255.0")) + item(4, TARGET_MAC) +
              item(29, struct.pack(">HH", 258, 772)) + item(22, [1, 0]) +
              item(34, struct.pack(">H", 80)) + item(12, [1]) + item(13, [5]) + item(14, [6]) +
              item(15, [3]) + item(23, ip("10.0.0.1")) + item(32, [7]) + item(53, b"user") +
              item(57, ip("8.8.4.4")))
    write(t, "serial-read", bytes([0x01]) + serial)
    reverse = (item(57, ip("8.8.4.4")) + item(15, [3]) + item(12, [3]) + item(2, b"rev") +
               item(1, [1]))
    write(t, "serial-reverse-order", bytes([0x05]) + reverse)
    can = (item(1, [17]) + item(2, b"can") + item(4, TARGET_MAC) +
           item(15, struct.pack(">I", 500000)) + item(17, ip("10.0.0.3")) +
           item(18, struct.pack(">H", 4002)) + item(32, struct.pack(">H", 4003)))
    write(t, "can-read", bytes([0x15]) + can)
    write(t, "can-version-item", bytes([0x15]) + item(1, [17]) + item(32, [9]))
    write(t, "q3r-read", bytes([0x11]) + item(1, [7]) + item(34, [1]) + item(30, struct.pack(">H", 20)))
    write(t, "unknown-tag", bytes([0x01]) + item(1, [1]) + item(200, [1, 2, 3]) + item(2, b"x"))
    write(t, "cut-item", bytes([0x01]) + item(1, [1]) + bytes([0xA1, 0x02, 0x40]) + b"short")
    write(t, "read-by-mac", bytes([0x22]) + item(1, [5]) + item(2, b"by mac"))
    write(t, "during-write", bytes([0x03]) + serial)
    write(t, "tcp-getadc", bytes([0x00]) + b"\x01\x02junk" + control_frame(5, [1, 2, 3, 4]))
    write(t, "tcp-getiostat", bytes([0x40]) + control_frame(1, [1, 0]))
    write(t, "tcp-setiodir", bytes([0x80]) + control_frame(2, [3]))
    write(t, "tcp-resetdev", bytes([0xC0]) + control_frame(4, []))
    write(t, "tcp-wrong-xor", bytes([0x00]) + control_frame(5, [1, 2, 3, 4])[:-2] + b"\x00\x0D")
    write(t, "tcp-getadc-short", bytes([0x00]) + control_frame(5, [1, 2]))


# ---- AT replies -----------------------------------------------------------------------------

def at_seeds():
    t = "at_reply_fuzzer"
    write(t, "read-value", b"\x00" + b'AT+NAME?\r\n"device"\r\nOK\r\n')
    write(t, "read-no-quotes", b"\x00" + b"\r\nOK\r\n")
    write(t, "read-one-quote", b"\x00" + b'"\r\nOK\r\n')
    write(t, "port-byte-hex", b"\x01" + b'\r\n"0x1F"\r\nOK\r\n')
    write(t, "port-byte-invalid", b"\x01" + b'\r\n"invalid"\r\nOK\r\n')
    write(t, "port-byte-short", b"\x01" + b'\r\n"x"\r\nOK\r\n')
    write(t, "write-ok", b"\x02" + b"\r\nOK\r\n")
    for i, (answer, name) in enumerate([(b"0_Command Invalid", "invalid"), (b"1_No Lgin", "no-login"),
                                        (b"2_Password Error", "password"),
                                        (b"3_Parameter Format Error", "format"),
                                        (b"4_Parameter Number Error", "number")]):
        write(t, "error-" + name, bytes([i % 3]) + b"\r\nERROR:" + answer + b"\r\n")
    write(t, "probe-ok", b"\x03" + b"OK\r\n")
    write(t, "probe-error", b"\x03" + b"ERROR\r\n")
    write(t, "long-quoted", b"\x00" + b'\r\n"' + b"v" * 250 + b'"\r\nOK\r\n')
    write(t, "quoted-198", b"\x01" + b'"' + b"f" * 192 + b'"\r\nOK\r\n')


# ---- update replies -------------------------------------------------------------------------

def update_seeds():
    t = "update_reply_fuzzer"
    write(t, "ready", b"\x00" + bytes([0x55, 1, 0, 0, 0, 0]))
    write(t, "ready-from-stranger", b"\x04" + bytes([0x55, 1, 0, 0, 0, 0]))
    write(t, "not-ready", b"\x00" + bytes([0x55, 1, 0, 0, 0, 1]))
    write(t, "accepted", b"\x01" + bytes([0x55, 1, 0, 0, 0x10, 0]))
    write(t, "refused", b"\x01" + bytes([0x55, 3, 0, 0, 0, 0]))
    write(t, "resend-513", b"\x02" + bytes([0x55, 2]) + struct.pack(">I", 513))
    write(t, "resend-first-form", b"\x01" + bytes([0x55, 2]) + struct.pack(">I", 513))
    write(t, "resend-zero", b"\x02" + bytes([0x55, 2, 0, 0, 0, 0]))
    write(t, "short", b"\x02" + bytes([0x55, 1, 0, 0, 0]))
    write(t, "no-tag", b"\x01" + bytes([0x54, 1, 0, 0, 0, 0]))
    write(t, "long", b"\x02" + bytes([0x55, 2, 0, 0, 2, 1]) + bytes(1100))


# ---- config.ini -----------------------------------------------------------------------------

def devtype_seeds():
    t = "devtype_fuzzer"
    write(t, "entries", b"[DEVTYPE]\nCount=3\n0=ABC|48|1|0|2|0|1|0|0|0\n2=X|50\n")
    write(t, "duplicates", b"[devtype]\r\ncount = 2\r\n0=A|50|1\r\n1=B|50|0|0|0|0|0|0|0|1\r\n")
    write(t, "key-300", b"[DEVTYPE]\nCount=1\n0=big|300|1|1|65538|70000|1|4294967295|-1|1|extra\n")
    write(t, "comments-quotes", b"; host's table\n[Other]\nCount=9\n[DEVTYPE]\nCount=\"2\"\n"
          b"0='q|33|1'\n1 = spaced | 34 | 1\n[DEVTYPE]\n1=ignored|35\n")
    write(t, "huge-count", b"[DEVTYPE]\nCount=2147483647\n00=zero|1\n5=five|5|1\n99999999999=x|6\n")
    write(t, "negative-count", b"[DEVTYPE]\nCount=-5\n0=A|48|1\n")
    write(t, "long-line", b"[DEVTYPE]\nCount=1\n0=" + b"N" * 95 + b"|48|1|0|0|0|0|0|0|1\n")
    write(t, "unterminated", b"[DEVTYPE\nCount=1\n0=A|48\n[")


if __name__ == "__main__":
    multiport_seeds()
    block_seeds()
    encode_seeds()
    legacy_seeds()
    at_seeds()
    update_seeds()
    devtype_seeds()
