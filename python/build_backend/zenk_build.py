"""A PEP 517 build backend for the module zenk: configures the project's CMake
build for the interpreter that runs it, builds the module's target and packs
the package into a wheel. It needs CMake, a C++20 compiler and pybind11 (on
Debian: cmake, g++, pybind11-dev, python3-dev), and no Python package, so
that pip install --no-build-isolation works without the registry."""
import base64
import hashlib
import io
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
NAME = "zenk"


def version():
    """The project's version, from the one place it is kept: zenk.h."""
    header = (ROOT / "codec" / "include" / "zenk.h").read_text()
    parts = [re.search(rf"#define ZENK_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def metadata():
    """The core metadata, which the python3-zenk package installs too."""
    return (ROOT / "python" / "METADATA.in").read_text().replace("@ZENK_VERSION@", version())


def _tag():
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _dist_info():
    return f"{NAME}-{version()}.dist-info"


def _build_package(build_dir):
    """Builds the module's target; returns the folder of the package."""
    configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython3_EXECUTABLE={sys.executable}", "-DZENK_BUILD_PYTHON=ON",
                 "-DZENK_BUILD_TESTS=OFF", "-DZENK_BUILD_GUI=OFF", "-DZENK_BUILD_BENCH=OFF"]
    subprocess.run(configure, check=True, stdout=sys.stderr)
    jobs = str(os.cpu_count() or 1)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "zenk_python", "-j", jobs],
                   check=True, stdout=sys.stderr)
    return pathlib.Path(build_dir) / "python" / NAME


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = pathlib.Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(metadata())
    return folder.name


def _write_wheel(wheel_directory, files):
    """A wheel of `files` (name in the wheel: bytes) and its metadata."""
    wheel_name = f"{NAME}-{version()}-{_tag()}.whl"
    info = _dist_info()
    files[f"{info}/METADATA"] = metadata().encode()
    files[f"{info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: zenk_build\nRoot-Is-Purelib: false\n"
                              f"Tag: {_tag()}\n").encode()
    record = [_record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return wheel_name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory() as build_dir:
        package = _build_package(build_dir)
        files = {}
        for path in sorted(package.iterdir()):
            if path.is_file() and path.suffix in (".py", ".pyi", ".so", ".typed"):  # no __pycache__
                files[f"{NAME}/{path.name}"] = path.read_bytes()
        return _write_wheel(wheel_directory, files)


# An editable install (PEP 660) imports the package's Python files from the
# source tree, so that an edit shows at the next import, and its compiled
# part from a build kept under build/ for this interpreter; a change to the
# C++ sources needs the install run again. The finder puts both folders on
# the package's path, the source first.
_EDITABLE_FINDER = """\
import importlib.util
import sys

_SOURCE = {source!r}
_BUILT = {built!r}


class _EditableFinder:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name != {name!r}:
            return None
        return importlib.util.spec_from_file_location(
            name, _SOURCE + "/__init__.py", submodule_search_locations=[_SOURCE, _BUILT])


def install():
    if _EditableFinder not in sys.meta_path:
        sys.meta_path.insert(0, _EditableFinder)
"""


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
    return prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    build_dir = ROOT / "build" / f"python-editable-{_tag()}"
    package = _build_package(build_dir)
    finder = f"__editable___{NAME}_finder"
    source = ROOT / "python" / NAME
    files = {
        f"{finder}.py": _EDITABLE_FINDER.format(source=str(source), built=str(package), name=NAME).encode(),
        f"__editable__.{NAME}.pth": f"import {finder}; {finder}.install()\n".encode(),
    }
    return _write_wheel(wheel_directory, files)


def build_sdist(sdist_directory, config_settings=None):
    """The sources as git tracks them (or the whole tree without build/)."""
    base = f"{NAME}-{version()}"
    try:
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, check=True, capture_output=True).stdout
        names = [name for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        names = [str(path.relative_to(ROOT)) for path in ROOT.rglob("*")
                 if path.is_file() and "build" not in path.relative_to(ROOT).parts[:1]]
    sdist_name = base + ".tar.gz"
    with tarfile.open(pathlib.Path(sdist_directory) / sdist_name, "w:gz") as archive:
        for name in names:
            archive.add(ROOT / name, f"{base}/{name}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = metadata().encode()
        info.size = len(data)
        archive.addfile(info, io.BytesIO(data))
    return sdist_name
