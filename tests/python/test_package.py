"""What the package takes from the header and the build: result codes and names, versions, and
the forms of a device's name."""

import os
import re

import pytest

from conftest import SOURCE, krconfig
from krconfig import _results


def header():
    with open(os.path.join(SOURCE, "include", "krconfig.h")) as f:
        return f.read()


def test_every_result_of_the_header_with_its_name():
    text = header()
    codes = {name: int(value) for name, value in
             re.findall(r"^#define KR_(\w+) (\d+)\s+/\*", text, re.M)
             if not name.endswith(("_SIZE", "_MAX"))
             and not name.startswith(("VERSION_", "UPDATE_FORM_", "PASSWORD_", "METHOD_",
                                     "CHANNEL_"))}
    names = dict(re.findall(r"case KR_(\w+):\s*return \"([^\"]*)\";", text))
    assert codes, "no result codes found in the header"
    assert set(names) == set(codes)
    for name, code in codes.items():
        assert getattr(_results, name) == code, name
        assert getattr(krconfig, name) == code, name
        assert krconfig.result_name(code) == names[name], name
    assert set(_results.NAMES) == set(codes.values())
    assert krconfig.result_name(9999) == "unknown"


def test_versions_agree_with_the_build(kr):
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        project = re.search(r"project\(krconfig VERSION (\d+\.\d+\.\d+)", f.read()).group(1)
    with open(os.path.join(SOURCE, "python", "pyproject.toml")) as f:
        packaged = re.search(r'^version = "([^"]+)"', f.read(), re.M).group(1)
    assert krconfig.__version__ == packaged == project == kr.version


@pytest.mark.parametrize("text, mac", [
    ("02:4b:52:00:00:03", "02:4B:52:00:00:03"),
    ("02-4B-52-00-00-03", "02:4B:52:00:00:03"),
    ("024b52000003", "02:4B:52:00:00:03"),
    ("02:4B:52:00:00:0", None),        # a group of one digit: another device's MAC
    ("02:4B:52:00:00", None),
    ("02:4B-52:00:00:03", None),
    ("02:4B:52:00:00:0G", None),
    ("", None),
])
def test_mac_forms(text, mac):
    if mac is None:
        with pytest.raises(ValueError):
            krconfig.normalize_mac(text)
    else:
        assert krconfig.normalize_mac(text) == mac


@pytest.mark.parametrize("text, ip", [
    ("127.0.0.4", "127.0.0.4"),
    ("127.000.0.04", "127.0.0.4"),
    ("256.1.1.1", None),
    ("1.2.3", None),
    ("1.2.3.4.5", None),
    ("1.2.3.-4", None),
    (" 1.2.3.4", None),
])
def test_address_forms(text, ip):
    if ip is None:
        with pytest.raises(ValueError):
            krconfig.normalize_ip(text)
    else:
        assert krconfig.normalize_ip(text) == ip
