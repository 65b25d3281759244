#!/usr/bin/python3
"""The collection across three sites: three private network namespaces, each with its own
simulated fleet (the same addresses and MACs in every site, other names and passwords), driven
by one ansible-playbook run with three forks. Each site's modules run inside its namespace
through a per-site interpreter wrapper, as a site's own host would run them.

Checked: the first run changes what differs on every site (and the devices hold it); the second
run changes nothing; a --check --diff run writes nothing and shows the differences with secrets
masked; a wrong password fails that site only while the others complete; the backups are in
the command line's format and a second backup run leaves them unchanged.

Run as root inside a private network namespace (tests/netns-run); the sites' namespaces are
made inside it, so nothing reaches any network but loopback.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SITES = ("north", "harbour", "quarry")
# The same two devices at every site: addresses and MACs overlap across the sites.
DEVICES = (
    {"kind": "multiport", "type": 48, "ip": "127.0.0.4", "mac": "02:4B:52:00:00:03",
     "version": 5, "update": {"versionAfter": "V1.07"}},
    {"kind": "multiport", "type": 50, "ip": "127.0.0.5", "mac": "02:4B:52:00:00:04",
     "version": 3},
)
READY_S = 10


class Site:
    """One site: its namespace (held by its simulator) and the simulator's log."""

    def __init__(self, name, index, work, build, source):
        self.name = name
        self.password = "pw-%s" % name
        self.fleet = os.path.join(work, "fleet-%s.json" % name)
        devices = []
        for n, device in enumerate(DEVICES):
            devices.append(dict(device, name="%s-%d" % (name, n), password=self.password))
        with open(self.fleet, "w") as f:
            json.dump({"devices": devices}, f)
        script = ("ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1 "
                  "&& exec \"$0\" --fleet \"$1\"")
        # unshare without --fork: the simulator is the namespace's first process, so its pid
        # names the namespace for the wrapper.
        self.proc = subprocess.Popen(["unshare", "--net", "sh", "-c", script,
                                      os.path.join(build, "sim", "krsim"), self.fleet],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if not self.ready.wait(READY_S):
            raise SystemExit("site %s: the simulator did not report ready" % name)
        self.netns = "/proc/%d/ns/net" % self.proc.pid
        self.wrapper = os.path.join(work, "python-%s" % name)
        env = {"KRCONFIG_LIBRARY": os.path.join(build, "libkrconfig.so.0"),
               "KRCONFIG_INI": os.path.join(source, "fleets", "demo.ini"),
               "PYTHONPATH": os.path.join(source, "python")}
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\n# The interpreter of site %s: inside its network namespace.\n"
                    "exec nsenter --net=%s env %s /usr/bin/python3 \"$@\"\n"
                    % (name, self.netns, " ".join("%s=%s" % kv for kv in env.items())))
        os.chmod(self.wrapper, 0o755)
        self.krconfig = ["nsenter", "--net=" + self.netns, os.path.join(build, "tools", "krconfig"),
                         "--ini", env["KRCONFIG_INI"]]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)
            if line.startswith("ready"):
                self.ready.set()

    def updates(self):
        """The images the site's devices assembled: (MAC, bytes, SHA-256)."""
        return [tuple(line.split()[1:6:2]) for line in self.lines if line.startswith("update ")]

    def writes(self):
        return sum(1 for line in self.lines if " write block " in line)

    def get(self, mac, type_, *keys):
        out = subprocess.run(self.krconfig + ["--json", "get", mac, "--type", str(type_)]
                             + list(keys), capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise AssertionError("site %s: krconfig get failed: %s" % (self.name, out.stderr))
        return json.loads(out.stdout)["values"]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


PLAYBOOK = """
- hosts: sites
  gather_facts: false
  tasks:
    - name: Find the site's devices
      krconfig.devices.search:
        wait: 1
      register: found

    - name: The site has its two devices
      ansible.builtin.assert:
        that: found.devices | length == 2

    - name: Configure the devices
      krconfig.devices.config:
        target: "{{ item.mac }}"
        type: "{{ item.type }}"
        values: "{{ item['values'] }}"
        password: "{{ device_password }}"
      loop: "{{ site_devices }}"
      loop_control:
        label: "{{ item.mac }}"

    - name: Back up the devices
      krconfig.devices.backup:
        target: "{{ item.mac }}"
        type: "{{ item.type }}"
        path: "{{ backup_dir }}/{{ inventory_hostname }}-{{ item.mac | replace(':', '') }}.json"
      loop: "{{ site_devices }}"
"""


FIRMWARE_PLAYBOOK = """
- hosts: sites
  gather_facts: false
  tasks:
    - name: Update the line's serial server
      krconfig.devices.firmware:
        target: "02:4B:52:00:00:03"
        image: "{{ image }}"
        version: V1.07
"""


def inventory(sites, work, label, name_of, passwords=None, extra=None):
    hosts = {}
    for site in sites:
        devices = []
        for n, device in enumerate(DEVICES):
            values = {"NAME": name_of(site, n), "C1_BAUD": 19200 if n == 0 else 38400}
            values.update((extra or {}).get(site.name, {}))
            devices.append({"mac": device["mac"], "type": device["type"], "values": values})
        hosts[site.name] = {
            "ansible_connection": "local",
            "ansible_python_interpreter": site.wrapper,
            "device_password": (passwords or {}).get(site.name, site.password),
            "backup_dir": os.path.join(work, "backups"),
            "site_devices": devices,
        }
    path = os.path.join(work, "inventory-%s.json" % label)
    with open(path, "w") as f:
        json.dump({"all": {"children": {"sites": {"hosts": hosts}}}}, f)
    return path


def play(work, inv, *args, playbook="play.yml"):
    """One ansible-playbook run: its JSON report, its exit status and its time."""
    env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"),
               ANSIBLE_STDOUT_CALLBACK="report",
               ANSIBLE_CALLBACK_PLUGINS=os.path.join(os.path.dirname(__file__), "callback_plugins"),
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
               ANSIBLE_REMOTE_TEMP=os.path.join(work, "tmp"), HOME=work)
    start = time.monotonic()
    out = subprocess.run(["ansible-playbook", "-i", inv, os.path.join(work, playbook)]
                         + list(args), capture_output=True, text=True, env=env, timeout=300)
    took = time.monotonic() - start
    try:
        report = json.loads(out.stdout)
    except ValueError:
        raise AssertionError("ansible-playbook printed no report:\n%s\n%s"
                             % (out.stdout[-4000:], out.stderr[-4000:]))
    return report, out.returncode, took


