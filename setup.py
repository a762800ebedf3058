"""Builds the Python module sorvik for pip: CMake configures this tree for the interpreter that runs
pip and builds the module's target alone (the library is linked in statically), and the module is
copied to where setuptools packs it. Build files go to build-python/, not to a CMake build/."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def release():
    """The project's release from CMakeLists.txt, in Python's form ("1.01" is 1.1)."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(Sorvik VERSION ([0-9]+(?:\.[0-9]+)*)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return ".".join(str(int(part)) for part in found.group(1).split("."))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11  # a build requirement: Debian's python3-pybind11 when offline

        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DSORVIK_TESTS=OFF", "-DSORVIK_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"], check=True)
        command = ["cmake", "--build", str(build), "--target", "sorvik_python"]
        if self.parallel:
            command += ["-j", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(command, check=True)
        suffix = pathlib.Path(self.get_ext_filename(ext.name)).name
        built = build / "python" / suffix
        if not built.is_file():
            raise RuntimeError(f"CMake built no {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=release(), ext_modules=[Extension("sorvik", sources=[])], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-python"}})
