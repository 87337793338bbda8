"""test_host_directory.py - where a Python program's settings file and backup lie when nothing
names the host directory: beside the program file it runs, never beside the interpreter; and,
for an interpreter that runs no program file, nowhere, with a refusal that says what to give."""

import json
import os
import subprocess
import sys
import zipfile

import pytest

import tucmanager
from conftest import child_environment
from tucmanager import _host

# Reports the settings file's path and the backup's (or their refusals), then names the
# directory LATER_DIR in TUCMANAGER_HOST_DIR and backs up once more with the same counter.
PROBE = r"""
import json, os, sys
import tucmanager

def attempt(what):
    try:
        return what()
    except tucmanager.OperationalError as error:
        return "refused: " + error.reason

def backup(counter):
    path = counter.backup_path
    # Where the fault is, the backup is not left beside the interpreter.
    if os.path.dirname(path) != os.path.dirname(os.path.realpath(sys.executable)):
        counter.backup()
    return path

report = {"settings": attempt(lambda: tucmanager.Account().settings_path)}
with tucmanager.Counter() as counter:
    report["backup"] = attempt(lambda: backup(counter))
    os.environ["TUCMANAGER_HOST_DIR"] = os.environ["LATER_DIR"]
    report["later"] = attempt(lambda: backup(counter))
print(json.dumps(report))
"""


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


# Each way of starting Python: its command line (and standard input) in `root`, and the
# directory it holds, or None for a program that is no file.
def script(root):
    return [str(write(root / "prog" / "probe.py", PROBE))], None, root / "prog"


def linked_script(root):
    real = write(root / "real" / "probe.py", PROBE)
    (root / "bin").mkdir(parents=True)
    (root / "bin" / "probe").symlink_to(real)
    return [str(root / "bin" / "probe")], None, root / "real"


def module(root):
    write(root / "mods" / "tuc_probe.py", PROBE)
    return ["-m", "tuc_probe"], None, root / "mods"


def zip_application(root):
    (root / "apps").mkdir(parents=True)
    with zipfile.ZipFile(root / "apps" / "probe.pyz", "w") as archive:
        archive.writestr("__main__.py", PROBE)
    return [str(root / "apps" / "probe.pyz")], None, root / "apps"


def command(root):
    return ["-c", PROBE], None, None


def standard_input(root):
    return ["-"], PROBE, None


@pytest.mark.parametrize(
    "start", [script, linked_script, module, zip_application, command, standard_input]
)
def test_without_a_host_directory_a_program_keeps_its_files_beside_itself(dirs, start):
    root = dirs.root / "programs"
    args, given_input, expected = start(root)
    later = dirs.root / "later"
    later.mkdir()
    env = child_environment(LATER_DIR=str(later))
    del env["TUCMANAGER_HOST_DIR"]
    env["PYTHONPATH"] = os.pathsep.join([str(root / "mods"), env["PYTHONPATH"]])
    elsewhere = dirs.root / "elsewhere"  # the working directory, which is no answer either
    elsewhere.mkdir()
    done = subprocess.run(
        [sys.executable] + args,
        input=given_input,
        cwd=str(elsewhere),
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    if expected is None:
        for what in ("settings", "backup"):
            assert report[what].startswith("refused: "), report
            assert "host_dir=" in report[what] and "TUCMANAGER_HOST_DIR" in report[what]
        # The setting, read at each call, gives the counter's backup its place after all.
        assert report["later"] == str(later / "wevtucinfohistory.dat")
    else:
        assert report["settings"] == str(expected / "tuclient.ini")
        assert report["backup"] == str(expected / "wevtucinfohistory.dat")
        assert (expected / "wevtucinfohistory.dat").exists()
        # A counter keeps the directory it was opened with.
        assert report["later"] == report["backup"]
    interpreter = os.path.dirname(os.path.realpath(sys.executable))
    assert interpreter not in {os.path.dirname(report[what]) for what in ("settings", "backup")}


@pytest.mark.skipif(not os.path.exists("/proc/self/exe"), reason="needs /proc/self/exe")
def test_a_host_that_embeds_python_keeps_the_library_s_default(monkeypatch):
    # Its executable is its own, not the interpreter: the settings lie beside it, as they
    # do for every host of the library.
    monkeypatch.delenv("TUCMANAGER_HOST_DIR")
    monkeypatch.setattr(_host, "_process_executable", lambda: "/opt/host/bin/host")
    executable = os.path.dirname(os.readlink("/proc/self/exe"))
    account = tucmanager.Account()
    try:
        assert account.settings_path == os.path.join(executable, "tuclient.ini")
    finally:
        account.close()
