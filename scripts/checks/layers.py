#!/usr/bin/env python3
"""The layering rules of src/, checked on every #include.

The table below is the one statement of the layers; docs/ARCHITECTURE.md shows
the same table and this check fails when the two differ. A folder includes only
folders of its own layer or below, there is no include cycle between folders
at any depth (a folder and its sub-folders are folders of their own),
GUI, GLib, GIO, D-Bus, WebKit and X11 headers are included only under
src/platform/, only src/app/ (and the platform itself) includes a backend, and
src/state/ names no record of a higher layer. A folder split into rooms (ROOMS,
also shown in docs/ARCHITECTURE.md) keeps every file in one of them, and a room
includes only its own room or one listed before it. Every folder of src/ has its README.md.
"""
import pathlib
import re
import sys

LAYERS = {
    1: ["core", "platform"],
    2: ["config", "pac", "net"],
    3: ["state"],
    4: ["shell", "notify"],
    5: ["events", "sync", "office", "securebrowser", "meetings", "update"],
    6: ["session", "tray", "commands"],
    7: ["app", "main.cpp"],
}
LAYER_OF = {folder: layer for layer, folders in LAYERS.items() for folder in folders}

# Folders split into rooms, lowest first: a room includes only its own room or a lower one.
ROOMS = {
    "sync": ["containers", "store", "engine", "loop"],
}

SYSTEM_GUI = re.compile(
    r"#\s*include\s*<(gtk|gdk|gdk-pixbuf|glib|glib-object|gio|gobject|webkit2?|JavaScriptCore|jsc|X11|dbus|"
    r"libsecret|keybinder|libnotify|cairo|pango|atk)[/.-]")
LOCAL_INCLUDE = re.compile(r'#\s*include\s*"([a-z_]+)/([^"]*)"')
BACKEND_INCLUDE = re.compile(r'#\s*include\s*"platform/(headless|gtk|gnome|dbus|secret_service|linux)/')
BACKEND_USERS = ("app", "platform")


def folder_of(root, path):
    parts = path.relative_to(root).parts
    return parts[0]


def room_of(folder, rest):
    """The room of a path inside a folder with rooms ("store" of "store/x.h"), else None."""
    first = rest.split("/", 1)[0]
    return first if "/" in rest and first in ROOMS[folder] else None


def node_of(path_in_src):
    """The include graph's node of a file: its folder at whatever depth ("platform/linux" of
    "platform/linux/x.h"), so a folder and its sub-folder are two nodes and a cycle between them
    shows; a file directly in src/ is a node of its own."""
    parent = pathlib.PurePosixPath(path_in_src).parent.as_posix()
    return path_in_src if parent == "." else parent


def docs_table(docs):
    """The layer table of docs/ARCHITECTURE.md: {layer: [folders]}."""
    table = {}
    for line in docs.read_text(encoding="utf-8").splitlines():
        match = re.match(r"\|\s*(\d+)\s*\|([^|]*)\|", line)
        if not match:
            continue
        names = re.findall(r"`src/([a-z_]+)/?`|`src/(main\.cpp)`", match.group(2))
        table[int(match.group(1))] = [a or b for a, b in names]
    return table


def docs_rooms(docs):
    """The room table of docs/ARCHITECTURE.md: {folder: [rooms, lowest first]}."""
    table = {}
    for line in docs.read_text(encoding="utf-8").splitlines():
        match = re.match(r"\|\s*`src/([a-z_]+)/`\s*\|([^|]*)\|", line)
        if match:
            table[match.group(1)] = re.findall(r"`([a-z_]+)/`", match.group(2))
    return table


