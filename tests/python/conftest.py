"""The Python package against krsim, inside the test's private network namespace
(tests/netns-run): the simulator as a process with its log of exchanges, the package loaded
from the source tree, the command line of the same build beside it.

Environment: KRCONFIG_BUILD (the build directory; default build/ of the checkout),
KRCONFIG_LIBRARY (the library the package loads; default the build's), KRCONFIG_CLI (the
command line; default the build's).
"""

import json
import os
import subprocess
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.environ.get("KRCONFIG_BUILD", os.path.join(SOURCE, "build"))
FLEET = os.path.join(HERE, "fleet.json")
INI = os.path.join(HERE, "fleet.ini")
CLI = os.environ.get("KRCONFIG_CLI", os.path.join(BUILD, "tools", "krconfig"))
KRSIM = os.path.join(BUILD, "sim", "krsim")

os.environ.setdefault("KRCONFIG_LIBRARY", os.path.join(BUILD, "libkrconfig.so.0"))
os.environ["KRCONFIG_INI"] = INI
os.environ.pop("KRCONFIG_PASSWORD", None)
sys.path.insert(0, os.path.join(SOURCE, "python"))

import krconfig  # noqa: E402


def fleet():
    with open(FLEET) as f:
        return json.load(f)["devices"]


def device_of(name):
    return next(d for d in fleet() if d["name"] == name)


class Simulator:
    """krsim serving fleet.json; its log tells what reached each device."""

    def __init__(self):
        self.lines = []
        self._changed = threading.Condition()
        self.proc = subprocess.Popen([KRSIM, "--fleet", FLEET], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self._pump = threading.Thread(target=self._read, daemon=True)
        self._pump.start()
        if not self._wait_for(0, lambda line: line.startswith("ready"), 10.0):
            self.stop()
            raise RuntimeError("krsim did not report ready: %r" % self.lines)

    def _read(self):
        for line in self.proc.stdout:
            with self._changed:
                self.lines.append(line)
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _wait_for(self, since, condition, timeout):
        with self._changed:
            return self._changed.wait_for(
                lambda: any(condition(line) for line in self.lines[since:])
                or self.proc.poll() is not None, timeout) and self.proc.poll() is None

    def mark(self):
        """A place in the log: what comes after it reached the devices after this call."""
        with self._changed:
            return len(self.lines)

    def exchanges(self, kr, since, name, what):
        """The log lines since the mark of device `name` whose exchange contains `what`.

        First a search to one device, whose line in the log comes after everything the devices
        received before it."""
        barrier = self.mark()
        kr.search(wait=0.0, ip=device_of("gate-new")["ip"])

        def is_barrier(line):
            return " gate-new " in line and " search " in line

        assert self._wait_for(barrier, is_barrier, 10.0), "krsim logged no search"
        with self._changed:
            end = next(i for i in range(barrier, len(self.lines)) if is_barrier(self.lines[i]))
            return [line for line in self.lines[since:end]
                    if (" %s " % name) in line and what in line]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture(scope="session")
def sim():
    s = Simulator()
    yield s
    s.stop()


def cli_read(device):
    """The device's values as the command line of a fresh process reads them."""
    target = device["ip"] if device["kind"] == "legacy" else device["mac"]
    r = cli("--json", "--show-secrets", "read", target, "--type", str(device["type"]))
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)["values"]


# The library sets SO_REUSEPORT on its search socket and keeps it while the process lives: the
# kernel then spreads the devices' answers to another program's search over both processes. So
# the programs that search (the command line, the examples) run while this process has not
# searched yet: the tests without the in-process library first, and what the ones with it
# compare with is taken before its first search.
def pytest_collection_modifyitems(items):
    items.sort(key=lambda item: "kr" in item.fixturenames)


@pytest.fixture(scope="session")
def cli_snapshot(sim):
    """What the command line lists and reads, before this process searches: the families by
    MAC, and each device's values by name."""
    r = cli("--json", "search")
    assert r.returncode == 0, r.stderr
    return {"families": {d["mac"]: d["family"] for d in json.loads(r.stdout)},
            "values": {d["name"]: cli_read(d) for d in fleet()}}


@pytest.fixture(scope="session")
def kr(sim, cli_snapshot):
    with krconfig.Library(ini=INI) as library:
        yield library


def run(args, env=None, input=None, timeout=120):
    """Runs a program of the test (the command line, an example) to its end."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.path.join(SOURCE, "python")
    full_env.update(env or {})
    return subprocess.run(args, env=full_env, input=input, capture_output=True, text=True,
                          timeout=timeout)


def cli(*args, env=None):
    return run([CLI] + list(args), env=env)
