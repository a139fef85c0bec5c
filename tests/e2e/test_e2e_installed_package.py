"""The installed package: `cmake --install` into a temporary prefix, then a program outside the
tree builds against it with find_package (shared and static) and with pkg-config, and runs; the
Python package installs into a virtual environment without any network access."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CONSUMER = Path(__file__).resolve().parent / "installed_consumer"
EXPECTED_OUTPUT = "started 0 greeting hello priority 1\n"


def _run(command, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    assert done.returncode == 0, f"{command}:\n{done.stdout}{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def prefix(build_dir, tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    _run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)])
    return prefix


def test_installed_files(prefix):
    for path in ("include/letterdove/letterdove.h", "include/letterdove/cgi_context.h",
                 "lib/libletterdove.so.1", "lib/libletterdove.a", "lib/pkgconfig/letterdove.pc",
                 "lib/cmake/Letterdove/LetterdoveConfig.cmake", "bin/letterdove"):
        assert (prefix / path).exists(), path
    # The tool finds the library beside it and answers a bad command line with 64.
    assert subprocess.run([str(prefix / "bin/letterdove"), "mail"], capture_output=True,
                          timeout=30).returncode == 64


def test_find_package_build_against_the_prefix(prefix, tmp_path):
    build = tmp_path / "build"
    _run(["cmake", "-S", str(CONSUMER), "-B", str(build), "-G", "Ninja",
          f"-DCMAKE_PREFIX_PATH={prefix}"])
    _run(["cmake", "--build", str(build)])
    for program in ("consumer_shared", "consumer_static"):
        assert _run([str(build / program)]) == EXPECTED_OUTPUT, program


def test_pkg_config_build_against_the_prefix(prefix, tmp_path):
    environment = dict(os.environ, PKG_CONFIG_PATH=str(prefix / "lib" / "pkgconfig"))
    flags = _run(["pkg-config", "--cflags", "--libs", "letterdove"], env=environment).split()
    program = tmp_path / "consumer"
    _run(["g++", "-std=c++20", str(CONSUMER / "consumer.cpp"), "-o", str(program), *flags,
          f"-Wl,-rpath,{prefix / 'lib'}"])
    assert _run([str(program)]) == EXPECTED_OUTPUT


def test_python_package_installs_without_network(build_dir, tmp_path):
    # A copy: the build writes its own files next to the sources.
    source = tmp_path / "python"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__"))
    environment = tmp_path / "venv"
    # Debian's setuptools and wheel build it: the environment sees the system's packages.
    _run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(environment)])
    _run([str(environment / "bin/pip"), "install", "--no-index", "--no-build-isolation",
          str(source)], env=dict(os.environ, PIP_NO_INDEX="1", LETTERDOVE_WHEEL_LIBRARY="system"))
    probe = ("import letterdove; ld = letterdove.CreateObject('Zentrovale.Letterdove'); "
             "ld.Priority = 1; print(letterdove.__file__, ld.Priority)")
    output = _run([str(environment / "bin/python"), "-c", probe], cwd=tmp_path,
                  env={"PATH": os.environ["PATH"],
                       "LETTERDOVE_LIBRARY": str(build_dir / "libletterdove.so")})
    location, priority = output.split()
    assert Path(location).is_relative_to(environment) and priority == "1", output


def test_a_build_without_googletest_leaves_the_tests_out_and_says_so(tmp_path):
    # As on a machine without libgtest-dev: CMake is told the package is not there.
    build = tmp_path / "build"
    output = _run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"])
    assert "GoogleTest not found: the unit tests are left out" in output, output
    assert "LETTERDOVE_BUILD_TESTS=OFF" in output
    targets = _run(["ninja", "-C", str(build), "-t", "targets", "all"])
    assert "libletterdove.so" in targets and "component_tests" not in targets
