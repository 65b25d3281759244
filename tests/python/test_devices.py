"""The package against krsim: search, naming a device, read, check, write, commands, cards and
flows from several threads. What reached each device is taken from krsim's log; the reads are
compared with the command line's of the same build."""

import json
import threading

import pytest

from conftest import device_of, fleet, krconfig

PASSWORDS = [d["password"] for d in fleet()]


def assert_no_secret(*texts):
    for text in texts:
        for password in PASSWORDS:
            assert password not in text


def test_search_lists_every_device_with_its_family(kr, cli_snapshot):
    families = cli_snapshot["families"]
    found = {d.mac: d for d in kr.search(wait=1.0)}
    assert sorted(found) == sorted(d["mac"] for d in fleet())
    for d in fleet():
        dev = found[d["mac"]]
        assert (dev.ip, dev.type, dev.version) == (d["ip"], d["type"], "V1.%02d" % d["version"])
        assert dev.family == families[d["mac"]]
        assert dev.clashes == ()


@pytest.mark.parametrize("target, kwargs, expected", [
    ("02:4b:52:00:00:03", {}, ("127.0.0.4", "02:4B:52:00:00:03", 48, "V1.05")),
    ("127.0.0.3", {}, ("127.0.0.3", "02:4B:52:00:00:02", 50, "V1.01")),
    # A type addressed by MAC, named by its address: the MAC comes from its answer.
    ("127.0.0.6", {"type": 99}, ("127.0.0.6", "02:4B:52:00:00:05", 99, "V1.01")),
    ("127.0.0.5", {"type": 5}, ("127.0.0.5", "02:4B:52:00:00:04", 5, "V1.05")),
    # Another type than the device reports: refused, or taken as given.
    ("02:4B:52:00:00:03", {"type": 50}, krconfig.KrError),
    ("02:4B:52:00:00:03", {"type": 50, "force_type": True}, ("", "02:4B:52:00:00:03", 50, "")),
    ("02:4B:52:00:00:7F", {}, krconfig.NotFound),
    ("02:4B:52:00:00:0", {}, ValueError),
    ("127.0.0.4", {"type": 256}, ValueError),
    ("127.0.0.4", {"ip": "127.0.0.5"}, ValueError),
])
def test_naming_a_device(kr, target, kwargs, expected):
    if isinstance(expected, type):
        with pytest.raises(expected):
            kr.device(target, **kwargs)
    else:
        dev = kr.device(target, **kwargs)
        assert (dev.ip, dev.mac, dev.type, dev.version) == expected
        assert dev.family == kr.family(dev.type)


# One after the other in one process, as a fleet script reads them: two devices of one type on
# different firmware among them. Each read gives that device's values, as the command line of
# a fresh process reads them.
@pytest.mark.parametrize("name", ["gate-new", "gate-old", "boiler", "cell", "gate-new"])
def test_read_gives_the_device_its_own_values(kr, cli_snapshot, name):
    device = device_of(name)
    values = kr.device(device["mac"], type=device["type"]).read()
    assert list(values.items()) == list(cli_snapshot["values"][name].items())
    assert values["NAME"] == device["name"]


def test_check_refuses_before_anything_is_sent(kr, sim):
    gate, boiler = kr.device(device_of("gate-new")["mac"]), kr.device("127.0.0.5")
    gate.read()
    mark = sim.mark()
    # The key is the serial server's, not the legacy device's: checked on the legacy device's
    # own read, not on the read the library made last.
    with pytest.raises(krconfig.InvalidValue) as e:
        boiler.check({"C1_LINK_NUM": "1", "NAME": "ok"})
    assert [(p.key, p.code) for p in e.value.problems] == [("C1_LINK_NUM", krconfig.UNKNOWN_KEY)]
    assert (e.value.code, e.value.name) == (krconfig.UNKNOWN_KEY, "unknown key")

    # Every value the device would not store as given, with the library's reason; a secret's
    # value in no text of the error.
    secret = "New-Secret-7"
    refused = [("PASS", secret + "\0", krconfig.INVALID_VALUE),
               ("NO_SUCH_KEY", secret, krconfig.UNKNOWN_KEY),
               ("C1_PORT", "70000", krconfig.OUT_OF_RANGE),
               ("C1_BAUD", "fast", krconfig.INVALID_NUMBER),
               ("IP", "999.1.1.1", krconfig.INVALID_ADDRESS),
               ("NAME", "n" * 200, krconfig.TOO_LONG)]
    with pytest.raises(krconfig.InvalidValue) as e:
        gate.write(dict([(k, v) for k, v, _ in refused] + [("C1_DATAB", "8")]),
                   password=device_of("gate-new")["password"])
    assert [(p.key, p.code) for p in e.value.problems] == [(k, c) for k, _, c in refused]
    assert e.value.problems[2].name == "number out of range"
    assert e.value.problems[0].value == krconfig.SECRET_MASK
    for text in (str(e.value), repr(e.value), repr(e.value.problems[0])):
        assert secret not in text.replace("NO_SUCH_KEY='New-Secret-7'", "")
    assert_no_secret(str(e.value), repr(e.value))
    assert sim.exchanges(kr, mark, "gate-new", "write") == []
    assert gate.read()["NAME"] == "gate-new"


