#!/usr/bin/env python3
"""Checks that the native code's #include lines follow the CMake link graph.

Reads the targets that cmake/layering.cmake writes at configure time and
the #include lines of their sources and headers. It fails, naming the file,
the line and the targets, when

- the link graph of our own targets has a cycle, or
- a file of target T includes a header of our tree that T may not use, or
- the folders of the studio (app/<part>) include each other in a circle:
  drawn as a graph of folders, with an arrow from each folder to the
  folders whose headers its libraries' files include, no arrow may point
  back up. (Test programs stand above every layer and are not drawn.)

T may use its own headers, those of the targets it links directly and those
that these pass on (PUBLIC or INTERFACE links, followed transitively: what
CMake hands T as usage requirements). A private link of a library that T
links is not passed on. Headers outside the source tree (the standard
library, fmt, GoogleTest, ...) are always allowed.

Who owns a header:
- a public header (one inside a folder that a library declares as its
  include folder) belongs to the library that lists it among its sources.
  Else the libraries of the same top folder whose folder holds the include
  folder or carries the header's folder name (velkac/hal for
  velkac/include/velkac/hal/) are asked, in turn: the one that compiles a
  source of the header's name (memory_map.cpp for memory_map.hpp), the one
  named after the header (support_json for support/json.hpp), the one named
  after its folder (velkac_rung for velkac/rung/analysis.hpp). When that
  leaves none or several, the header is to be listed among the sources of
  its library; the check says so.
- a private header (outside every include folder) is part of what includes
  it: a target may include it when the target has sources in the header's
  folder or links a library that has; its own #include lines are then
  checked as the including target's. A header in a folder without any
  library's sources (the tests' helpers) may be included by any test
  program.
"""

import argparse
import json
import os
import re
import sys
from collections import defaultdict

INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY", "MODULE_LIBRARY"}
HEADER_SUFFIXES = (".hpp", ".h", ".hh", ".inc", ".ipp")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".cxx")


def link_items(values, passed_on_only):
    """Target names in a LINK_LIBRARIES / INTERFACE_LINK_LIBRARIES list.

    With passed_on_only, $<LINK_ONLY:x> (a static library's private link)
    is left out: it reaches the link line, not the compiler."""
    items = []
    for value in values:
        for raw in re.split(r";", value):
            raw = raw.strip()
            if not raw:
                continue
            if raw.startswith("$<LINK_ONLY:"):
                if passed_on_only:
                    continue
                raw = raw[len("$<LINK_ONLY:"):-1]
            match = re.fullmatch(r"\$<LINK_LIBRARY:[A-Z_]+,(.*)>", raw)
            if match:
                items.extend(part.strip() for part in match.group(1).split(","))
                continue
            match = re.fullmatch(r"\$<BUILD_INTERFACE:(.*)>", raw)
            if match:
                raw = match.group(1)
            items.append(raw)
    return items


def named(target, name):
    """Whether a target's name says that it is the library of `name`."""
    return target == name or target.endswith("_" + name)


