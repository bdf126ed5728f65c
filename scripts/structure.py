#!/usr/bin/env python3
"""The structure of the code as a graph of folders (C++) and of modules (the page).

Prints every arrow between folders of src/ and between files of web/src/, and
exits with status 1 when the folders or the page's modules form a circle, or
when a folder reaches one its layer puts above it (LAYERS below).

  python3 scripts/structure.py          # check, print problems only
  python3 scripts/structure.py --dot    # the folder graph in Graphviz form
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Lower layers first; a folder may include only its own layer or lower ones.
LAYERS = [
    ["core/util"],
    ["core/threads", "core/settings", "core/hotkey", "core/winstate", "core/privacy", "core/images"],
    ["core/platform", "core/platform/linux"],
    ["core/db"],
    ["core/openai", "core/purge", "core/sync"],
    ["core/state"],
    ["core/app"],
    ["core/capture", "core/tasks"],
    ["core/commands"],
    ["desktop/shared"],
    ["desktop/link"],
    ["desktop/tray/platform/linux"],
    ["desktop/tray", "desktop/window"],
    ["cli"],
]
INCLUDE_DIRS = {"core": ["src/core"], "desktop": ["src/desktop", "src/core"], "cli": ["src/core"]}
CPP_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TS_IMPORT = re.compile(r'''(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s+['"](\.[^'"]+)['"]''')
TS_BARE_IMPORT = re.compile(r'''(?:^|\n)\s*import\s+['"](\.[^'"]+)['"]''')


def cpp_folder_graph():
    edges = {}
    for path in sorted((ROOT / "src").rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(ROOT / "src")
        program = rel.parts[0]
        here = str(rel.parent)
        for name in CPP_INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = None
            candidates = [path.parent / name] + [ROOT / d / name for d in INCLUDE_DIRS[program]]
            for candidate in candidates:
                if candidate.is_file():
                    target = candidate.resolve()
                    break
            if target is None or not target.is_relative_to(ROOT / "src"):
                continue
            there = str(target.relative_to(ROOT / "src").parent)
            if there != here:
                edges.setdefault(here, {}).setdefault(there, []).append(f"{rel} -> {name}")
    return edges


def ts_module_graph():
    base = ROOT / "web/src"
    edges = {}
    for path in sorted(base.rglob("*")):
        if path.suffix not in (".ts", ".vue") or path.name.endswith(".test.ts"):
            continue
        text = path.read_text(encoding="utf-8")
        here = str(path.relative_to(base))
        for specifier in TS_IMPORT.findall(text) + TS_BARE_IMPORT.findall(text):
            target = (path.parent / specifier).resolve()
            for candidate in (target, target.with_suffix(".ts"), Path(str(target) + ".ts"),
                              target / "index.ts"):
                if candidate.is_file():
                    edges.setdefault(here, {}).setdefault(str(candidate.relative_to(base)), [])
                    break
    return edges


def circles(edges):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for succ in edges.get(node, {}):
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in list(edges):
        if node not in index:
            visit(node)
    return found


def layer_of(folder):
    best = None
    for level, names in enumerate(LAYERS):
        for name in names:
            if (folder == name or folder.startswith(name + "/")) and (
                    best is None or len(name) > len(best[1])):
                best = (level, name)
    return None if best is None else best[0]


def main():
    folders = cpp_folder_graph()
    modules = ts_module_graph()
    if "--dot" in sys.argv:
        print("digraph shiye {")
        for source, targets in sorted(folders.items()):
            for target in sorted(targets):
                print(f'  "{source}" -> "{target}";')
        print("}")
        return 0
    problems = []
    for component in circles(folders):
        problems.append("folders in a circle: " + ", ".join(component))
    for component in circles(modules):
        problems.append("page modules in a circle: " + ", ".join(component))
    for source, targets in sorted(folders.items()):
        source_layer = layer_of(source)
        if source_layer is None:
            problems.append(f"folder {source} has no layer in scripts/structure.py")
            continue
        for target, why in sorted(targets.items()):
            target_layer = layer_of(target)
            if target_layer is not None and target_layer > source_layer:
                problems.append(f"arrow back up: {source} -> {target} ({why[0]})")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(folders)} folders, {len(modules)} page modules: no circle, no arrow back up")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
