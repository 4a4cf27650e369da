#!/usr/bin/env python3
"""Writes a synthetic project for the benchmark: a Makefile, the same graph as
build.ninja, and the source files the graph starts from.

Shapes (N is the number of objects, or of chain links):
  objects    N sources, N objects (source + three shared headers each),
             libraries of 100 objects, one top target over all libraries
  chain      N targets in a row, the last one on a source file
  macros     the objects graph written through 2N + N/100 macro definitions,
             used on rule lines and on command lines
  inference  the objects graph whose objects are built by a `.c.o` suffix
             rule instead of explicit commands (no build.ninja)

The makefile keeps to what every make reads: `NAME = value` lines, `$(NAME)`
references, single-colon rules, tab-led commands, one `.SUFFIXES` line and a
`.c.o` rule. A target with many prerequisites is spread over several rule lines
(only the last one carries commands) so every line stays under LINE_BUDGET.
Every command is `touch $@`.

Beside the build files the generator writes, for the runner and the floor:
  names.txt    every file name the graph holds, once each
  targets.txt  every target, prerequisites before the targets that need them
  project.json shape, N and the counts the runner checks results against

Output is a pure function of (shape, N): no clock, no randomness.
"""

import argparse
import json
import os
import sys

SHAPES = ("objects", "chain", "macros", "inference")
OBJECTS_PER_LIBRARY = 100
LINKS_PER_DIRECTORY = 1000
HEADER_VARIANTS = 8
LINE_BUDGET = 1000  # characters per makefile line; make86 allows 4095


class Graph:
    """Targets in build order, each with its prerequisites; plus the sources."""

    def __init__(self):
        self.sources = []   # files with no rule, in first-mention order
        self.targets = []   # (name, [prerequisites]), prerequisites built first
        self.rules = []     # the same pairs in makefile order, main target first
        self.top = None
        self.directories = []


