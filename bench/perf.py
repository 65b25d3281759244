#!/usr/bin/python3
"""The performance driver: the flows against the waits they must make, the search at scale,
the engine on each family's largest table and the library's memory, in one run against krsim
inside a private network namespace. Prints a table, checks the goals, writes a JSON file of
the figures and a PNG plot, and (with --readme) rewrites the performance section of README.md.

Run it through scripts/perf, which installs what it needs and builds first. Every device type
comes from bench/perf_types.tsv; the wait rules of each kind of exchange from RULES below.
"""

import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)



def load_waits(path):
    """The library's waits, ms, by their names in protocol/FlowWaits.h."""
    with open(path) as f:
        text = f.read()
    found = {m.group(1): int(m.group(2))
             for m in re.finditer(r"constexpr uint32_t (k\w+) = (\d+);", text)}
    if not found:
        sys.exit("perf: no waits in %s" % path)
    return found


W = load_waits(os.path.join(ROOT, "protocol", "FlowWaits.h"))

# The fixed pauses the flows wait, ms, by kind of exchange, from the library's own waits: after
# each block read request, after the requests, after each block write, before the restart
# command, the fixed pauses of a write besides, after the writes; and which blocks a password
# read asks for ("one": block 0, "all": every block). An answering device ends the windows (the
# idle windows of the reads, the Wi-Fi section windows, the ZigBee module windows) at once, so
# they count 0.
RULES = {
    "multiport": {"request_gap": W["kRequestGap"], "after_requests": W["kAfterRequests"],
                  "write_gap": W["kWriteGap"], "restart_delay": W["kRestartDelay"],
                  "write_fixed": 0, "after_writes": W["kAfterWrites"], "password": "one"},
    "legacy": {"request_gap": 0, "after_requests": W["kAfterRequests"], "write_gap": 0,
               "restart_delay": 0, "write_fixed": 0, "after_writes": W["kAfterWrites"],
               "password": "one"},
    # Types 97 and 98: the block requests of the multi-port reads (a password read asks for
    # every block: each answer carries the whole document), the write objects back to back.
    "json": {"request_gap": W["kRequestGap"], "after_requests": W["kAfterRequests"],
             "write_gap": 0, "restart_delay": W["kJsonRestartDelay"], "write_fixed": 0,
             "after_writes": W["kAfterWrites"], "password": "all"},
    # Types 161, 162, 164: the four section windows only (the read returns with its last
    # answer); a write of the port section, then the two closing requests.
    "wifi": {"request_gap": 0, "after_requests": 0, "write_gap": 0, "restart_delay": 0,
             "write_fixed": 2 * W["kWifiClosingGap"], "after_writes": W["kAfterWrites"],
             "password": None},
    # Type 51 with port 1 in the module mode: the multi-port exchanges; the module read after
    # the last block answer has only its window.
    "zigbee": {"request_gap": W["kRequestGap"], "after_requests": W["kAfterRequests"],
               "write_gap": W["kWriteGap"], "restart_delay": W["kRestartDelay"],
               "write_fixed": 0, "after_writes": W["kAfterWrites"], "password": "one"},
}
SEARCH_PAUSE_MS = W["kSearchPause"]
# What the families without a field table read instead.
NO_TABLE = {"legacy": "item answers", "wifi": "section images", "zigbee": "module parameters"}
# The one value the modify flows change; it lives in one block (the Wi-Fi family's in its port
# section, which is written without a section gap).
STAGED_KEY = "NAME"
STAGED_KEYS = {"wifi": "C1_BAUD"}
STAGED_BLOCKS = 1
# What a fleet entry of a kind needs besides its type: a ZigBee gateway with port 1 in the
# module mode (working mode 3 at 115200 baud), so that no read switches it.
FLEET_EXTRA = {"zigbee": {"fields": [{"block": 2, "offset": 0, "encode": "u8", "value": 3},
                                     {"block": 2, "offset": 10, "encode": "u32",
                                      "value": 115200}]}}

