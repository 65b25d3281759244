"""The example fleet scripts, run as a user runs them, against krsim; their backups compared
with the command line's and written back by `krconfig restore`."""

import json
import os
import sys

import pytest

from conftest import SOURCE, cli, cli_read, device_of, fleet, krconfig, run
from test_devices import PASSWORDS

EXAMPLES = os.path.join(SOURCE, "python", "examples")


def example(name, *args, env=None):
    return run([sys.executable, os.path.join(EXAMPLES, name)] + list(args), env=env)


def file_of(folder, device):
    return os.path.join(folder, device["mac"].replace(":", "") + ".json")


def test_backup_fleet(sim, tmp_path):
    folder = str(tmp_path / "backups")
    r = example("backup_fleet.py", folder)
    assert r.returncode == 0, r.stdout + r.stderr
    assert sorted(os.listdir(folder)) == sorted(os.path.basename(file_of(folder, d))
                                                for d in fleet())
    for d in fleet():
        with open(file_of(folder, d)) as f:
            text = f.read()
        backup = json.loads(text)
        assert (backup["format"], backup["formatVersion"]) == (krconfig.FORMAT_NAME, 1)
        assert backup["device"]["mac"] == d["mac"] and backup["device"]["type"] == d["type"]
        assert backup["device"]["ip"] == d["ip"]
        assert backup["values"]["NAME"] == d["name"] or d["name"] == "gate-old"
        assert "PASS" in backup["leftOut"] and "PASS" not in backup["values"]
        for secret in PASSWORDS + ["wpa-secret"]:
            assert secret not in text, (d["name"], secret)
    assert "wifi_0_sta_key" in json.load(open(file_of(folder, device_of("cell"))))["leftOut"]
    assert r.stdout.strip().endswith("6 devices found, 0 failed")

    # The same backups again: the files are left as they are.
    r = example("backup_fleet.py", folder)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.count(" unchanged in ") == 6


def cli_writes_the_one_format(tmp_path):
    path = str(tmp_path / "probe.json")
    device = device_of("boiler")
    r = cli("backup", device["ip"], "--type", "5", "-o", path)
    assert r.returncode == 0, r.stderr
    with open(path) as f:
        return "formatVersion" in json.load(f)


def test_backups_are_the_command_lines(sim, tmp_path):
    if not cli_writes_the_one_format(tmp_path):
        pytest.skip("this build's krconfig still writes and reads the older backup shape")
    # Written by both for the device whose section values hold secrets.
    cell = device_of("cell")
    folder = str(tmp_path / "backups")
    r = example("backup_fleet.py", folder, "--type", "99")
    assert r.returncode == 0, r.stdout + r.stderr
    path = str(tmp_path / "cli.json")
    r = cli("backup", cell["mac"], "-o", path)
    assert r.returncode == 0, r.stderr
    with open(path) as a, open(file_of(folder, cell)) as b:
        theirs, ours = json.load(a), json.load(b)
    del theirs["time"], ours["time"]
    assert ours == theirs


# The command line restores what the example wrote: a changed name comes back.
def test_the_command_line_restores_the_examples_backup(sim, tmp_path):
    if not cli_writes_the_one_format(tmp_path):
        pytest.skip("this build's krconfig still writes and reads the older backup shape")
    folder = str(tmp_path / "backups")
    line = device_of("line-1")
    r = example("backup_fleet.py", folder, "--type", "48")
    assert r.returncode == 0, r.stdout + r.stderr
    original = cli_read(line)["NAME"]
    r = cli("set", line["mac"], "NAME=moved-away", env={"KRCONFIG_PASSWORD": line["password"]})
    assert r.returncode == 0, r.stdout + r.stderr
    r = cli("restore", line["mac"], file_of(folder, line), "--yes",
            env={"KRCONFIG_PASSWORD": line["password"]})
    assert r.returncode == 0, r.stdout + r.stderr
    assert cli_read(line)["NAME"] == original


def test_set_key_on_every_device_of_a_type(sim, tmp_path):
    line1, line2 = device_of("line-1"), device_of("line-2")
    before = {d["name"]: cli_read(d) for d in (line1, line2)}
    baud = "57600" if before["line-1"]["C1_BAUD"] != "57600" else "38400"
    password_file = tmp_path / "pw"
    password_file.write_text(line1["password"] + "\n")

    # One password for the type: the device that has another refuses, the other takes it.
    r = example("set_key.py", "48", "C1_BAUD=" + baud, "--password-file", str(password_file))
    assert r.returncode == 1, r.stdout + r.stderr
    outputs = [r.stdout, r.stderr]
    lines = r.stdout.splitlines()
    assert "%s (%s): changed C1_BAUD from '%s' to '%s'" % (
        line1["mac"], line1["ip"], before["line-1"]["C1_BAUD"], baud) in lines
    assert any(line.startswith("%s (%s): failed: " % (line2["mac"], line2["ip"]))
               and line.endswith("102 password mismatch") for line in lines)
    assert lines[-1] == "2 devices of type 48, 1 failed"
    assert cli_read(line1)["C1_BAUD"] == baud
    assert cli_read(line2)["C1_BAUD"] == before["line-2"]["C1_BAUD"]

    # Again: nothing to write on the first; a key the devices lack, refused on each.
    env = {"KRCONFIG_PASSWORD": line1["password"]}
    r = example("set_key.py", "48", "C1_BAUD=" + baud, env=env)
    assert "%s (%s): unchanged, C1_BAUD holds the value already" % (line1["mac"], line1["ip"]) \
        in r.stdout.splitlines()
    r = example("set_key.py", "48", "NO_SUCH_KEY=1", env=env)
    assert r.returncode == 1
    assert r.stdout.count("115 unknown key") == 2
    for output in outputs + [r.stdout, r.stderr]:
        for password in PASSWORDS:
            assert password not in output
