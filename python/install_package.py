"""cmake --install's step for the package merva: copies the package's files where the
interpreter running this script looks for packages under the install prefix, and writes
the merva-VERSION.dist-info that pip and importlib.metadata read (METADATA, INSTALLER,
RECORD), so that `pip show merva` finds it and `pip uninstall merva` removes every file.

    python3 install_package.py --prefix P [--destdir D] [--dir RELATIVE] --version V
                               --manifest FILE PACKAGE_FILE...

The directory, unless --dir names one under the prefix: the user site-packages when the
prefix is the user base (--prefix ~/.local), Debian's PREFIX/lib/python3.X/dist-packages
for Debian's python3, else the interpreter's own prefix scheme. Each file installed is
listed in the manifest, for CMake's install_manifest.txt.
"""
import argparse
import base64
import hashlib
import os
import shutil
import site
import sys
import sysconfig
from pathlib import Path


def site_directory(prefix, relative):
    """Where the package goes for this prefix (absolute, before DESTDIR)."""
    if relative:
        return os.path.join(prefix, relative)
    if site.USER_BASE and os.path.realpath(prefix) == os.path.realpath(site.USER_BASE):
        return site.USER_SITE
    if "deb_system" in sysconfig.get_scheme_names():
        return os.path.join(prefix, "lib", f"python{sysconfig.get_python_version()}",
                            "dist-packages")
    return sysconfig.get_path("platlib", "posix_prefix", {"base": prefix, "platbase": prefix})


def record_line(root, path):
    """RECORD's line for a file: its path from the site directory, hash and size."""
    data = path.read_bytes()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path.relative_to(root).as_posix()},sha256={digest},{len(data)}"


def metadata(version):
    return (f"Metadata-Version: 2.1\nName: merva\nVersion: {version}\n"
            "Summary: Shaded relief and draping of elevation grids by the rules of the MERVA "
            "terrain tools\nRequires-Python: >=3.9\nRequires-Dist: numpy\n"
            "Provides-Extra: xarray\nRequires-Dist: xarray; extra == \"xarray\"\n"
            "Requires-Dist: rioxarray; extra == \"xarray\"\n"
            "Requires-Dist: dask[array]; extra == \"dask\"\nProvides-Extra: dask\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--destdir", default="")
    parser.add_argument("--dir", default="")
    parser.add_argument("--version", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    site_dir = site_directory(os.path.abspath(os.path.expanduser(args.prefix)), args.dir)
    root = Path(args.destdir + site_dir) if args.destdir else Path(site_dir)
    package = root / "merva"
    package.mkdir(parents=True, exist_ok=True)
    for old in root.glob("merva-*.dist-info"):   # an earlier version's
        shutil.rmtree(old)
    installed = []
    for name in args.files:
        target = package / Path(name).name
        print(f"-- Installing: {target}")
        shutil.copyfile(name, target)
        installed.append(target)
    info = root / f"merva-{args.version}.dist-info"
    info.mkdir()
    (info / "METADATA").write_text(metadata(args.version))
    (info / "INSTALLER").write_text("cmake\n")
    (info / "top_level.txt").write_text("merva\n")
    installed += [info / "METADATA", info / "INSTALLER", info / "top_level.txt"]
    lines = [record_line(root, p) for p in installed]
    record = info / "RECORD"
    record.write_text("\n".join(lines + [f"{record.relative_to(root).as_posix()},,"]) + "\n")
    installed.append(record)
    print(f"-- Installing: {info}")
    Path(args.manifest).write_text("".join(f"{p}\n" for p in installed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
