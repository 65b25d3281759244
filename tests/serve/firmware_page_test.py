#!/usr/bin/env python3
"""The page's "Update firmware…" in a real browser: headless Chromium, driven through
chromedriver, against krsim with one serial server that takes an update (and stalls once at
frame 100, so that the progress shows). Opens the device, picks a 200 KiB image, sees the
confirmation name the device, its version and the image, sees the progress, then the result
with the version before and after; krsim's line for the image it assembled carries the file's
SHA-256. Screenshots go to --out.

Run inside a private network namespace (tests/netns-run): the page listens on 127.0.0.1 there.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_test import browser, read_line, stop  # noqa: E402

MAC = "02:4B:52:00:00:21"
FLEET = """{"devices": [
  {"kind": "multiport", "type": 48, "name": "press", "ip": "127.0.0.2", "mac": "%s",
   "version": "V1.05", "update": {"versionAfter": "V1.07", "resendFrame": 100}}]}""" % MAC
IMAGE_BYTES = 200 * 1024
WAIT_S = 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="the build directory")
    ap.add_argument("--out", required=True, help="where the screenshots go")
    args = ap.parse_args()
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="krconfig-firmware-page-")
    fleet = os.path.join(work, "fleet.json")
    with open(fleet, "w") as f:
        f.write(FLEET)
    image = os.path.join(work, "press-v107.bin")
    data = bytes((i * 7 + i // 1024) & 0xFF for i in range(IMAGE_BYTES))
    with open(image, "wb") as f:
        f.write(data)
    digest = hashlib.sha256(data).hexdigest()

    sim = subprocess.Popen([os.path.join(args.build, "sim", "krsim"), "--fleet", fleet, "--quiet"],
                           stdout=subprocess.PIPE)
    serve_log = open(os.path.join(args.out, "firmware-serve.log"), "w+")
    serve = subprocess.Popen([os.path.join(args.build, "tools", "krconfig"), "--ini",
                              os.path.join(src, "fleets", "demo.ini"), "serve", "--listen",
                              "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=serve_log)
    driver = None
    failures = []
    passed = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        (passed if ok else failures).append(what)
        return ok

    def shot(name):
        path = os.path.join(args.out, name)
        driver.save_screenshot(path)
        print("screenshot " + path, flush=True)

    def wait(condition, what):
        try:
            # The page redraws what it shows: an element found may be gone when it is read.
            return WebDriverWait(driver, WAIT_S, poll_frequency=0.1,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(
                                     lambda d: condition())
        except TimeoutException:
            check(False, what + " (within %d s)" % WAIT_S)
            return None

    def result_text():
        box = driver.find_element(By.ID, "result")
        return box.text if box.is_displayed() else ""

    try:
        if not check(read_line(sim, "ready", 10) is not None, "krsim serves the device"):
            return 1
        line = read_line(serve, "", 10)
        if not check(line is not None and line.startswith("open http://127.0.0.1:"),
                     "krconfig serve prints the address to open: %r" % line):
            return 1
        driver = browser(os.path.join(work, "chromium"))
        driver.get(line[len("open "):])
        row = wait(lambda: (lambda r: r[0] if r else None)(
            driver.find_elements(By.CSS_SELECTOR, '#devices tr[data-mac="%s"]' % MAC)),
            "the device is listed")
        if not row:
            return 1
        row.click()
        wait(lambda: driver.find_elements(By.NAME, "NAME"), "the device's form shows")

        # The device's actions hold "Update firmware…"; its file input is what it opens.
        check(driver.find_element(By.ID, "action-firmware").text == "Update firmware…",
              "the device has an \"Update firmware…\" action")
        wide = driver.execute_script(
            "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]")
        check(wide[0] <= wide[1], "no sideways scrolling with the action: %s" % wide)
        shot("firmware-actions.png")
        driver.find_element(By.ID, "firmware-file").send_keys(image)
        wait(lambda: driver.find_element(By.ID, "dialog").is_displayed(),
             "the confirmation opens")
        text = driver.find_element(By.ID, "dialog-body").text
        check(MAC in text and "version V1.05" in text and "204800 bytes" in text and
              "200 frames and the end frame" in text and "frame form" in text,
              "the confirmation names the device, its version and the image: %r" % text)
        shot("firmware-confirm.png")
        driver.find_element(By.ID, "dialog-ok").click()

        # The device stalls for about 5 s after 99 frames: the page shows it there.
        bar = wait(lambda: (lambda p: p[0] if p and p[0].get_attribute("value") == "99"
                            else None)(driver.find_elements(By.ID, "firmware-progress")),
                   "the progress shows 99 frames")
        if bar:
            text = result_text()
            check("Updating firmware: 99 of 201 frames" in text,
                  "the progress counts the frames: %r" % text)
            shot("firmware-progress.png")
        done = wait(lambda: result_text() if "Firmware update" in result_text() else None,
                    "the update's result shows")
        check(done is not None and "Firmware updated: V1.05 → V1.07" in done,
              "the result gives the version before and after: %r" % done)
        shot("firmware-done.png")
        line = read_line(sim, "update " + MAC, 5)
        check(line == "update %s bytes %d sha256 %s" % (MAC, IMAGE_BYTES, digest),
              "krsim assembled the file's image: %r" % line)
        listed = wait(lambda: (lambda r: r[0].text if r and "V1.07" in r[0].text else None)(
            driver.find_elements(By.CSS_SELECTOR, '#devices tr[data-mac="%s"]' % MAC)),
            "the list shows the new version")
        check(listed is not None, "the device is listed with its new version: %r" % listed)
        info = wait(lambda: (lambda t: t if "V1.07" in t else None)(
            driver.find_element(By.ID, "device-info").text), "the device's line shows V1.07")
        check(info is not None, "the open device's line gives its new version: %r" % info)
    finally:
        if driver:
            driver.quit()
        stop(serve)
        stop(sim)
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
