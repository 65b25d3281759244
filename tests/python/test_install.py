"""The package installed as a user installs it: by cmake --install into the interpreter's site
directory, and by pip from the source folder with no package index; either way imported from
there (not from the source tree) and used with the build's library."""

import os
import re
import site
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE, run

PROBE = ("import krconfig, sys; kr = krconfig.Library(); "
         "print(krconfig.__file__); print(kr.version); print(len(kr.search(wait=0.5)))")


def cache(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^%s:\w+=(.*)$" % name, f.read(), re.M).group(1)


def imported_from(folder):
    r = run([sys.executable, "-c", PROBE], env={"PYTHONPATH": folder})
    assert r.returncode == 0, r.stderr
    path, version, found = r.stdout.split()
    return path, version, int(found)


def test_cmake_install_into_the_site_directory(sim, tmp_path):
    sitedir = cache("KR_PYTHON_SITEDIR")
    # Where a plain `cmake --install` puts it, the interpreter looks.
    assert os.path.join(cache("CMAKE_INSTALL_PREFIX"), sitedir) in site.getsitepackages()
    r = subprocess.run(["cmake", "--install", BUILD, "--component", "python", "--prefix",
                        str(tmp_path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    folder = str(tmp_path / sitedir)
    path, version, found = imported_from(folder)
    assert path == os.path.join(folder, "krconfig", "__init__.py")
    assert found == 6
    for example in ("backup_fleet.py", "set_key.py"):
        assert os.access(tmp_path / "share" / "doc" / "krconfig" / "examples" / "python" /
                         example, os.X_OK)


def test_pip_install_needs_no_index(sim, tmp_path):
    pip = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True)
    if pip.returncode != 0:
        pytest.skip("no pip for %s (python3-pip)" % sys.executable)
    # --isolated: no configuration or environment of this machine offers other sources.
    r = subprocess.run([sys.executable, "-m", "pip", "--isolated", "install", "--no-index",
                        "--no-cache-dir", "--target", str(tmp_path / "site"),
                        os.path.join(SOURCE, "python")], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    folder = str(tmp_path / "site")
    path, version, found = imported_from(folder)
    assert path == os.path.join(folder, "krconfig", "__init__.py")
    assert found == 6
    assert os.path.isdir(os.path.join(folder, "krconfig-%s.dist-info" % version))
