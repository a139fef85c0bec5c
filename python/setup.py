"""Builds the letterdove wheel. Beside the Python package it carries the C++ library itself:
the build runs CMake on the checkout this folder belongs to (or $LETTERDOVE_SOURCE) and puts
libletterdove.so.1 into the package, so the wheel is tagged for this platform and works on a
machine without the library installed. With LETTERDOVE_WHEEL_LIBRARY=system the wheel holds
only Python code and uses the installed library (a system with libletterdove1, or a prefix
made by cmake --install and found by the loader)."""

import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # without the wheel package only sdists and plain installs are made
    bdist_wheel = None

HERE = Path(__file__).resolve().parent


def _bundles_library():
    return os.environ.get("LETTERDOVE_WHEEL_LIBRARY", "bundled") != "system"


def _source_tree():
    source = Path(os.environ.get("LETTERDOVE_SOURCE", HERE.parent))
    if not (source / "CMakeLists.txt").exists() or not (source / "src").is_dir():
        sys.exit(f"letterdove: no C++ source tree at {source} to build the library from; set "
                 "LETTERDOVE_SOURCE to the checkout, or LETTERDOVE_WHEEL_LIBRARY=system to "
                 "use the installed library")
    return source


class BuildWithLibrary(build_py):
    """build_py that also builds the C++ library with CMake and copies it into the package."""

    def run(self):
        super().run()
        if not _bundles_library():
            return
        for tool in ("cmake", "c++"):
            if shutil.which(tool) is None:
                sys.exit(f"letterdove: building the wheel needs {tool} (apt-get install cmake "
                         "g++ pkg-config libssl-dev libidn2-dev libmagic-dev), or "
                         "LETTERDOVE_WHEEL_LIBRARY=system")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        with tempfile.TemporaryDirectory(prefix="letterdove-wheel-") as build:
            configure = ["cmake", "-S", str(_source_tree()), "-B", build, *generator,
                         "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DLETTERDOVE_BUILD_TESTS=OFF"]
            subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", build, "--target", "letterdove", "-j",
                            str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
            library = Path(build) / "libletterdove.so.1"
            target = Path(self.build_lib) / "letterdove" / "libletterdove.so.1"
            # The real file, not the link chain; debug information left out of the wheel.
            shutil.copyfile(library.resolve(), target)
            subprocess.run(["strip", "--strip-debug", str(target)], check=False)


class PlatformDistribution(Distribution):
    def has_ext_modules(self):  # a compiled part inside: not a pure wheel
        return _bundles_library()


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """py3-none-<platform>: the library is loaded with ctypes, so any Python 3 takes it,
        but only on the platform it was built for."""

        def get_tag(self):
            python, abi, platform = super().get_tag()
            if _bundles_library():
                python, abi = "py3", "none"
                platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
            return python, abi, platform

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=PlatformDistribution)
