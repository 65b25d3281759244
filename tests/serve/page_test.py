#!/usr/bin/env python3
"""The page of `krconfig serve` in a real browser: headless Chromium in a 1280 x 800 window,
driven through chromedriver, against krsim playing the demo fleet and a second krsim with a
device that answers from the serial server's address and one whose keys are named like the
page's own code. Opens the printed address, sorts and filters the list, opens the four-port
serial server, sees old -> new before writing its name with the right password and the name read
back, then 102 with a wrong one; edits keys named querySelectorAll and __proto__; writes a Wi-Fi
serial server without being asked for a password; then follows a link to another local
listener, which must get no token. Screenshots go to --out.

Run inside a private network namespace (tests/netns-run): the page listens on 127.0.0.1 there.
"""

import argparse
import http.server
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

MAC = "02:4B:52:00:00:03"
PASSWORD = "belt-9"
NEW_NAME = "<script>line-2"  # markup in a device name must show as text
WAIT_S = 60
TOKEN = "\0"  # the printed token, once read
# The second simulator's devices: one at the serial server's address (a clash), and a JSON
# device whose keys are named as members of the page's objects and elements.
CLASH_MAC = "02:4B:52:00:00:15"
WIFI_MAC = "02:4B:52:00:00:0A"  # of the demo fleet: a Wi-Fi serial server, no password
ODD_MAC = "02:4B:52:00:00:14"
ODD_PASSWORD = "odd"
ODD_KEYS = ["querySelectorAll", "elements", "__proto__", "constructor", "id"]
SECOND_FLEET = {"devices": [
    {"kind": "json", "type": 99, "name": "odd-keys", "password": ODD_PASSWORD, "ip": "127.0.0.20",
     "mac": ODD_MAC, "version": 1,
     "options": {"sections": {"W_WEBUI": json.dumps({k: k[:2] for k in ODD_KEYS})}}},
    {"kind": "multiport", "type": 48, "name": "spare-line", "password": "spare",
     "ip": "127.0.0.4", "mac": CLASH_MAC, "version": 5},
]}


class Recorder(http.server.BaseHTTPRequestHandler):
    """Another program's listener on the same host: keeps what every request brought."""
    seen = []

    def do_GET(self):
        Recorder.seen.append((self.path, str(self.headers)))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        self.wfile.write(b"another program")

    def log_message(self, *args):
        pass


