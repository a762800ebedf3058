"""Restored files and extracted records placed under their real names."""
import os
import shutil


def place(folder, files):
    """files: (the file under its wildcard's name, its real path below folder) pairs. Each is
    hard-linked, so that a genome is not stored twice, or copied where the file system has no links."""
    os.makedirs(folder, exist_ok=True)
    for made, name in files:
        parts = name.split("/")
        if os.path.isabs(name) or any(part in ("", ".", "..") for part in parts):
            raise ValueError(f"{name!r} is not a path below the input directory")
        target = os.path.join(folder, *parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            os.link(made, target)
        except OSError:
            shutil.copyfile(made, target)