def find_cycle(edges):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return trail + [node, nxt]
            if nxt not in state:
                found = visit(nxt, trail + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main():
    # The checkout to check: this script's own, or the one named on the command line.
    repo = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    src = repo / "src"
    errors = []
    edges = {}
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp") and p.is_file())
    higher = sorted(f for f, layer in LAYER_OF.items() if layer > LAYER_OF["state"] and f != "main.cpp")
    higher_name = re.compile(r"\b(?:varnisk::)?(" + "|".join(higher) + r")::|namespace varnisk::(" + "|".join(higher) + r")\b")
    for path in files:
        rel = path.relative_to(repo)
        own = folder_of(src, path)
        if own not in LAYER_OF:
            if path.parent != src or path.name != "pch.h":
                errors.append(f"{rel}: folder `{own}` is not in the layer table")
            continue
        own_room = None
        if own in ROOMS:
            own_room = room_of(own, path.relative_to(src / own).as_posix())
            if own_room is None:
                errors.append(f"{rel}: src/{own}/ keeps its files in its rooms {ROOMS[own]}")
                continue
        own_node = node_of(path.relative_to(src).as_posix())
        text = path.read_text(encoding="utf-8")
        for number, line in enumerate(text.splitlines(), 1):
            where = f"{rel}:{number}"
            if SYSTEM_GUI.search(line) and own != "platform":
                errors.append(f"{where}: GUI/GLib/D-Bus header outside src/platform/: {line.strip()}")
            if BACKEND_INCLUDE.search(line) and own not in BACKEND_USERS:
                errors.append(f"{where}: only src/app/ picks a backend: {line.strip()}")
            match = LOCAL_INCLUDE.search(line)
            if match:
                target = match.group(1)
                if target not in LAYER_OF:
                    continue  # generated or third-party headers ("config/..." is a folder, so listed)
                if LAYER_OF[target] > LAYER_OF[own]:
                    errors.append(f"{where}: upward include, {own} (layer {LAYER_OF[own]}) -> {target} "
                                  f"(layer {LAYER_OF[target]})")
                target_room = None
                if target in ROOMS:
                    target_room = room_of(target, match.group(2))
                    if target_room is None:
                        errors.append(f"{where}: `{target}/` files live in its rooms {ROOMS[target]}: {line.strip()}")
                        continue
                    if target == own and ROOMS[own].index(target_room) > ROOMS[own].index(own_room):
                        errors.append(f"{where}: upward include between rooms, {own_node} -> {target}/{target_room} "
                                      f"(order {' < '.join(ROOMS[own])})")
                target_node = node_of(f"{target}/{match.group(2)}")
                if target_node != own_node:
                    edges.setdefault(own_node, set()).add(target_node)
            if own == "state" and not line.lstrip().startswith("//"):
                named = higher_name.search(line)
                if named:
                    errors.append(f"{where}: src/state/ names a record of layer {LAYER_OF[named.group(1) or named.group(2)]}: "
                                  f"{line.strip()}")
    cycle = find_cycle(edges)
    if cycle:
        errors.append("include cycle between folders: " + " -> ".join(cycle))
    for folder in sorted(p for p in [src, *src.rglob("*")] if p.is_dir()):
        if folder != src and not (folder / "README.md").is_file():
            errors.append(f"{folder.relative_to(repo)}/: no README.md (what it owns, who may call it, its invariants, its tests)")
    documented = docs_table(repo / "docs" / "ARCHITECTURE.md")
    if documented != LAYERS:
        errors.append(f"docs/ARCHITECTURE.md's layer table differs from this check's: {documented} != {LAYERS}")
    documented_rooms = docs_rooms(repo / "docs" / "ARCHITECTURE.md")
    if documented_rooms != ROOMS:
        errors.append(f"docs/ARCHITECTURE.md's room table differs from this check's: {documented_rooms} != {ROOMS}")
    for error in errors:
        print(error)
    count = sum(len(t) for t in edges.values())
    if errors:
        print(f"layers: {len(errors)} problem(s) in {len(files)} files")
        return 1
    print(f"layers: {len(files)} files, {count} include edges between folders; no upward edge, no cycle, "
          "rooms in order, GUI/GLib/D-Bus headers only under src/platform/, backends picked only by src/app/, "
          "no higher-layer record named in src/state/, a README in every folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