def read_line(proc, part, timeout):
    """The first line of proc's stdout containing part, within timeout seconds, or None."""
    deadline = time.monotonic() + timeout
    buf = b""
    fd = proc.stdout.fileno()
    while True:
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if part.encode() in line:
                return line.decode()
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 4096)
        if not chunk:
            return None
        buf += chunk


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def browser(user_dir):
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        sys.exit("page_test: chromium and chromedriver are needed (sh scripts/deps installs them)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,800", "--user-data-dir=" + user_dir):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    return webdriver.Chrome(service=Service(executable_path=driver), options=options)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the build directory")
    ap.add_argument("--out", required=True, help="where the screenshots go")
    args = ap.parse_args()
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    global DEMO_DEVICES
    with open(os.path.join(src, "fleets", "demo.json")) as fleet:
        DEMO_DEVICES = len(json.load(fleet)["devices"])
    os.makedirs(args.out, exist_ok=True)

    sim = subprocess.Popen([os.path.join(args.build, "sim", "krsim"), "--fleet",
                            os.path.join(src, "fleets", "demo.json"), "--quiet"],
                           stdout=subprocess.PIPE)
    fleet2 = os.path.join(args.out, "second-fleet.json")
    with open(fleet2, "w") as f:
        json.dump(SECOND_FLEET, f)
    sim2 = subprocess.Popen([os.path.join(args.build, "sim", "krsim"), "--fleet", fleet2],
                            stdout=subprocess.PIPE)
    other = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=other.serve_forever, daemon=True).start()
    serve_log = open(os.path.join(args.out, "serve.log"), "w+")
    env = dict(os.environ)
    env.pop("KRCONFIG_PASSWORD", None)
    serve = subprocess.Popen([os.path.join(args.build, "tools", "krconfig"), "--ini",
                              os.path.join(src, "fleets", "demo.ini"), "serve", "--listen",
                              "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=serve_log, env=env)
    user_dir = tempfile.mkdtemp(prefix="krconfig-page-")
    driver = None
    failures = []
    passed = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        (passed if ok else failures).append(what)
        return ok

    def shot(name):
        path = os.path.join(args.out, name)
        driver.execute_script("window.scrollTo(0, 0)")
        driver.save_screenshot(path)
        print("screenshot " + path, flush=True)

    def wait(condition, what):
        try:
            # The page redraws what it shows: an element found may be gone when it is read.
            return WebDriverWait(driver, WAIT_S,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(
                                     lambda d: condition())
        except TimeoutException:
            check(False, what + " (within %d s)" % WAIT_S)
            return None

    def serve_log_text():
        serve_log.flush()
        with open(serve_log.name) as f:
            return f.read()

    def result_text():
        box = driver.find_element(By.ID, "result")
        return box.text if box.is_displayed() else ""

    def write_name(name, password):
        field = driver.find_element(By.NAME, "NAME")
        field.clear()
        field.send_keys(name)
        driver.find_element(By.ID, "write").click()
        return confirm_write(password)

    def dialog_rows():
        return [[c.text for c in r.find_elements(By.TAG_NAME, "td")]
                for r in driver.find_elements(By.CSS_SELECTOR, "#dialog table.changes tbody tr")]

    def confirm_write(password, seen=None):
        wait(lambda: driver.find_element(By.ID, "dialog-password").is_displayed(),
             "the password prompt opens")
        if seen is not None:
            seen.extend(dialog_rows())
            shot("write-dialog.png")
        driver.find_element(By.ID, "dialog-password").send_keys(password)
        driver.find_element(By.ID, "dialog-ok").click()
        return wait(lambda: result_text() if ("Write" in result_text() or "Restore" in result_text()) and
                    driver.find_element(By.ID, "busy").get_attribute("hidden") is not None else None,
                    "the write's result shows")

    try:
        if not check(read_line(sim, "ready", 10) is not None, "krsim serves the demo fleet"):
            return 1
        if not check(read_line(sim2, "ready", 10) is not None, "the second krsim serves"):
            return 1
        line = read_line(serve, "", 10)
        if not check(line is not None and line.startswith("open http://127.0.0.1:"),
                     "krconfig serve prints the address to open: %r" % line):
            return 1
        url = line[len("open "):]
        global TOKEN
        TOKEN = url.split("#token=")[1]
        driver = browser(user_dir)
        driver.get(url)
        check("token=" not in driver.current_url, "the token leaves the address bar")

        listed = DEMO_DEVICES + len(SECOND_FLEET["devices"])
        rows = wait(lambda: (lambda r: r if len(r) >= listed else None)(
            driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")), "the fleet is listed")
        check(rows is not None and len(rows) == listed,
              "the search lists the %d devices of both simulators" % listed)
        shot("devices.png")

        def column(attr):
            return [r.get_attribute("data-" + attr)
                    for r in driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")]

        def clash_together():
            ips = column("ip")
            at = [i for i, ip in enumerate(ips) if ip == "127.0.0.4"]
            return len(at) == 2 and at[1] == at[0] + 1

        def sort_by(name):
            driver.find_element(By.CSS_SELECTOR, '#devices th[data-sort="%s"] button' % name).click()

        check(clash_together(), "the two devices at 127.0.0.4 are listed together")
        sort_by("mac")
        macs = column("mac")
        others = [m for m, ip in zip(macs, column("ip")) if ip != "127.0.0.4"]
        check(others == sorted(others) and clash_together(),
              "sorted by MAC, the clashing pair still together: %s" % macs)
        sort_by("mac")
        others = [m for m, ip in zip(column("mac"), column("ip")) if ip != "127.0.0.4"]
        check(others == sorted(others, reverse=True), "a second click sorts the other way")
        sort_by("type")
        types = [int(r.find_elements(By.TAG_NAME, "td")[2].text)
                 for r in driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")]
        check(types == sorted(types), "sorted by type: %s" % types)
        sort_by("ip")

        def filtered(text):
            box = driver.find_element(By.ID, "filter")
            box.send_keys(Keys.CONTROL, "a")
            box.send_keys(Keys.BACKSPACE)
            if text:
                box.send_keys(text)
            return [r.text.lower() for r in driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")]

        shown = filtered("can")
        check(0 < len(shown) < listed and all("can" in r for r in shown),
              "the filter 'can' keeps the CAN devices: %s" % shown)
        check(set(column("ip")) == {"127.0.0.3", "127.0.0.8", "127.0.0.9"},
              "by family: %s" % column("ip"))
        filtered("V1.05")
        check(set(column("mac")) == {"02:4B:52:00:00:01", MAC, CLASH_MAC},
              "the filter 'V1.05' keeps the devices of that version: %s" % column("mac"))
        filtered("")
        check(len(column("mac")) == listed, "an empty filter lists every device again")

        driver.find_element(By.CSS_SELECTOR, '#devices tr[data-mac="%s"]' % MAC).click()
        name = wait(lambda: (lambda f: f if f and f[0].get_attribute("value") else None)(
            driver.find_elements(By.NAME, "NAME")), "the serial server's form shows")
        if not name:
            return 1
        check(name[0].get_attribute("value") == "line-1", "its NAME reads line-1")
        legends = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "#config legend")]
        check(legends[:6] == ["Device", "Network", "Serial port 1", "Serial port 2",
                              "Serial port 3", "Serial port 4"],
              "the form is grouped by device, network and port: %s" % legends)
        secret = driver.find_element(By.NAME, "PASS")
        check(secret.get_attribute("type") == "password" and secret.get_attribute("value") == ""
              and "set" in secret.get_attribute("placeholder"),
              "the password field is write-only and shows that a value is set")
        wide = driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        check(wide[0] <= wide[1], "no sideways scrolling at 1280 x 800: %s" % wide)
        shot("device.png")

        field = driver.find_element(By.NAME, "NAME")
        field.clear()
        field.send_keys(NEW_NAME)
        driver.find_element(By.ID, "write").click()
        seen = []
        text = confirm_write(PASSWORD, seen)
        check(["NAME", "line-1", "→", NEW_NAME] in seen, "the dialog shows old → new: %s" % seen)
        in_view = driver.execute_script(
            "const r = document.getElementById('result').getBoundingClientRect();"
            "return r.top >= 0 && r.bottom <= window.innerHeight")
        check(in_view, "the result is in view after the write")
        check(text is not None and "1 ok" in text, "the write with the right password: %r" % text)
        check(driver.find_element(By.NAME, "NAME").get_attribute("value") == NEW_NAME,
              "the new name is read back into the form")
        heading = driver.find_element(By.ID, "device-name")
        check(heading.text == NEW_NAME and not heading.find_elements(By.XPATH, "./*"),
              "the name with markup shows as text")
        shot("written.png")

        text = write_name("intruder", "not-the-password")
        check(text is not None and "102 password mismatch" in text,
              "the write with a wrong password shows 102: %r" % text)
        check(NEW_NAME in (text or ""), "the name read back is still the one written before")
        check("bad" in driver.find_element(By.ID, "result").get_attribute("class"),
              "the refused write's result is red")
        shot("refused.png")

        # A value the device would not store as given: marked at its field, and no write is sent.
        writes = serve_log_text().count("POST /api/write")
        baud = driver.find_element(By.NAME, "C1_BAUD")
        baud.clear()
        baud.send_keys("abc")
        driver.find_element(By.ID, "write").click()
        marked = wait(lambda: "invalid" in baud.get_attribute("class") and
                      driver.find_element(By.ID, "busy").get_attribute("hidden") is not None,
                      "the refused value is marked")
        note = driver.find_elements(By.CSS_SELECTOR, ".field .msg:not([hidden])")
        check(bool(marked) and not driver.find_element(By.ID, "dialog").get_attribute("open") and
              note and note[0].text, "C1_BAUD=abc is marked at its field (%s), no dialog opens" %
              (note[0].text if note else None))
        check(serve_log_text().count("POST /api/write") == writes, "and no write is sent")
        shot("refused-value.png")
        driver.find_element(By.ID, "discard").click()

        # A command asks for a confirmation and nothing else (no password goes with it).
        driver.find_element(By.ID, "action-restart").click()
        wait(lambda: driver.find_element(By.ID, "dialog-ok").is_displayed(), "the restart asks")
        check(not driver.find_element(By.ID, "dialog-password").is_displayed(),
              "the restart's confirmation asks for no password")
        driver.find_element(By.ID, "dialog-cancel").click()

        # A restore shows every value old -> new before anything is written.
        backup = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/backup', {method: 'POST', headers: {'Content-Type': 'application/json',
                'X-Krconfig': '1', 'X-Krconfig-Token': sessionStorage.getItem('krconfig-token')},
                body: JSON.stringify({mac: arguments[0], ip: '127.0.0.4', type: 48})})
              .then((r) => r.json()).then((j) => done(j.backup), () => done(null));""", MAC)
        check(backup is not None and backup["values"]["NAME"] == NEW_NAME, "a backup through the page")
        if backup:
            backup["values"]["NAME"] = "restored"
            backup["values"]["C1_BAUD"] = "9600"
            path = os.path.join(args.out, "restore-backup.json")
            with open(path, "w") as f:
                json.dump(backup, f)
            driver.find_element(By.ID, "restore-file").send_keys(path)
            rows = wait(lambda: dialog_rows() or None, "the restore preview shows")
            check(rows is not None and ["NAME", NEW_NAME, "→", "restored"] in rows and
                  ["C1_BAUD", "115200", "→", "9600"] in rows and len(rows) == 2,
                  "the restore preview shows old → new: %s" % rows)
            shot("restore-preview.png")
            text = confirm_write(PASSWORD)
            check(text is not None and "ok" in text and
                  driver.find_element(By.NAME, "C1_BAUD").get_attribute("value") == "9600",
                  "the restore is written and read back: %r" % text)

        # Keys named as the page's own members and the form's: edited, counted and written.
        driver.find_element(By.CSS_SELECTOR, '#devices tr[data-mac="%s"]' % ODD_MAC).click()
        odd = wait(lambda: (lambda f: f if f and f[0].get_attribute("value") else None)(
            driver.find_elements(By.NAME, "querySelectorAll")), "the odd device's form shows")
        if odd:
            check([driver.find_element(By.NAME, k).get_attribute("value") for k in ODD_KEYS] ==
                  [k[:2] for k in ODD_KEYS], "every odd key shows its value")
            for key in ("querySelectorAll", "__proto__"):
                f = driver.find_element(By.NAME, key)
                f.clear()
                f.send_keys("new-" + key)
            check(driver.find_element(By.ID, "changes").text == "2 changes not written yet" and
                  driver.find_element(By.ID, "write").is_enabled(), "the two edits are counted")
            driver.find_element(By.ID, "write").click()
            text = confirm_write(ODD_PASSWORD)
            check(text is not None and "1 ok" in text, "the odd keys are written: %r" % text)
            check([driver.find_element(By.NAME, k).get_attribute("value")
                   for k in ("querySelectorAll", "__proto__", "elements")] ==
                  ["new-querySelectorAll", "new-__proto__", "el"], "and read back")

        # A Wi-Fi serial server keeps no password (it lists no PASS): its write asks for none.
        driver.find_element(By.CSS_SELECTOR, '#devices tr[data-mac="%s"]' % WIFI_MAC).click()
        pack = wait(lambda: (lambda f: f[0] if f and f[0].get_attribute("value") == "0" else None)(
            driver.find_elements(By.NAME, "C1_PACK_TIMEOUT")), "the Wi-Fi server's form shows")
        if pack:
            pack.clear()
            pack.send_keys("5")
            driver.find_element(By.ID, "write").click()
            wait(lambda: driver.find_element(By.ID, "dialog-ok").is_displayed(),
                 "the Wi-Fi server's write asks")
            check(not driver.find_element(By.ID, "dialog-password").is_displayed(),
                  "the Wi-Fi server's write asks for no password")
            driver.find_element(By.ID, "dialog-ok").click()
            text = wait(lambda: result_text() if "Write" in result_text() else None,
                        "the Wi-Fi server's write shows its result")
            check(text is not None and "1 ok" in text, "written with the empty password: %r" % text)

        # The ZigBee gateway restarts when read: the page asks first, and a cancel reads nothing.
        reads = serve_log_text().count("POST /api/read")
        driver.find_element(By.CSS_SELECTOR, '#devices tr[data-mac="02:4B:52:00:00:0C"]').click()
        asked = wait(lambda: driver.find_element(By.ID, "dialog-ok").is_displayed(),
                     "the gateway's read asks first")
        check(bool(asked) and "restart" in driver.find_element(By.ID, "dialog-body").text.lower(),
              "the read's confirmation says the gateway restarts: %r" %
              driver.find_element(By.ID, "dialog-body").text)
        driver.find_element(By.ID, "dialog-cancel").click()
        check(serve_log_text().count("POST /api/read") == reads, "a cancelled read sends nothing")

        # Another program's listener the browser is sent to gets no token.
        driver.get("http://127.0.0.1:%d/elsewhere" % other.server_address[1])
        wait(lambda: Recorder.seen, "the other listener is reached")
        check(bool(Recorder.seen) and all(TOKEN not in p + h and "cookie" not in h.lower()
                                          for p, h in Recorder.seen),
              "the other listener got no token and no cookie: %s" % Recorder.seen)

        check(PASSWORD not in driver.page_source, "the password is nowhere in the page")
    finally:
        if driver:
            driver.quit()
        stop(serve)
        stop(sim)
        stop(sim2)
        other.shutdown()
        shutil.rmtree(user_dir, ignore_errors=True)
    serve_log.seek(0)
    log = serve_log.read()
    check(PASSWORD not in log and TOKEN not in log, "no password or token in the server's log")
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
