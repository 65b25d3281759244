#!/usr/bin/env python3
"""The page of `krconfig serve` in a real browser: headless Chromium, driven through
chromedriver, against krsim playing the demo fleet. Opens the printed address, sees the fleet
listed, opens the four-port serial server, changes its name with the right password and sees it
read back, then sees 102 with a wrong one. Screenshots go to --out.

Run inside a private network namespace (tests/netns-run): the page listens on 127.0.0.1 there.
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

MAC = "02:4B:52:00:00:03"
PASSWORD = "belt-9"
NEW_NAME = "<script>line-2"  # markup in a device name must show as text
WAIT_S = 20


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
            return WebDriverWait(driver, WAIT_S).until(lambda d: condition())
        except TimeoutException:
            check(False, what + " (within %d s)" % WAIT_S)
            return None

    def result_text():
        box = driver.find_element(By.ID, "result")
        return box.text if box.is_displayed() else ""

    def write_name(name, password):
        field = driver.find_element(By.NAME, "NAME")
        field.clear()
        field.send_keys(name)
        driver.find_element(By.ID, "write").click()
        wait(lambda: driver.find_element(By.ID, "dialog-password").is_displayed(),
             "the password prompt opens")
        driver.find_element(By.ID, "dialog-password").send_keys(password)
        driver.find_element(By.ID, "dialog-ok").click()
        return wait(lambda: result_text() if "Write" in result_text() and
                    driver.find_element(By.ID, "busy").get_attribute("hidden") is not None else None,
                    "the write's result shows")

    try:
        if not check(read_line(sim, "ready", 10) is not None, "krsim serves the demo fleet"):
            return 1
        line = read_line(serve, "", 10)
        if not check(line is not None and line.startswith("open http://127.0.0.1:"),
                     "krconfig serve prints the address to open: %r" % line):
            return 1
        url = line[len("open "):]
        driver = browser(user_dir)
        driver.get(url)
        check("token=" not in driver.current_url, "the token leaves the address bar")

        rows = wait(lambda: (lambda r: r if len(r) >= DEMO_DEVICES else None)(
            driver.find_elements(By.CSS_SELECTOR, "#devices tbody tr")), "the fleet is listed")
        check(rows is not None and len(rows) == DEMO_DEVICES,
              "the search lists the %d devices of the demo fleet" % DEMO_DEVICES)
        shot("devices.png")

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
        shot("device.png")

        text = write_name(NEW_NAME, PASSWORD)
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
        shot("refused.png")

        check(PASSWORD not in driver.page_source, "the password is nowhere in the page")
    finally:
        if driver:
            driver.quit()
        stop(serve)
        stop(sim)
        shutil.rmtree(user_dir, ignore_errors=True)
    serve_log.seek(0)
    log = serve_log.read()
    check(PASSWORD not in log and "token=" not in log, "no password or token in the server's log")
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