def test_write_reads_back_and_sends_only_what_differs(kr, sim):
    device = device_of("gate-old")
    dev = kr.device(device["mac"])
    before = dev.read()
    new_port = "5001" if before["C1_PORT"] != "5001" else "5002"

    mark = sim.mark()
    # The port with a leading zero: stored, and read back, in its canonical form.
    result = dev.write({"NAME": "gate-renamed", "C1_PORT": "0" + new_port,
                        "C1_BAUD": int(before["C1_BAUD"])}, password=device["password"])
    assert result.changed
    assert list(result.changes) == ["NAME", "C1_PORT"]
    name = result.changes["NAME"]
    assert (name.old, name.new, name.secret) == (before["NAME"], "gate-renamed", False)
    assert (name.shown_old, name.shown_new) == (name.old, name.new)
    assert result.unchanged == ["C1_BAUD"]
    assert (result.values["NAME"], result.values["C1_PORT"]) == ("gate-renamed", new_port)
    assert sim.exchanges(kr, mark, "gate-old", "write")
    held = dev.read()
    assert (held["NAME"], held["C1_PORT"]) == ("gate-renamed", new_port)
    # Nothing else moved: the other device of the type, on other firmware, kept its values.
    assert kr.device(device_of("gate-new")["mac"]).read()["NAME"] == "gate-new"

    # The values it holds: nothing written, no restart.
    mark = sim.mark()
    again = dev.write({"NAME": "gate-renamed", "C1_PORT": int(new_port)},
                      password=device["password"])
    assert not again.changed and again.unchanged == ["NAME", "C1_PORT"]
    assert sim.exchanges(kr, mark, "gate-old", "write") == []
    assert sim.exchanges(kr, mark, "gate-old", "restart") == []

    # A wrong password: refused, nothing changed, the password in no text of the error.
    wrong = "Not-The-Password-8"
    with pytest.raises(krconfig.WrongPassword) as e:
        dev.write({"NAME": "gate-wrong"}, password=wrong)
    assert (e.value.code, e.value.name) == (krconfig.WRONG_PASSWORD, "password mismatch")
    assert isinstance(e.value, krconfig.KrError)
    for text in (str(e.value), repr(e.value), repr(e.value.args)):
        assert wrong not in text
    assert dev.read()["NAME"] == "gate-renamed"

    dev.write({"NAME": device["name"]}, password=device["password"])


def test_plan_and_masking_keep_secrets_out_of_every_text(kr):
    dev = kr.device(device_of("cell")["mac"])
    secret = "New-Secret-7"
    values = dev.read()
    wifi = json.loads(values["W_WIFI"])
    wifi["wifi"][0]["sta"]["key"] = secret
    changes = dev.plan({"PASS": secret, "NAME": "cell", "W_WIFI": json.dumps(wifi)})
    assert list(changes) == ["PASS", "W_WIFI"]
    assert changes["PASS"].new == secret and secret in changes["W_WIFI"].new
    for change in changes.values():
        assert change.secret and change.shown_old == change.shown_new == krconfig.SECRET_MASK
    assert secret not in repr(changes)
    assert_no_secret(repr(changes))

    assert values["wifi_0_sta_key"] == "wpa-secret"
    assert [k for k in values if kr.is_secret(k)] == ["PASS", "W_WIFI", "wifi_0_sta_key"]
    shown = kr.masked(values)
    assert all(shown[k] == krconfig.SECRET_MASK for k in values if kr.is_secret(k))
    assert "wpa-secret" not in json.dumps(shown)
    assert shown["NAME"] == values["NAME"] and shown["W_SYS"] == values["W_SYS"]
    # Inside any JSON section value, members of secret names are masked, however deep.
    section = '{"users":[{"name":"admin","psw":"%s","keys":{"x":1}}],"timeout":300}' % secret
    assert json.loads(kr.shown("W_USER", section)) == {
        "users": [{"name": "admin", "psw": krconfig.SECRET_MASK, "keys": krconfig.SECRET_MASK}],
        "timeout": 300}


def test_commands(kr, sim):
    device = device_of("line-2")
    dev = kr.device(device["mac"], type=device["type"])
    mark = sim.mark()
    assert dev.command("resetdev") is None
    assert len(sim.exchanges(kr, mark, "line-2", "restart")) == 1
    with pytest.raises(krconfig.KrError) as e:
        dev.command("NO_SUCH_COMMAND")
    assert e.value.code == krconfig.FAILED
    with pytest.raises(ValueError):
        dev.command("RESETDEV", tcp=True)


def test_cards(kr):
    assert kr.cards() == ["127.0.0.1"]
    kr.use_card("127.0.0.1")
    try:
        assert kr.card == "127.0.0.1"
        assert len(kr.search(wait=1.0)) == len(fleet())
        with pytest.raises(ValueError):
            kr.use_card("10.9.9.9")
        assert kr.card == "127.0.0.1"
    finally:
        kr.use_card(None)
    assert kr.card == ""


# The library runs one flow at a time: reads from several threads each get their own device's
# values, none of another thread's read.
def test_flows_from_several_threads(kr):
    names = ["gate-new", "line-1", "boiler", "line-2"]
    devices = {n: kr.device(device_of(n)["mac"], type=device_of(n)["type"]) for n in names}
    got, errors = [], []

    def reader(name):
        try:
            for _ in range(2):
                got.append((name, devices[name].read()["NAME"]))
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=reader, args=(n,)) for n in names]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors
    assert sorted(got) == sorted((n, n) for n in names for _ in range(2))
