#!/usr/bin/env bash
# Builds the Debian packages corvane and corvane-desktop into build/package/ and checks them with
# lintian (any error fails). With --test it then installs, upgrades, removes and purges them on
# this machine (root only; see tests/package/test_package.py). Usage: scripts/package.sh [--test]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

out=$root/build/package
# dpkg-buildpackage builds inside the source tree and writes the packages beside it: it works on a
# copy without the build trees, at a fixed place so that ccache finds its earlier results.
work=$root/build/package-source
rm -rf "$work"
mkdir -p "$work/corvane" "$out"
tar -C "$root" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . |
  tar -C "$work/corvane" -xf -

if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$work
fi
export DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$(nproc)"
(cd "$work/corvane" && dpkg-buildpackage --build=binary --no-sign >"$work/build.log" 2>&1) || {
  tail -n 50 "$work/build.log" >&2
  echo "dpkg-buildpackage failed; the whole log is $work/build.log" >&2
  exit 1
}
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
# The tool that wrote the packaged gc.xml and unit: the package test compares with it.
cp "$work"/corvane/obj-*/bin/corvane-package-files "$out"/
rm -rf "$work"
ls -1 "$out"/*.deb

# Errors fail the build; warnings and notes are printed for the record.
lintian --fail-on error "$out"/*.changes

if [[ "${1:-}" == "--test" ]]; then
  cd "$root/tests/package"
  CORVANE_PACKAGE_DIR=$out CORVANE_PACKAGE_FILES=$out/corvane-package-files \
    timeout 900 python3 -m unittest -v test_package
fi
