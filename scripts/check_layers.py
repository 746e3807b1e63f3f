#!/usr/bin/env python3
"""Checks that the engine's folders include one way only:
image <- proc <- codecs <- io <- app <- cli, ui.

Every quoted include of a source file under one of these folders must name a
header of its own layer or of a lower one. Prints each upward include and
exits with 1 when there is one."""
import pathlib
import re
import sys

LAYERS = ["image", "proc", "codecs", "io", "app", "cli", "ui"]
# cli and ui stand side by side: neither may include the other.
RANK = {"image": 0, "proc": 1, "codecs": 2, "io": 3, "app": 4, "cli": 5, "ui": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z0-9_]+)/')


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    bad = []
    for layer in LAYERS:
        folder = root / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".inc"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or m.group(1) not in RANK:
                    continue
                target = m.group(1)
                if RANK[target] > RANK[layer] or (RANK[target] == RANK[layer] and target != layer):
                    bad.append(f"{path.relative_to(root)}:{number}: {layer}/ includes {target}/")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
