"""Builds the orvocalib package with the project's CMake build: the pybind11 module _core, the
library it loads (liborvocalib, put beside it in the package) and the Python layer with the default
settings. Run by pip install --no-build-isolation . (pyproject.toml); ORVO_BUILD_JOBS sets the
build's parallelism (default 4)."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(OrvoCalib VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_py):
    """build_py, then the CMake build of the module into the package being built."""

    def run(self):
        super().run()
        build_temp = self.get_finalized_command("build").build_temp
        build = os.path.join(os.path.abspath(build_temp), "orvocalib-cmake")
        jobs = os.environ.get("ORVO_BUILD_JOBS", "4")
        subprocess.check_call(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                               "-DORVO_BUILD_TESTS=OFF", "-DORVO_BUILD_BENCH=OFF",
                               "-DORVO_BUILD_PYTHON=ON", "-DORVO_PYTHON_WHEEL=ON",
                               "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "--target", "orvocalib_python", "-j", jobs])
        built = os.path.join(build, "python", "orvocalib")
        if not any(n.startswith("_core") for n in os.listdir(built)):
            raise RuntimeError("the CMake build made no orvocalib module (pybind11-dev and python3-dev "
                               "installed? scripts/install-deps.sh)")
        target = os.path.join(os.path.abspath(self.build_lib), "orvocalib")
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.startswith("_core") or name.endswith((".py", ".yaml")):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))
        # The library under its SONAME, which the module's run path ($ORIGIN) finds.
        lib = os.path.join(build, "lib")
        sonames = [n for n in os.listdir(lib) if re.fullmatch(r"liborvocalib\.so\.[0-9]+", n)]
        if len(sonames) != 1:
            raise RuntimeError("expected one liborvocalib.so.N in %s, found %s" % (lib, sonames))
        shutil.copy(os.path.join(lib, sonames[0]), os.path.join(target, sonames[0]))
        with open(os.path.join(target, "py.typed"), "w"):
            pass


class BinaryDistribution(Distribution):
    """The package holds a compiled module: the wheel is tagged for this interpreter and platform."""

    def has_ext_modules(self):
        return True


# Out of the way of the developer's build/ folder (make build): build-pip/, or ORVO_PIP_BUILD_DIR.
BUILD_BASE = os.environ.get("ORVO_PIP_BUILD_DIR") or os.path.join(HERE, "build-pip")

setup(version=project_version(), cmdclass={"build_py": CMakeBuild}, distclass=BinaryDistribution,
      package_data={"orvocalib": ["*.pyi"]}, zip_safe=False,
      options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}})