def task_results(report, task_name, host):
    for p in report["plays"]:
        for task in p["tasks"]:
            if task["task"]["name"] == task_name:
                result = task["hosts"][host]
                return result.get("results", [result])
    raise AssertionError("no task %r in the report" % task_name)


def check(condition, message):
    if not condition:
        raise AssertionError(message)
    print("ok:", message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    work = tempfile.mkdtemp(prefix="krconfig-ansible-")
    sites = []
    try:
        os.makedirs(os.path.join(work, "backups"))
        os.makedirs(os.path.join(work, "tmp"))
        collections = os.path.join(work, "collections")
        # The collection installed as a user installs it: built, then installed from the file.
        subprocess.run(["ansible-galaxy", "collection", "build", os.path.join(source, "ansible"),
                        "--output-path", work], check=True, capture_output=True, env=dict(
                            os.environ, HOME=work))
        subprocess.run(["ansible-galaxy", "collection", "install", "-p", collections,
                        os.path.join(work, "krconfig-devices-0.1.0.tar.gz")], check=True,
                       capture_output=True, env=dict(os.environ, HOME=work))
        with open(os.path.join(work, "ansible.cfg"), "w") as f:
            f.write("[defaults]\nforks = 3\ncollections_path = %s\nretry_files_enabled = False\n"
                    "interpreter_python = /usr/bin/python3\n" % collections)
        with open(os.path.join(work, "play.yml"), "w") as f:
            f.write(PLAYBOOK)
        with open(os.path.join(work, "firmware.yml"), "w") as f:
            f.write(FIRMWARE_PLAYBOOK)
        for index, name in enumerate(SITES):
            sites.append(Site(name, index, work, build, source))

        # The documentation blocks of every module parse.
        env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"), HOME=work)
        for module in ("search", "config", "backup", "command", "firmware"):
            doc = subprocess.run(["ansible-doc", "-j", "krconfig.devices." + module],
                                 capture_output=True, text=True, env=env, timeout=60)
            check(doc.returncode == 0 and "krconfig.devices." + module in doc.stdout,
                  "ansible-doc describes krconfig.devices.%s" % module)

        def first_names(site, n):
            return "%s-line-%d" % (site.name, n)

        # One site alone, for the figure of one site's time.
        inv = inventory(sites, work, "one", first_names)
        report, status, one_site = play(work, inv, "--limit", SITES[0])
        check(status == 0, "a run over one site succeeds")

        # The first run over all three sites changes what differs on each.
        report, status, three_sites = play(work, inv)
        check(status == 0, "the first run over three sites succeeds")
        stats = report["stats"]
        check(stats[SITES[0]]["changed"] == 0,
              "site %s, configured before, changes nothing" % SITES[0])
        for site in sites[1:]:
            check(stats[site.name]["changed"] >= 2, "site %s: its devices changed" % site.name)
        for site in sites:
            for n, device in enumerate(DEVICES):
                got = site.get(device["mac"], device["type"], "NAME", "C1_BAUD")
                check(got == {"NAME": first_names(site, n),
                              "C1_BAUD": "19200" if n == 0 else "38400"},
                      "site %s device %d holds what the play set" % (site.name, n))
        backup = os.path.join(work, "backups", "%s-024B52000003.json" % SITES[1])
        with open(backup) as f:
            document = json.load(f)
        check(document["format"] == "krconfig-backup" and document["values"]["NAME"]
              == first_names(sites[1], 0) and "PASS" not in document["values"],
              "the backup is in the command line's format, without the password")
        restored = subprocess.run(sites[1].krconfig + ["restore", DEVICES[0]["mac"], backup,
                                                        "--yes"],
                                  capture_output=True, text=True, timeout=60,
                                  env=dict(os.environ, KRCONFIG_PASSWORD=sites[1].password))
        check(restored.returncode == 0, "krconfig restore takes the collection's backup: %s"
              % restored.stderr.strip())

        # The second run finds nothing to do.
        writes = [site.writes() for site in sites]
        report, status, _ = play(work, inv)
        check(status == 0 and all(report["stats"][s]["changed"] == 0 for s in SITES),
              "the second run reports changed=0 on every site")
        check([site.writes() for site in sites] == writes, "the second run wrote nothing")

        # Check mode with diff: the differences shown, secrets masked, nothing written.
        def second_names(site, n):
            return "%s-cell-%d" % (site.name, n)

        # A new device password (short, as the devices' password field is) in the values.
        secret = {s: "h1d-%s" % s[:3] for s in SITES}
        extra = {s: {"PASS": secret[s]} for s in SITES}
        inv2 = inventory(sites, work, "check", second_names, extra=extra)
        report, status, _ = play(work, inv2, "--check", "--diff")
        check(status == 0, "the check run succeeds")
        check([site.writes() for site in sites] == writes, "the check run wrote nothing")
        for site in sites:
            results = task_results(report, "Configure the devices", site.name)
            check(all(r["changed"] for r in results), "site %s: check mode reports the change"
                  % site.name)
            diff = results[0]["diff"]
            check("NAME: %s" % first_names(site, 0) in diff["before"]
                  and "NAME: %s" % second_names(site, 0) in diff["after"]
                  and "PASS: ********" in diff["after"],
                  "site %s: the diff shows old and new names and masks the password"
                  % site.name)
        # What the modules returned holds no secret (the loop's items are the play's own text,
        # which Ansible echoes back; the play labels them by MAC so that they are not shown).
        returned = [{k: v for k, v in r.items() if k not in ("item", "_ansible_item_label")}
                    for site in sites for r in task_results(report, "Configure the devices",
                                                            site.name)]
        raw = json.dumps(returned)
        check(not any(secret[s] in raw for s in SITES), "no secret in what the modules "
              "returned")
        for site in sites:
            got = site.get(DEVICES[0]["mac"], DEVICES[0]["type"], "NAME")
            check(got["NAME"] == first_names(site, 0), "site %s still holds its names"
                  % site.name)

        # A wrong password fails its site only.
        inv3 = inventory(sites, work, "wrong", second_names, passwords={SITES[1]: "wrong"})
        report, status, _ = play(work, inv3)
        stats = report["stats"]
        check(status != 0 and stats[SITES[1]]["failures"] >= 1, "site %s fails" % SITES[1])
        failed = task_results(report, "Configure the devices", SITES[1])[0]
        check(failed.get("result_name") == "password mismatch",
              "the failure names the library's result: %s" % failed.get("msg"))
        for site in (sites[0], sites[2]):
            check(stats[site.name]["failures"] == 0 and stats[site.name]["changed"] >= 2,
                  "site %s completes" % site.name)
            got = site.get(DEVICES[1]["mac"], DEVICES[1]["type"], "NAME")
            check(got["NAME"] == second_names(site, 1), "site %s holds the new names"
                  % site.name)
        got = sites[1].get(DEVICES[0]["mac"], DEVICES[0]["type"], "NAME")
        check(got["NAME"] == first_names(sites[1], 0), "site %s is unchanged" % SITES[1])

        # Firmware: every site's serial server updated at once, the image whole; then skipped.
        image = os.path.join(work, "firmware.bin")
        with open(image, "wb") as f:
            f.write(os.urandom(20 * 1024 + 100))
        with open(image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        report, status, took = play(work, inv, "-e", "image=" + image, playbook="firmware.yml")
        check(status == 0 and all(report["stats"][s]["changed"] == 1 for s in SITES),
              "the firmware run updates every site's device (%.1f s)" % took)
        for site in sites:
            check(site.updates() == [(DEVICES[0]["mac"], str(20 * 1024 + 100), digest)],
                  "site %s: the device assembled the image whole" % site.name)
            result = task_results(report, "Update the line's serial server", site.name)[0]
            check(result["before"] == "V1.05" and result["after"] == "V1.07",
                  "site %s: V1.05 -> V1.07" % site.name)
        report, status, _ = play(work, inv, "-e", "image=" + image, playbook="firmware.yml")
        check(status == 0 and all(report["stats"][s]["changed"] == 0 for s in SITES)
              and all(len(site.updates()) == 1 for site in sites),
              "a device on the version asked for is skipped")

        print("figures: one site %.1f s, three sites at once %.1f s" % (one_site, three_sites))
        print("ansible sites: all checks passed")
        return 0
    finally:
        for site in sites:
            site.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
