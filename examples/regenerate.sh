#!/bin/sh
# Rebuild SHADE.para, DEM.asc and MERVA.seg in this directory.
# Uses the installed matplotlib sample data if present, otherwise fetches the
# Debian package python-matplotlib-data and unpacks it into a temp dir
# (nothing is installed).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
npz=/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz
if [ ! -f "$npz" ]; then
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    chmod a+rwx "$tmp"   # let apt fetch as its own unprivileged user
    (cd "$tmp" && apt-get download python-matplotlib-data >/dev/null && dpkg -x python-matplotlib-data_*.deb x)
    npz="$tmp/x/usr/share/matplotlib/mpl-data/sample_data/jacksboro_fault_dem.npz"
fi
python3 "$here/make_sample.py" "$npz" "$here"