FLOWS_BY = {
    "mac": ["search", "read-mac", "read-macip", "password", "modify-mac", "modify-macip"],
    "ip": ["search", "read-ip", "read-macip", "password", "modify-ip", "modify-macip"],
}
# Exchanges whose flows differ: the Wi-Fi family has no password and its reads only windows
# (nothing fixed to measure them against); its write by MAC and IP is measured.
FLOWS_BY_EXCHANGE = {"wifi": ["modify-macip"]}
SEARCH_SIZES = [100, 500, 1000, 2000, 5000]

GOAL_RATIO = 1.02
GOAL_CPU_SHARE = 0.01
GOAL_PARSE_US = 20.0

README_BEGIN = "<!-- perf:begin (written by bench/perf.py) -->"
README_END = "<!-- perf:end -->"


# ---- Set-up

def enter_private_network():
    """Runs the driver again inside a private network and process namespace, once."""
    if os.environ.get("KR_PERF_NETNS") == "1":
        return
    os.environ["KR_PERF_NETNS"] = "1"
    script = ("ip link set lo up && ip route add 255.255.255.255/32 dev lo src 127.0.0.1 && "
              'exec "$0" "$@"')
    args = ["unshare", "--net", "--pid", "--fork", "--kill-child", "sh", "-c", script,
            sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    os.execvp("unshare", args)


def load_types(path):
    rows = []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 6:
                sys.exit("perf: %s: expected 6 tab-separated columns: %r" % (path, line))
            t, family, exchange, kind, by, role = cols
            # A row without a role is only read by the long-running host: it needs no rules.
            unmeasured = exchange == "-" and role == "-"
            if (exchange not in RULES and not unmeasured) or by not in FLOWS_BY:
                sys.exit("perf: %s: unknown exchange or addressing: %r" % (path, line))
            rows.append({"type": int(t), "family": family, "exchange": exchange, "kind": kind,
                         "by": by, "role": None if role == "-" else role})
    return rows


def device_address(n):
    net = n // 253
    return "127.%d.%d.%d" % (net // 256 % 256, net % 256, 2 + n % 253)


def device_mac(n):
    v = n + 1
    return "02:4B:52:%02X:%02X:%02X" % ((v >> 16) & 255, (v >> 8) & 255, v & 255)


def write_fleet(path, devices):
    with open(path, "w") as f:
        json.dump({"devices": devices}, f)


def write_ini(path, rows):
    # name | type | by IP (1) or MAC (0) | kept | restore-defaults form | kept | password check
    # before a write by MAC | kept | kept | byte order
    lines = ["[DEVTYPE]", "Count=%d" % len(rows)]
    for i, r in enumerate(rows):
        lines.append("%d=type %d|%d|%d|0|2|0|1|0|0|0" % (i, r["type"], r["type"],
                                                      1 if r["by"] == "ip" else 0))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Simulator:
    def __init__(self, krsim, fleet):
        self.proc = subprocess.Popen([krsim, "--fleet", fleet, "--quiet"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ready"):
            self.stop()
            sys.exit("perf: krsim did not start: %s %s" % (line, self.proc.stderr.read()))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def run_host(host, steps, env):
    out = subprocess.run([host] + steps, env=env, stdout=subprocess.PIPE, text=True,
                         timeout=7200)
    if out.returncode != 0:
        sys.exit("perf: perf_host failed (%d) on %s" % (out.returncode, " ".join(steps)))
    return [json.loads(l) for l in out.stdout.splitlines() if l.strip()]


def run_probe(probe, args):
    out = subprocess.run([probe] + args, stdout=subprocess.PIPE, text=True, check=True,
                         timeout=600)
    return [json.loads(l) for l in out.stdout.splitlines() if l.strip()]


# ---- Flows and their mandated waits

def device_of(row, index):
    # A family without a password key is written with the empty password.
    rules = RULES.get(row["exchange"])
    return {"ip": device_address(index), "mac": device_mac(index),
            "password": "pw%d" % row["type"] if rules is None or rules["password"] else ""}


def read_step(row, dev):
    if row["by"] == "mac":
        return "read-mac,%d,%s" % (row["type"], dev["mac"])
    return "read-ip,%d,%s" % (row["type"], dev["ip"])


def staged_key(row):
    return STAGED_KEYS.get(row["exchange"], STAGED_KEY)


def flows_of(row):
    return FLOWS_BY_EXCHANGE.get(row["exchange"], FLOWS_BY[row["by"]])


def flow_step(flow, row, dev, value):
    t, ip, mac, pw = row["type"], dev["ip"], dev["mac"], dev["password"]
    key = staged_key(row)
    if flow == "search":
        return "search,%s" % ip
    if flow == "read-ip":
        return "read-ip,%d,%s" % (t, ip)
    if flow == "read-mac":
        return "read-mac,%d,%s" % (t, mac)
    if flow == "read-macip":
        return "read-macip,%d,%s,%s" % (t, mac, ip)
    if flow == "password":
        return ("password-mac,%d,%s" % (t, mac)) if row["by"] == "mac" else \
            ("password-ip,%d,%s" % (t, ip))
    if flow == "modify-ip":
        return "modify-ip,%d,%s,%s,%s,%s" % (t, ip, pw, key, value)
    if flow == "modify-mac":
        return "modify-mac,%d,%s,%s,%s,%s" % (t, mac, pw, key, value)
    if flow == "modify-macip":
        return "modify-macip,%d,%s,%s,%s,%s,%s" % (t, mac, ip, pw, key, value)
    raise ValueError(flow)


def expected_result(flow):
    return 102 if flow == "password" else 1


def mandated_ms(flow, row, geometry):
    """The pauses a flow must wait for a device that answers at once, from the flow rules."""
    r = RULES[row["exchange"]]
    # The block read requests the library sends for the type (not the simulator's blocks).
    requests = geometry["requests"] if r["request_gap"] else 1
    read = requests * r["request_gap"] + r["after_requests"]
    # A password read asks for block 0 alone (every block on the JSON devices); by IP the check
    # is the read itself; the Wi-Fi family reads no password.
    asked = {"one": 1, "all": requests, None: 0}[r["password"]]
    password = (asked * r["request_gap"] + r["after_requests"] if asked else 0) \
        if row["by"] == "mac" else read
    writes = STAGED_BLOCKS * r["write_gap"] + (r["restart_delay"] if STAGED_BLOCKS else 0) + \
        r["write_fixed"]
    if flow == "search":
        return SEARCH_PAUSE_MS
    if flow in ("read-ip", "read-mac", "read-macip"):
        return read
    if flow == "password":
        return password
    if flow == "modify-ip" or (flow == "modify-macip" and row["by"] == "ip"):
        # Read by IP (its password compare), the writes, the pause after them.
        return read + writes + r["after_writes"]
    # By MAC: the password read, the read the write is built on, the writes, the pause.
    return password + read + writes + r["after_writes"]


# ---- Measuring

def measure(args, paths, rows):
    env = dict(os.environ, KRCONFIG_INI=paths["ini"])
    roles = [(i, r) for i, r in enumerate(rows) if r["role"]]
    geometry = {g["type"]: g for g in
                run_probe(paths["probe"], ["geometry"] + [str(r["type"]) for r in rows])}
    results = {"flows": [], "search": [], "engine": [], "memory": {}, "warm": {}}

    fleet = [dict({"kind": r["kind"], "type": r["type"], "name": "type-%d" % r["type"],
                   "password": device_of(r, i)["password"], "ip": device_of(r, i)["ip"],
                   "mac": device_of(r, i)["mac"]}, **FLEET_EXTRA.get(r["kind"], {}))
             for i, r in enumerate(rows)]
    write_fleet(paths["fleet"], fleet)
    sim = Simulator(paths["krsim"], paths["fleet"])
    try:
        plan = []  # (role index, row, flow, step) per measurement, repetitions interleaved
        for rep in range(args.reps):
            for i, r in roles:
                for flow in flows_of(r):
                    value = "perf-%d-%d" % (r["type"], rep % 2)
                    plan.append((i, r, flow, flow_step(flow, r, device_of(r, i), value)))

        # Fresh: a new process per measurement.
        print("perf: %d measurements in fresh processes" % len(plan), file=sys.stderr)
        fresh = [run_host(paths["host"], [step], env)[0] for _, _, _, step in plan]

        # Long-running: one process reads every type first, then measures.
        warmup = [read_step(r, device_of(r, i)) for i, r in enumerate(rows)]
        print("perf: long-running host: %d reads, then %d measurements" %
              (len(warmup), len(plan)), file=sys.stderr)
        out = run_host(paths["host"], warmup + ["rss"] + [s for _, _, _, s in plan], env)
        warm_reads, rss, warm = out[:len(warmup)], out[len(warmup)], out[len(warmup) + 1:]
        failed = [rows[k]["type"] for k, w in enumerate(warm_reads) if w["result"] != 1]
        results["warm"] = {"types": len(rows), "read": len(rows) - len(failed),
                           "failed": failed}
        results["memory"]["after_every_type_kb"] = rss["rss_kb"]

        for (i, r, flow, step), f, w in zip(plan, fresh, warm):
            for where, m in (("fresh", f), ("long-running", w)):
                results["flows"].append({
                    "device": r["role"], "type": r["type"], "flow": flow, "host": where,
                    "ok": m["result"] == expected_result(flow), "result": m["result"],
                    "wall_ms": m["wall_ms"], "cpu_ms": m["cpu_ms"],
                    "mandated_ms": mandated_ms(flow, r, geometry[r["type"]])})
    finally:
        sim.stop()

    # The search at scale, each size with a simulator of its own.
    sizes = [100, 500] if args.quick else SEARCH_SIZES
    search_type = rows[0]
    for n in sizes:
        fleet = [{"kind": search_type["kind"], "type": search_type["type"],
                  "name": "d%d" % k, "password": "pw", "ip": device_address(k),
                  "mac": device_mac(k)} for k in range(n)]
        write_fleet(paths["fleet"], fleet)
        sim = Simulator(paths["krsim"], paths["fleet"])
        try:
            for rep in range(1 if args.quick else 3):
                steps = ["search-all,%d,1000" % n] + (["rss"] if n == 1000 else [])
                out = run_host(paths["host"], steps, env)
                results["search"].append({"answering": n, "listed": out[0]["listed"],
                                          "wall_ms": out[0]["wall_ms"],
                                          "cpu_ms": out[0]["cpu_ms"]})
                if n == 1000:
                    results["memory"]["after_search_1000_kb"] = out[1]["rss_kb"]
        finally:
            sim.stop()

    results["sleep_floor"] = run_probe(paths["probe"], ["sleep", str(SEARCH_PAUSE_MS), "200"])[0]

    families = {}
    for r in rows:
        families.setdefault(r["family"], []).append(str(r["type"]))
    results["engine"] = run_probe(paths["probe"], ["engine"] + [
        "%s=%s" % (fam, ",".join(types)) for fam, types in families.items()])
    return results


# ---- Summaries

def summarise(results):
    flows = {}
    for m in results["flows"]:
        key = (m["device"], m["type"], m["flow"], m["host"])
        flows.setdefault(key, []).append(m)
    table = []
    for (device, t, flow, host), ms in flows.items():
        wall = statistics.median(x["wall_ms"] for x in ms)
        mandated = ms[0]["mandated_ms"]
        table.append({"device": device, "type": t, "flow": flow, "host": host,
                      "runs": len(ms), "failed": sum(0 if x["ok"] else 1 for x in ms),
                      "wall_ms": wall, "mandated_ms": mandated, "ratio": wall / mandated,
                      "cpu_share": statistics.median(x["cpu_ms"] / x["wall_ms"] for x in ms)})
    search = {}
    for s in results["search"]:
        search.setdefault(s["answering"], []).append(s)
    search_table = [{"answering": n, "listed": min(x["listed"] for x in ss),
                     "cpu_ms": statistics.median(x["cpu_ms"] for x in ss),
                     "wall_ms": statistics.median(x["wall_ms"] for x in ss)}
                    for n, ss in sorted(search.items())]
    return table, search_table


def goals(table, search_table, engine, quick):
    g = []
    worst = max(table, key=lambda x: x["ratio"])
    g.append(("every flow <= %.2f x its mandated waits" % GOAL_RATIO,
              "worst %.3f (%s, %s, %s)" % (worst["ratio"], worst["device"], worst["flow"],
                                           worst["host"]),
              worst["ratio"] <= GOAL_RATIO))
    rest = max((x for x in table if x["flow"] != "search"), key=lambda x: x["ratio"])
    g.append(("the same, every flow but the search",
              "worst %.3f (%s, %s, %s)" % (rest["ratio"], rest["device"], rest["flow"],
                                           rest["host"]),
              rest["ratio"] <= GOAL_RATIO))
    # The search's own work (its socket, the send, the listing) is not small against its 5 ms
    # pause; the waits are those of the other flows.
    busiest = max((x for x in table if x["flow"] != "search"), key=lambda x: x["cpu_share"])
    g.append(("CPU <= 1% of wall during the waits (every flow but the search)",
              "highest %.2f%% (%s, %s)" % (busiest["cpu_share"] * 100, busiest["device"],
                                          busiest["flow"]),
              busiest["cpu_share"] <= GOAL_CPU_SHARE))
    biggest = search_table[-1]
    want = biggest["answering"] if quick else SEARCH_SIZES[-1]
    g.append(("%d of %d listed from one search" % (want, want),
              "%d of %d" % (biggest["listed"], biggest["answering"]),
              biggest["answering"] == want and biggest["listed"] == want))
    parsed = [e for e in engine if e["rows"]]
    slowest = max(parsed, key=lambda e: e["parse_us_max"])
    g.append(("parse <= %.0f us per 5120-byte block, every family's largest table" % GOAL_PARSE_US,
              "slowest %.2f us (%s, type %d)" % (slowest["parse_us_max"], slowest["family"],
                                                 slowest["type"]),
              slowest["parse_us_max"] <= GOAL_PARSE_US))
    failures = sum(x["failed"] for x in table)
    g.append(("every flow gave its expected result", "%d failed runs" % failures,
              failures == 0))
    return g


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return "%s, %d CPUs, Linux %s, load %.1f at the start" % (model or platform.processor(),
                                                              os.cpu_count(), platform.release(),
                                                              load)


def report(results, args, build_type):
    table, search_table = summarise(results)
    engine = results["engine"]
    floor = results["sleep_floor"]
    g = goals(table, search_table, engine, args.quick)
    lines = []
    lines.append("Taken %s on %s; %s build; medians of %d runs per flow%s." % (
        datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"), results["machine"],
        build_type, args.reps, " (quick run)" if args.quick else ""))
    lines.append("")
    lines.append("| device | type | flow | fresh ms | long-running ms | mandated ms | "
                 "ratio fresh | ratio long-running | CPU/wall |")
    lines.append("|---|---|---|---|---|---|---|---|---|")
    keyed = {(x["device"], x["flow"], x["host"]): x for x in table}
    seen = []
    for x in table:
        if (x["device"], x["flow"]) not in seen:
            seen.append((x["device"], x["flow"]))
    for device, flow in seen:
        f, w = keyed[(device, flow, "fresh")], keyed[(device, flow, "long-running")]
        lines.append("| %s | %d | %s | %.1f | %.1f | %d | %.3f | %.3f | %.2f%% |" % (
            device, f["type"], flow, f["wall_ms"], w["wall_ms"], f["mandated_ms"], f["ratio"],
            w["ratio"], max(f["cpu_share"], w["cpu_share"]) * 100))
    lines.append("")
    warm = results["warm"]
    lines.append("A bare %d ms sleep of the library takes %.3f ms on this machine (%.3f x): "
                 "the floor under the search's ratio." % (floor["ms"], floor["median_ms"],
                                                          floor["median_ms"] / floor["ms"]))
    lines.append("")
    lines.append("The long-running host read %d of %d device types before measuring%s." % (
        warm["read"], warm["types"],
        "" if not warm["failed"] else " (no answer: %s)" % ", ".join(map(str, warm["failed"]))))
    lines.append("")
    lines.append("| devices answering one search | listed | process CPU ms | wall ms |")
    lines.append("|---|---|---|---|")
    for s in search_table:
        lines.append("| %d | %d | %.1f | %.0f |" % (s["answering"], s["listed"], s["cpu_ms"],
                                                   s["wall_ms"]))
    lines.append("")
    lines.append("| family | largest table (type, rows, blocks) | parse us per 5120-byte block "
                 "(slowest block / mean) | encode us per block |")
    lines.append("|---|---|---|---|")
    for e in engine:
        if e["rows"]:
            lines.append("| %s | type %d, %d rows, %d blocks | %.2f / %.2f | %.2f |" % (
                e["family"], e["type"], e["rows"], e["blocks"], e["parse_us_max"],
                e["parse_us_mean"], e["encode_us_per_block"]))
        else:
            lines.append("| %s | no field table (%s) | - | - |" % (
                e["family"], NO_TABLE.get(e["family"], "its own answers")))
    lines.append("")
    mem = results["memory"]
    lines.append("Resident memory of the host: %s after a search of 1000 devices, %.1f MB "
                 "after reading one device of every type." % (
                     ("%.1f MB" % (mem["after_search_1000_kb"] / 1024.0))
                     if "after_search_1000_kb" in mem else "not measured (quick run)",
                     mem["after_every_type_kb"] / 1024.0))
    lines.append("")
    lines.append("| goal | measured | met |")
    lines.append("|---|---|---|")
    for name, measured, met in g:
        lines.append("| %s | %s | %s |" % (name, measured, "yes" if met else "**no**"))
    return "\n".join(lines), g, table, search_table


def plot(path, table, search_table, floor):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels, fresh, warm = [], [], []
    keyed = {(x["device"], x["flow"], x["host"]): x for x in table}
    for x in table:
        if x["host"] == "fresh":
            labels.append("%s\n%s" % (x["device"].replace(", ", "\n"), x["flow"]))
            fresh.append(x["ratio"])
            warm.append(keyed[(x["device"], x["flow"], "long-running")]["ratio"])
    fig, (a, b) = plt.subplots(2, 1, figsize=(max(10, len(labels) * 0.55), 10),
                               gridspec_kw={"height_ratios": [3, 2]})
    xs = range(len(labels))
    a.bar([x - 0.2 for x in xs], fresh, 0.4, label="fresh process")
    a.bar([x + 0.2 for x in xs], warm, 0.4, label="after reading every other type")
    a.axhline(GOAL_RATIO, color="red", linestyle="--", label="goal %.2f" % GOAL_RATIO)
    a.axhline(1.0, color="grey", linewidth=0.8)
    a.axhline(floor["median_ms"] / floor["ms"], color="grey", linestyle=":",
              label="a bare %d ms sleep" % floor["ms"])
    a.set_ylabel("wall time / mandated waits")
    low = min(fresh + warm + [1.0])
    a.set_ylim(min(0.98, low - 0.01), max(fresh + warm + [GOAL_RATIO]) + 0.02)
    a.set_xticks(list(xs))
    a.set_xticklabels(labels, fontsize=6, rotation=90)
    a.legend(fontsize=8)
    a.set_title("Flow time against the waits it must make")
    n = [s["answering"] for s in search_table]
    b.plot(n, [s["listed"] for s in search_table], "o-", label="listed")
    b.plot(n, n, "--", color="grey", label="answering")
    b.set_xscale("log")
    b.set_yscale("log")
    b.set_xlabel("devices answering one search")
    b.set_ylabel("devices listed")
    b.legend(fontsize=8)
    b.set_title("Devices listed from one search")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def rewrite_readme(path, text, png_rel):
    with open(path) as f:
        readme = f.read()
    section = "%s\n%s\n\n![flow ratios and search listing](%s)\n%s" % (
        README_BEGIN, text, png_rel, README_END)
    if README_BEGIN in readme and README_END in readme:
        readme = re.sub(re.escape(README_BEGIN) + ".*?" + re.escape(README_END),
                        lambda _: section, readme, flags=re.S)
    else:
        sys.exit("perf: README.md has no performance section markers")
    with open(path, "w") as f:
        f.write(readme)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    ap.add_argument("--types", default=os.path.join(HERE, "perf_types.tsv"))
    ap.add_argument("--reps", type=int, default=5, help="runs per flow and host (default 5)")
    ap.add_argument("--quick", action="store_true",
                    help="a smoke run: one run per flow, small searches; goals not enforced")
    ap.add_argument("--out", help="directory of perf.json and perf.png (default bench/results; "
                    "for --quick a directory under the system's temporary one)")
    ap.add_argument("--readme", action="store_true",
                    help="rewrite the performance section of README.md")
    args = ap.parse_args()
    if args.quick:
        if args.readme:
            sys.exit("perf: a quick run does not rewrite the README")
        args.reps = 1
    if args.out is None:
        args.out = os.path.join(tempfile.gettempdir(), "krconfig-perf-quick") if args.quick \
            else os.path.join(HERE, "results")
    enter_private_network()

    build = os.path.abspath(args.build_dir)
    paths = {"host": os.path.join(build, "bench", "perf_host"),
             "probe": os.path.join(build, "bench", "perf_probe"),
             "krsim": os.path.join(build, "sim", "krsim")}
    for p in paths.values():
        if not os.access(p, os.X_OK):
            sys.exit("perf: %s is not built" % p)
    build_type = "?"
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
            build_type = m.group(1) if m else "?"
    except OSError:
        pass
    rows = load_types(args.types)
    with tempfile.TemporaryDirectory(prefix="krconfig-perf-") as tmp:
        paths["fleet"] = os.path.join(tmp, "fleet.json")
        paths["ini"] = os.path.join(tmp, "types.ini")
        write_ini(paths["ini"], rows)
        started = time.time()
        taken_on = machine()
        results = measure(args, paths, rows)
    results["machine"] = taken_on
    text, g, table, search_table = report(results, args, build_type)
    print(text)
    print("\nperf: %.0f s" % (time.time() - started), file=sys.stderr)

    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "perf.json"), "w") as f:
        json.dump(results, f, indent=1)
    png = os.path.join(args.out, "perf.png")
    plot(png, table, search_table, results["sleep_floor"])
    print("perf: wrote %s and %s" % (os.path.join(args.out, "perf.json"), png), file=sys.stderr)
    if args.readme:
        rewrite_readme(os.path.join(ROOT, "README.md"), text,
                       os.path.relpath(png, ROOT))
    if args.quick:
        return 0
    return 0 if all(met for _, _, met in g) else 1


if __name__ == "__main__":
    sys.exit(main())
