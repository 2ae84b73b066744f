"""cmake --install for one user: the package lands where that user's Python looks, carries
the project's version, typing marker and stub, and pip and importlib.metadata see it, so
that pip uninstall removes every file."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(merva VERSION (\S+)", text).group(1)


def run_python(args, env, cwd):
    done = subprocess.run([sys.executable, *args], env=env, cwd=cwd, capture_output=True,
                          text=True)
    assert done.returncode == 0, f"{args}: {done.stderr}"
    return done.stdout


def test_install_for_one_user_seen_by_pip_and_removed_by_it(tmp_path):
    build = os.environ.get("MERVA_BUILD_DIR")
    if not build:
        pytest.skip("MERVA_BUILD_DIR is not set (CTest sets it to the build tree)")
    user = tmp_path / "user"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONUSERBASE"] = str(user)
    done = subprocess.run(["cmake", "--install", build, "--prefix", str(user), "--component",
                           "python"], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr

    found = run_python(["-c", "import importlib.metadata as m, merva, merva.xarray, pathlib; "
                        "p = pathlib.Path(merva.__file__).parent; "
                        "print(p, merva.__version__, m.version('merva'), "
                        "(p / 'py.typed').exists(), (p / '_core.pyi').exists())"], env, tmp_path)
    version = project_version()
    place, *rest = found.split()
    assert Path(place).is_relative_to(user) and rest == [version, version, "True", "True"]

    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode:
        pytest.skip("pip is not installed for this Python (Debian: python3-pip)")
    shown = run_python(["-m", "pip", "show", "merva"], env, tmp_path)
    assert f"Version: {version}" in shown
    run_python(["-m", "pip", "uninstall", "-y", "--break-system-packages", "merva"], env, tmp_path)
    assert [p for p in user.rglob("*") if p.is_file()] == []
    shutil.rmtree(user)
