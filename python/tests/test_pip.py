"""pip's door: a checkout installs offline with Debian's setuptools into a fresh virtual
environment (pip install --no-build-isolation .), imports with the project's version, is
removed by pip uninstall, and python3 -m build makes a wheel of it."""
import os
import re
import shutil
import subprocess
import sys
import venv
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
# What a fresh checkout does not hold: the developer's build trees and git's files.
NOT_CHECKED_OUT = shutil.ignore_patterns("build", "build-*", "run", ".git", "__pycache__")


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(merva VERSION (\S+)", text).group(1)


def run(args, cwd, env):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, f"{args}:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


@pytest.fixture
def checkout(tmp_path):
    copy = tmp_path / "checkout"
    shutil.copytree(SOURCE, copy, ignore=NOT_CHECKED_OUT)
    return copy


@pytest.fixture
def clean_env():
    # Neither the build tree's package (PYTHONPATH) nor the user's site may stand in.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONUSERBASE")}
    env["PIP_NO_INDEX"] = "1"   # offline: nothing is downloaded
    return env


def test_pip_install_into_a_fresh_venv_and_uninstall(tmp_path, checkout, clean_env):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode:
        pytest.skip("pip is not installed for this Python (Debian: python3-pip)")
    env_dir = tmp_path / "venv"
    venv.create(env_dir, system_site_packages=True, with_pip=False)
    python = str(env_dir / "bin" / "python")
    # The venv's pip is the system's, which --system-site-packages lets it import.
    run([python, "-m", "pip", "install", "--no-build-isolation", str(checkout)], tmp_path,
        clean_env)
    found = run([python, "-c", "import merva, merva.xarray; print(merva.__version__, "
                 "merva.__file__)"], tmp_path, clean_env).split()
    assert found[0] == project_version()
    assert Path(found[1]).is_relative_to(env_dir)
    run([python, "-m", "pip", "uninstall", "-y", "merva"], tmp_path, clean_env)
    site = next(env_dir.glob("lib/python3*/site-packages"))
    assert sorted(p.name for p in site.iterdir() if "merva" in p.name) == []
    gone = subprocess.run([python, "-c", "import merva; print(merva.__file__)"], cwd=tmp_path,
                          env=clean_env, capture_output=True, text=True)
    assert gone.returncode != 0 or not Path(gone.stdout.strip()).is_relative_to(env_dir)


def test_build_makes_a_wheel(tmp_path, checkout, clean_env):
    if subprocess.run([sys.executable, "-c", "import build"], capture_output=True).returncode:
        pytest.skip("python3 -m build is not installed (Debian: python3-build)")
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir",
         str(tmp_path / "dist"), str(checkout)], tmp_path, clean_env)
    wheels = [p.name for p in (tmp_path / "dist").iterdir()]
    assert len(wheels) == 1 and wheels[0].startswith(f"merva-{project_version()}-")
    listing = run([sys.executable, "-m", "zipfile", "-l", str(tmp_path / "dist" / wheels[0])],
                  tmp_path, clean_env)
    for member in ("merva/__init__.py", "merva/xarray.py", "merva/_version.py",
                   "merva/py.typed", "merva/_core.pyi", "merva/_core.cpython", "merva/rules.txt",
                   "merva/_rules.py"):
        assert member in listing, member
