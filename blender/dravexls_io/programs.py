# Finds the dravexls programs and runs them, their messages returned as lines.
import os
import shutil
import subprocess
import sys

_EXE = ".exe" if sys.platform == "win32" else ""


def find(name, folder=""):
    """The program NAME: in FOLDER when one is set, else beside the add-on's
    install (the installed tree has it in PREFIX/bin, the Windows ZIP beside the
    add-on's ZIP), else on PATH. None when it is nowhere."""
    if folder:
        path = os.path.join(bpy_abspath(folder), name + _EXE)
        return path if os.path.isfile(path) else None
    here = os.path.dirname(os.path.abspath(__file__))
    up = here
    for _ in range(5):
        up = os.path.dirname(up)
        for candidate in (os.path.join(up, name + _EXE), os.path.join(up, "bin", name + _EXE)):
            if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
                return candidate
    return shutil.which(name)


def bpy_abspath(path):
    try:
        import bpy
        return bpy.path.abspath(path)
    except ImportError:
        return path


def run(argv, stdout_path, folder):
    """Runs argv in folder (a temporary one: dravexls-gltf writes its texture copy
    script into the current folder) with its standard output into stdout_path:
    (status, stderr lines)."""
    with open(stdout_path, "wb") as out:
        try:
            p = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=folder)
        except OSError as e:
            return 1, [f"{argv[0]}: {e.strerror}"]
    lines = [l for l in p.stderr.decode("utf-8", "replace").splitlines() if l.strip()]
    return p.returncode, lines

