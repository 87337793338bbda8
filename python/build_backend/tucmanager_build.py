"""tucmanager_build - the package's own build backend (PEP 517), on the standard library alone.

The package is plain Python files, so its wheel is a zip of them and of the metadata that
pyproject.toml gives: nothing to compile and nothing to fetch. Written here rather than
taken from setuptools, whose wheels need the separate ``wheel`` package, which a fresh
virtual environment does not have and an offline machine cannot get.
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None  # type: ignore[assignment]

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "tucmanager"
_TAG = "py3-none-any"
_WHEEL_FILE = "Wheel-Version: 1.0\nGenerator: tucmanager_build\nRoot-Is-Purelib: true\nTag: %s\n"


def _project() -> Dict[str, Any]:
    """The [project] table of pyproject.toml."""
    if tomllib is None:
        raise RuntimeError("building tucmanager needs Python 3.11 or later (tomllib)")
    with open(os.path.join(_SOURCE, "pyproject.toml"), "rb") as stream:
        return dict(tomllib.load(stream)["project"])


def _metadata(project: Dict[str, Any]) -> str:
    """Core metadata 2.1 of the project."""
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project["description"],
    ]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    license_ = project.get("license", {})
    if "text" in license_:
        lines.append("License: " + license_["text"])
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    text = "\n".join(lines) + "\n"
    readme = project.get("readme")
    if readme:
        with open(os.path.join(_SOURCE, readme), encoding="utf-8") as stream:
            text += "Description-Content-Type: text/markdown\n\n" + stream.read()
    return text


def _dist_info(project: Dict[str, Any]) -> str:
    return "%s-%s.dist-info" % (project["name"].replace("-", "_"), project["version"])


def _package_files() -> List[Tuple[str, str]]:
    """(path in the wheel, path on disk) of every file of the package, caches left out."""
    found = []
    root = os.path.join(_SOURCE, _PACKAGE)
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if d != "__pycache__")
        for name in sorted(files):
            if name.endswith((".py", ".typed")):
                path = os.path.join(directory, name)
                found.append((os.path.relpath(path, _SOURCE).replace(os.sep, "/"), path))
    return found


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "%s,sha256=%s,%d" % (name, digest.decode("ascii"), len(data))


def _metadata_files(project: Dict[str, Any]) -> Dict[str, bytes]:
    return {
        "METADATA": _metadata(project).encode("utf-8"),
        "WHEEL": (_WHEEL_FILE % _TAG).encode("ascii"),
        "top_level.txt": (_PACKAGE + "\n").encode("ascii"),
    }


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(
    metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None
) -> str:
    project = _project()
    dist_info = _dist_info(project)
    os.makedirs(os.path.join(metadata_directory, dist_info), exist_ok=True)
    for name, data in _metadata_files(project).items():
        with open(os.path.join(metadata_directory, dist_info, name), "wb") as stream:
            stream.write(data)
    return dist_info


def build_wheel(
    wheel_directory: str,
    config_settings: Optional[Dict[str, Any]] = None,
    metadata_directory: Optional[str] = None,
) -> str:
    project = _project()
    dist_info = _dist_info(project)
    wheel_name = "%s-%s-%s.whl" % (project["name"].replace("-", "_"), project["version"], _TAG)
    records = []
    path = os.path.join(wheel_directory, wheel_name)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, path in _package_files():
            with open(path, "rb") as stream:
                data = stream.read()
            wheel.writestr(name, data)
            records.append(_record_line(name, data))
        for leaf, data in _metadata_files(project).items():
            name = dist_info + "/" + leaf
            wheel.writestr(name, data)
            records.append(_record_line(name, data))
        record = dist_info + "/RECORD"
        wheel.writestr(record, "\n".join(records + [record + ",,"]) + "\n")
    return wheel_name


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    project = _project()
    base = "%s-%s" % (project["name"].replace("-", "_"), project["version"])
    with tarfile.open(os.path.join(sdist_directory, base + ".tar.gz"), "w:gz") as sdist:
        for name in ("pyproject.toml", "README.md"):
            sdist.add(os.path.join(_SOURCE, name), base + "/" + name)
        sdist.add(os.path.join(_SOURCE, "build_backend", "tucmanager_build.py"),
                  base + "/build_backend/tucmanager_build.py")
        for name, path in _package_files():
            sdist.add(path, base + "/" + name)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata(project).encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return base + ".tar.gz"
