"""The build step pyproject.toml's setuptools runs: the extension merva._core and the
package's _version.py come from the project's CMake build (python/CMakeLists.txt), made
in a directory of setuptools' build tree, not the developer's build/."""
import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' own build tree and egg-info, beside the developer's CMake trees in build/.
WORK = ROOT / "build" / "setuptools"


def project_version():
    """The project's one version, from CMakeLists.txt's project()."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(merva VERSION (\S+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the target _core with CMake for the interpreter running the build, and puts
    it and the configured _version.py into the package."""

    def build_extension(self, ext):
        tree = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={sys.executable}", "-DMERVA_TESTS=OFF",
                     "-DMERVA_COMPANION=OFF", "-DMERVA_QGIS=OFF"]
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(tree), "--target", "_core", "-j", jobs],
                       check=True)
        built = tree / "python" / "merva"
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        cores = list(built.glob("_core*.so"))
        if len(cores) != 1:
            raise RuntimeError(f"CMake built no single merva._core in {built}: {cores}")
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(cores[0]), str(target))
        self.copy_file(str(built / "_version.py"), str(target.parent / "_version.py"))
        self.copy_file(str(built / "rules.txt"), str(target.parent / "rules.txt"))


WORK.mkdir(parents=True, exist_ok=True)
setup(version=project_version(),
      ext_modules=[Extension("merva._core", sources=[])],
      cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(WORK)}, "egg_info": {"egg_base": str(WORK)}})
