"""Types and help as a user meets them: mypy finds every mistake planted in a user's
script through merva's signatures and return types (and none on its right lines), and
help() on the accessor shows its real parameters and documentation."""
import inspect
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest
import xarray as xr

import merva.xarray as mx

SCRIPT = Path(__file__).with_name("typing_user_script.py")


def test_mypy_finds_every_planted_mistake(tmp_path):
    if subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True).returncode:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    package = Path(mx.__file__).resolve().parents[1]
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["MYPYPATH"] = str(package)
    done = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"),
                           "--follow-imports=silent", "--no-error-summary", str(SCRIPT)],
                          env=env, cwd=tmp_path, capture_output=True, text=True)
    found = {int(n) for n in re.findall(rf"^{re.escape(str(SCRIPT))}:(\d+): error",
                                        done.stdout, re.M)}
    planted = {n for n, line in enumerate(SCRIPT.read_text().splitlines(), 1)
               if "# mistake:" in line}
    assert len(planted) == 7
    assert found == planted, done.stdout


def test_accessor_has_real_signatures_and_help():
    accessor = xr.DataArray([[0.0]], dims=("y", "x")).merva
    assert list(inspect.signature(accessor.shade).parameters) == [
        "spacing", "z", "latitude", "name", "keep_attrs", "threads", "edges"]
    assert list(inspect.signature(accessor.drape).parameters) == ["x", "y"]
    assert mx.shade.__doc__ in accessor.shade.__doc__
    assert mx.drape.__doc__ in accessor.drape.__doc__