def object_name(index):
    return "lib%04d/f%07d" % (index // OBJECTS_PER_LIBRARY, index)


def library_name(number):
    return "lib%04d.a" % number


def header_names(index):
    return ["include/common.h", "include/config.h",
            "include/h%d.h" % (index % HEADER_VARIANTS)]


def objects_graph(count):
    graph = Graph()
    graph.directories.append("include")
    graph.sources += ["include/common.h", "include/config.h"]
    graph.sources += ["include/h%d.h" % k for k in range(HEADER_VARIANTS)]
    libraries = []
    library_rules = []
    for number in range((count + OBJECTS_PER_LIBRARY - 1) // OBJECTS_PER_LIBRARY):
        graph.directories.append("lib%04d" % number)
        first = number * OBJECTS_PER_LIBRARY
        object_rules = []
        for index in range(first, min(first + OBJECTS_PER_LIBRARY, count)):
            stem = object_name(index)
            graph.sources.append(stem + ".c")
            object_rules.append((stem + ".o", [stem + ".c"] + header_names(index)))
        library = (library_name(number), [target for target, _ in object_rules])
        graph.targets += object_rules + [library]
        library_rules += [library] + object_rules
        libraries.append(library_name(number))
    top = ("top", libraries)
    graph.targets.append(top)
    # Makefile order: top first, then each library followed by its objects.
    graph.rules = [top] + library_rules
    graph.top = "top"
    return graph


def link_name(index):
    return "d%04d/t%07d" % (index // LINKS_PER_DIRECTORY, index)


def chain_graph(count):
    graph = Graph()
    graph.sources.append("chain.c")
    graph.directories += ["d%04d" % k
                          for k in range((count + LINKS_PER_DIRECTORY - 1) // LINKS_PER_DIRECTORY)]
    # t0 needs t1, ..., the last link needs chain.c; build order is the reverse.
    for index in range(count - 1, -1, -1):
        prerequisite = link_name(index + 1) if index + 1 < count else "chain.c"
        graph.targets.append((link_name(index), [prerequisite]))
    graph.top = link_name(0)
    graph.rules = list(reversed(graph.targets))
    return graph


def split_words(words, budget):
    """Groups words into runs whose joined length stays within budget."""
    groups, current, length = [], [], 0
    for word in words:
        if current and length + 1 + len(word) > budget:
            groups.append(current)
            current, length = [], 0
        length += len(word) + (1 if current else 0)
        current.append(word)
    if current or not groups:
        groups.append(current)
    return groups


def rule_lines(target, prerequisites, commands):
    """One target's rule, spread over lines of at most LINE_BUDGET characters."""
    head = target + ":"
    groups = split_words(prerequisites, LINE_BUDGET - len(head) - 1)
    lines = []
    for group in groups:
        lines.append((head + " " + " ".join(group)).rstrip())
    lines += ["\t" + command for command in commands]
    return lines


def explicit_makefile(graph, shape):
    """The objects and chain shapes: every target with its own `touch $@`."""
    out = ["# %s shape, generated by bench/generate.py" % shape]
    for target, prerequisites in graph.rules:
        out += rule_lines(target, prerequisites, ["touch $@"])
    return out


def inference_makefile(graph):
    out = ["# inference shape, generated by bench/generate.py",
           "# objects are built by the .c.o suffix rule"]
    ordered = graph.rules
    top_target, top_prerequisites = ordered[0]
    out += rule_lines(top_target, top_prerequisites, ["touch $@"])
    out += [".SUFFIXES: .c .o", ".c.o:", "\ttouch $@"]
    for target, prerequisites in ordered[1:]:
        commands = [] if target.endswith(".o") else ["touch $@"]
        out += rule_lines(target, prerequisites, commands)
    return out


def macro_key(name):
    """The macro that names a file of the objects graph."""
    if name.startswith("include/"):
        return "HDR_" + name[len("include/"):-2].upper()
    if name.endswith(".c"):
        return "S" + name[-9:-2]
    if name.endswith(".o"):
        return "O" + name[-9:-2]
    if name.endswith(".a"):
        return "LIB" + name[3:7]
    return None


def macro_definitions(graph):
    """The macros shape's definitions (the same lines serve as ninja variables)."""
    out = ["TOUCH = touch"]
    for header in graph.sources:
        if header.startswith("include/"):
            out.append("%s = %s" % (macro_key(header), header))
    for target, prerequisites in graph.targets:
        if target.endswith(".o"):
            out.append("%s = %s" % (macro_key(prerequisites[0]), prerequisites[0]))
            out.append("%s = %s" % (macro_key(target), target))
        elif target.endswith(".a"):
            out.append("%s = %s" % (macro_key(target), target))
    return out


def macros_makefile(graph):
    out = ["# macros shape, generated by bench/generate.py"] + macro_definitions(graph)
    for target, prerequisites in graph.rules:
        references = ["$(%s)" % macro_key(p) for p in prerequisites]
        if target == graph.top:
            out += rule_lines(target, references, ["$(TOUCH) $@"])
        elif target.endswith(".a"):
            out += rule_lines("$(%s)" % macro_key(target), references, ["$(TOUCH) $@"])
        else:
            key = macro_key(target)
            out += rule_lines("$(%s)" % key, references, ["$(TOUCH) $(%s)" % key])
    return out


def ninja_file(graph, shape):
    out = ["# %s shape, generated by bench/generate.py" % shape]
    use_variables = shape == "macros"
    if use_variables:
        out += macro_definitions(graph)
        out += ["rule touch", "  command = $TOUCH $out"]
    else:
        out += ["rule touch", "  command = touch $out"]

    def spell(name):
        return "$" + macro_key(name) if use_variables and name != graph.top else name

    for target, prerequisites in graph.targets:
        out.append("build %s: touch %s" % (spell(target), " ".join(spell(p) for p in prerequisites)))
    out.append("default %s" % graph.top)
    return out


def build_graph(shape, count):
    return chain_graph(count) if shape == "chain" else objects_graph(count)


def write_lines(path, lines):
    with open(path, "w", encoding="ascii", newline="\n") as stream:
        stream.write("\n".join(lines) + "\n")


def generate(shape, count, directory, create_sources=True):
    graph = build_graph(shape, count)
    if shape == "macros":
        makefile = macros_makefile(graph)
    elif shape == "inference":
        makefile = inference_makefile(graph)
    else:
        makefile = explicit_makefile(graph, shape)
    longest = max(len(line) for line in makefile)
    if longest >= 4000:
        raise SystemExit("generate.py: makefile line of %d characters" % longest)

    os.makedirs(directory, exist_ok=True)
    write_lines(os.path.join(directory, "Makefile"), makefile)
    if shape != "inference":
        write_lines(os.path.join(directory, "build.ninja"), ninja_file(graph, shape))
    targets = [target for target, _ in graph.targets]
    write_lines(os.path.join(directory, "names.txt"), graph.sources + targets)
    write_lines(os.path.join(directory, "targets.txt"), targets)
    edges = sum(len(prerequisites) for _, prerequisites in graph.targets)
    project = {
        "shape": shape, "n": count, "top": graph.top,
        "targets": len(targets), "sources": len(graph.sources),
        "names": len(graph.sources) + len(targets), "edges": edges,
        "makefile_lines": len(makefile), "longest_line": longest,
        "macros": sum(1 for line in makefile if " = " in line and not line.startswith("\t")),
        "directories": graph.directories,
    }
    with open(os.path.join(directory, "project.json"), "w", encoding="ascii") as stream:
        json.dump(project, stream, indent=1)
        stream.write("\n")
    if create_sources:
        for sub in graph.directories:
            os.makedirs(os.path.join(directory, sub), exist_ok=True)
        for source in graph.sources:
            with open(os.path.join(directory, source), "w", encoding="ascii") as stream:
                stream.write("")
    return project


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shape", choices=SHAPES)
    parser.add_argument("n", type=int, help="objects or chain links (at least 1)")
    parser.add_argument("directory", help="where to write the project")
    parser.add_argument("--no-sources", action="store_true",
                        help="write only the build files and lists, not the source files")
    args = parser.parse_args(argv)
    if args.n < 1:
        parser.error("n must be at least 1")
    project = generate(args.shape, args.n, args.directory, not args.no_sources)
    print("%s N=%d: %d targets, %d names, %d makefile lines" % (
        args.shape, args.n, project["targets"], project["names"], project["makefile_lines"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
