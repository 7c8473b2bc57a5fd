#!/usr/bin/env python3
"""Refuses an include that crosses the layers of the README's Architecture drawing.

Each folder of src/ (the longest matching prefix of a file's path) may include only the
prefixes its row names; "system" headers in <> are free. A known crossing that is still to be
moved is listed in MOVING with its file, so that the check holds today and no new one is added.
  check_layers.py [source root]        (default: the src/ beside this folder's parent)
Exit code 1 and one line per crossing when an include is outside its folder's layers.
"""
import pathlib
import re
import sys

# The interfaces of src/platform/ (its own headers, not its backends') and the result type:
# every core library reaches the system only through these.
BASE = ["result.hpp", "platform/*.hpp"]
CORE = {
    "model": ["model/"],
    "store": ["store/", "model/"],
    "exchange": ["exchange/", "store/", "model/"],
    "update": ["update/", "exchange/", "model/", "config/updater_settings.hpp"],
    "engine": ["engine/", "store/", "model/"],
    "commands": ["commands/", "engine/", "update/", "exchange/", "store/", "model/"],
}
ALLOWED = {folder: prefixes + BASE for folder, prefixes in CORE.items()}
ALLOWED.update({
    # The program's assembly: the whole core, the configuration and the backends it wires.
    "app": ["app/", "app_context.hpp", "platform/"] + sum(CORE.values(), []) + BASE,
    # The interfaces know values only.
    "platform": ["platform/*.hpp", "result.hpp", "model/"],
    "platform/linux/posix": ["platform/linux/posix/"] + BASE,
    "platform/linux/x11": ["platform/linux/x11/", "platform/linux/posix/", "model/"] + BASE,
    "platform/linux/curl": ["platform/linux/curl/", "platform/linux/posix/"] + BASE,
    "platform/linux/gtk": ["platform/linux/gtk/", "platform/linux/x11/", "platform/linux/curl/",
                           "platform/linux/posix/", "app_context.hpp", "model/"] + BASE,
})

# Crossings still to be moved to their layer: (file under src/, included header).
MOVING = {
    ("platform/updater.hpp", "update/update.hpp"),
    ("platform/app.hpp", "app_context.hpp"),
    ("platform/linux/gtk/gtk_app.hpp", "commands/dispatch.hpp"),
    ("platform/linux/gtk/gtk_webview.cpp", "commands/dispatch.hpp"),
    ("platform/linux/gtk/gtk_app.cpp", "update/update.hpp"),
    ("platform/linux/curl/curl_updater.hpp", "update/update.hpp"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def allowed(prefix, header):
    if prefix == "platform/*.hpp":
        return header.startswith("platform/") and "/" not in header[len("platform/"):]
    return header == prefix if not prefix.endswith("/") else header.startswith(prefix)


def folder_of(rel):
    parts = rel.split("/")[:-1]
    while parts:
        key = "/".join(parts)
        if key in ALLOWED:
            return key
        parts.pop()
    return None


def crossings(src):
    out = []
    seen = set()
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c"):
            continue
        rel = path.relative_to(src).as_posix()
        folder = folder_of(rel)
        if folder is None:  # the top of src/: result.hpp
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if (rel, header) in MOVING:
                seen.add((rel, header))
                continue
            # A header beside the file, named without its folder.
            if "/" not in header and (path.parent / header).exists():
                continue
            if not any(allowed(p, header) for p in ALLOWED[folder]):
                out.append(f"src/{rel}: includes \"{header}\", outside the layers of src/{folder}/")
    # A crossing that was moved leaves the list too, so that it cannot come back unseen.
    for rel, header in sorted(MOVING - seen):
        if (src / rel).exists():
            out.append(f"src/{rel}: no longer includes \"{header}\": take it out of MOVING")
    return out


def main():
    src = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parents[2] / "src"
    found = crossings(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) cross a layer: move the code to its layer, or the header "
              "to the layer both use")
        return 1
    print(f"layers: every include of {src} stays within its folder's layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