class Tree:
    def __init__(self, targets_file, source_dir, binary_dir):
        self.root = os.path.realpath(source_dir)
        self.binary = os.path.realpath(binary_dir) if binary_dir else None
        with open(targets_file, encoding="utf-8") as f:
            raw = json.load(f)
        for t in raw:
            t["source_dir"] = os.path.realpath(os.path.join(self.root, t["source_dir"]))
        self.targets = {t["name"]: t for t in raw if t["type"] != "UTILITY" and self.inside(t["source_dir"])}
        for t in self.targets.values():
            t["links"] = [n for n in link_items(t["LINK_LIBRARIES"] + t["INTERFACE_LINK_LIBRARIES"], False)
                          if n in self.targets]
            t["passes_on"] = [n for n in link_items(t["INTERFACE_LINK_LIBRARIES"], True) if n in self.targets]
            t["files"] = self.source_files(t)
        for t in self.targets.values():
            t["own_includes"] = self.include_dirs(t, t["INCLUDE_DIRECTORIES"] + t["INTERFACE_INCLUDE_DIRECTORIES"])
            t["declared_includes"] = self.include_dirs(t, t["INTERFACE_INCLUDE_DIRECTORIES"])
        self.all_include_dirs = sorted({d for t in self.targets.values() for d in t["own_includes"]},
                                       key=len, reverse=True)
        self.public_dirs = sorted({d for t in self.targets.values() if t["type"] in LIBRARY_TYPES
                                   for d in t["declared_includes"]}, key=len, reverse=True)
        self.folder_targets = defaultdict(set)
        for t in self.targets.values():
            for path in t["files"]:
                self.folder_targets[os.path.dirname(path)].add(t["name"])
        self.visible_cache = {}
        self.owner_cache = {}
        self.lines_cache = {}
        self.resolve_cache = {}
        # (from folder, to folder) -> the first include line that draws it.
        self.folder_edges = {}

    def inside(self, path):
        path = os.path.realpath(path)
        if self.binary and (path == self.binary or path.startswith(self.binary + os.sep)):
            return False
        return path == self.root or path.startswith(self.root + os.sep)

    def rel(self, path):
        return os.path.relpath(path, self.root)

    def source_files(self, t):
        files = []
        for source in t["SOURCES"]:
            if "$<" in source:
                continue
            path = os.path.realpath(os.path.join(t["source_dir"], source))
            if self.inside(path) and os.path.isfile(path):
                files.append(path)
        return files

    def include_dirs(self, t, values, depth=0):
        dirs = []
        for value in values:
            for item in value.split(";"):
                match = re.fullmatch(r"\$<TARGET_PROPERTY:([^,>]+),INTERFACE_INCLUDE_DIRECTORIES>", item)
                if match and match.group(1) in self.targets and depth < 8:
                    other = self.targets[match.group(1)]
                    dirs.extend(self.include_dirs(other, other["INTERFACE_INCLUDE_DIRECTORIES"], depth + 1))
                    continue
                match = re.fullmatch(r"\$<BUILD_INTERFACE:(.*)>", item)
                if match:
                    item = match.group(1)
                if not item or "$<" in item:
                    continue
                path = os.path.realpath(os.path.join(t["source_dir"], item))
                if self.inside(path):
                    dirs.append(path)
        return dirs

    # --- the link graph -------------------------------------------------

    def cycles(self):
        """Strongly connected parts of more than one target (or a target
        linking itself), each as one cycle through them."""
        index, low, on_stack, stack, found = {}, {}, set(), [], []
        counter = [0]

        def visit(name):
            index[name] = low[name] = counter[0]
            counter[0] += 1
            stack.append(name)
            on_stack.add(name)
            for nxt in self.targets[name]["links"]:
                if nxt not in index:
                    visit(nxt)
                    low[name] = min(low[name], low[nxt])
                elif nxt in on_stack:
                    low[name] = min(low[name], index[nxt])
            if low[name] == index[name]:
                part = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    part.append(top)
                    if top == name:
                        break
                if len(part) > 1 or name in self.targets[name]["links"]:
                    found.append(self.cycle_path(set(part)))

        sys.setrecursionlimit(10000)
        for name in sorted(self.targets):
            if name not in index:
                visit(name)
        return found

    def cycle_path(self, part):
        start = min(part)
        path, seen = [start], {start}
        while True:
            nxt = sorted(n for n in self.targets[path[-1]]["links"] if n in part)
            back = [n for n in nxt if n == start]
            if back and len(path) > 1 or (back and len(part) == 1):
                return path + [start]
            step = next((n for n in nxt if n not in seen), None)
            if step is None:
                # Close the loop at the first target of the path it meets.
                step = nxt[0]
                return path[path.index(step):] + [step]
            path.append(step)
            seen.add(step)

    def visible(self, name):
        """The targets whose headers `name` may include."""
        if name in self.visible_cache:
            return self.visible_cache[name]
        seen = {name}
        todo = list(self.targets[name]["links"])
        while todo:
            nxt = todo.pop()
            if nxt in seen:
                continue
            seen.add(nxt)
            todo.extend(self.targets[nxt]["passes_on"])
        self.visible_cache[name] = seen
        return seen

    # --- headers --------------------------------------------------------

    def public_dir_of(self, path):
        for d in self.public_dirs:
            if path.startswith(d + os.sep):
                return d
        return None

    def owner(self, header):
        """(owner, problem) of a public header."""
        if header in self.owner_cache:
            return self.owner_cache[header]
        listing = sorted(n for n, t in self.targets.items()
                         if t["type"] in LIBRARY_TYPES and header in t["files"])
        result = None
        if len(listing) == 1:
            result = (listing[0], None)
        elif len(listing) > 1:
            result = (None, "is listed in the sources of " + ", ".join(listing))
        else:
            folder = self.public_dir_of(header)
            sub = os.path.relpath(os.path.dirname(header), folder)
            name = os.path.basename(sub) if sub != "." else os.path.basename(folder)
            stem = os.path.splitext(os.path.basename(header))[0]
            top = self.rel(folder).split(os.sep)[0]
            homes = [n for n, t in self.targets.items()
                     if t["type"] in LIBRARY_TYPES and self.rel(t["source_dir"]).split(os.sep)[0] == top
                     and (folder.startswith(t["source_dir"] + os.sep)
                          or name in self.rel(t["source_dir"]).split(os.sep) or named(n, name))]
            paired = []
            for test in (lambda n: any(os.path.splitext(os.path.basename(f))[0] == stem
                                       and f.endswith(SOURCE_SUFFIXES) for f in self.targets[n]["files"]),
                         lambda n: named(n, stem),
                         lambda n: named(n, name)):
                paired = sorted(n for n in homes if test(n))
                if paired:
                    break
            if len(paired) == 1:
                result = (paired[0], None)
            elif paired:
                result = (None, "may belong to " + ", ".join(paired)
                          + ": list it in the sources of the one it belongs to")
            else:
                result = (None, "belongs to no library: list it in the sources of its library")
        self.owner_cache[header] = result
        return result

    def lines(self, path):
        if path not in self.lines_cache:
            found = []
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE_LINE.match(line)
                        if match:
                            found.append((number, match.group(1), match.group(2)))
            except OSError:
                pass
            self.lines_cache[path] = found
        return self.lines_cache[path]

    def search_dirs(self, t):
        if "search" not in t:
            dirs = list(t["own_includes"])
            for nxt in sorted(self.visible(t["name"])):
                dirs.extend(self.targets[nxt]["declared_includes"])
            dirs.extend(self.all_include_dirs)
            t["search"] = list(dict.fromkeys(dirs))
        return t["search"]

    def resolve(self, t, path, quote, name):
        key = (t["name"], os.path.dirname(path) if quote == '"' else None, name)
        if key not in self.resolve_cache:
            candidates = ([key[1]] if key[1] else []) + self.search_dirs(t)
            found = None
            for d in candidates:
                full = os.path.join(d, name)
                if os.path.isfile(full):
                    full = os.path.realpath(full)
                    found = full if self.inside(full) else None
                    break
            self.resolve_cache[key] = found
        return self.resolve_cache[key]

    # --- folders ----------------------------------------------------------

    def folder_of(self, path):
        """The folder a file belongs to in the drawing: a public header that
        of its library, any other file app/<part> (or its top folder)."""
        if self.public_dir_of(path):
            owner, problem = self.owner(path)
            if owner:
                path = os.path.join(self.targets[owner]["source_dir"], "x")
        parts = self.rel(path).split(os.sep)[:-1]
        return os.sep.join(parts[:2]) if parts[:1] == ["app"] else (parts[0] if parts else ".")

    def folder_cycles(self, top):
        """Arrows between folders under `top` that close a circle, each with
        the include line that draws it."""
        graph = defaultdict(set)
        for (a, b) in self.folder_edges:
            if a != b and a.startswith(top + os.sep) and b.startswith(top + os.sep):
                graph[a].add(b)

        def reaches(start, goal):
            seen, todo = set(), [start]
            while todo:
                n = todo.pop()
                if n == goal:
                    return True
                if n in seen:
                    continue
                seen.add(n)
                todo.extend(graph[n])
            return False

        return sorted(f"{a} -> {b} ({self.folder_edges[(a, b)]}), and {b} reaches {a}"
                      for a in sorted(graph) for b in sorted(graph[a]) if reaches(b, a))

    # --- the check ------------------------------------------------------

    def check(self, scope):
        problems = []
        checked = set()

        def walk(t, path):
            if (t["name"], path) in checked:
                return
            checked.add((t["name"], path))
            for number, quote, name in self.lines(path):
                target = self.resolve(t, path, quote, name)
                if target is None:
                    continue
                where = f"{self.rel(path)}:{number}: {t['name']} includes {name}"
                if t["type"] in LIBRARY_TYPES:
                    self.folder_edges.setdefault((self.folder_of(path), self.folder_of(target)),
                                                 f"{self.rel(path)}:{number} includes {name}")
                if self.public_dir_of(target):
                    owner, problem = self.owner(target)
                    if problem:
                        problems.append(f"{where}, which {problem}")
                        continue
                    if owner not in self.visible(t["name"]):
                        problems.append(f"{where} of {owner}, which {t['name']} does not link")
                    continue
                folder = os.path.dirname(target)
                mates = self.folder_targets.get(folder, set())
                libraries = {n for n in mates if self.targets[n]["type"] in LIBRARY_TYPES}
                if t["name"] in mates or libraries & self.visible(t["name"]):
                    walk(t, target)
                elif not libraries:
                    if t["type"] in LIBRARY_TYPES:
                        problems.append(f"{where}, a test helper, which only test programs may include")
                    else:
                        walk(t, target)
                else:
                    problems.append(f"{where}, a private header of {', '.join(sorted(libraries))}, "
                                    f"which {t['name']} does not link")

        def in_scope(path):
            return not scope or self.rel(path).split(os.sep)[0] in scope

        for name in sorted(self.targets):
            t = self.targets[name]
            for path in t["files"]:
                if in_scope(path):
                    walk(t, path)
        # Every public header, included or not, is checked as its owner's.
        headers = set()
        for d in self.public_dirs:
            for base, _, names in os.walk(d):
                headers.update(os.path.join(base, n) for n in names if n.endswith(HEADER_SUFFIXES))
        for header in sorted(h for h in headers if in_scope(h)):
            owner, problem = self.owner(header)
            if problem:
                problems.append(f"{self.rel(header)}: the header {problem}")
            else:
                walk(self.targets[owner], header)
        return sorted(set(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--targets", required=True, help="layering-targets.json of the build tree")
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--binary-dir")
    parser.add_argument("folders", nargs="*",
                        help="top-level folders whose files are checked (all of the source tree without)")
    args = parser.parse_args()
    tree = Tree(args.targets, args.source_dir, args.binary_dir)
    failures = []
    for cycle in tree.cycles():
        failures.append("link cycle: " + " -> ".join(cycle))
    failures.extend(tree.check(set(args.folders)))
    if not args.folders or "app" in args.folders:
        failures.extend("folder circle: " + c for c in tree.folder_cycles("app"))
    for failure in failures:
        print(failure)
    if failures:
        print(f"{len(failures)} layering problem(s); a target may include its own headers, those of the "
              "targets it links and those they pass on (PUBLIC links).", file=sys.stderr)
        return 1
    print(f"{len(tree.targets)} targets: the includes follow the link graph, which has no cycle; "
          "the folders of app/ include each other without a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
