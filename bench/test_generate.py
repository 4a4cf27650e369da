"""Checks that generate.py writes the same graph to the Makefile, build.ninja and
the lists, within the line limit, and the same bytes every time.

    python3 -m unittest bench/test_generate.py
"""

import math
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402


def read(directory, name):
    with open(os.path.join(directory, name), encoding="ascii") as stream:
        return stream.read()


def makefile_graph(text):
    """Rules of a generated Makefile as {target: (prerequisites, commands)}, macros
    expanded; `.c.o` inference applied for targets without commands."""
    macros = {}
    rules = {}
    current = None

    def expand(line):
        return re.sub(r"\$\((\w+)\)", lambda m: expand(macros[m.group(1)]), line)

    for line in text.split("\n"):
        if not line or line.startswith("#"):
            continue
        if line.startswith("\t"):
            rules[current][1].append(line[1:])
            continue
        if " = " in line:
            name, value = line.split(" = ", 1)
            macros[name] = value
            continue
        targets, prerequisites = expand(line).split(":", 1)
        current = targets.strip()
        rules.setdefault(current, ([], []))[0].extend(prerequisites.split())
    suffixes = rules.pop(".SUFFIXES", None)
    suffix_rule = rules.pop(".c.o", None)
    graph = {}
    for target, (prerequisites, commands) in rules.items():
        if not commands and suffixes and suffix_rule and target.endswith(".o"):
            commands = suffix_rule[1]
        graph[target] = (prerequisites, [expand(c.replace("$@", target)) for c in commands])
    return graph


def ninja_graph(text):
    variables = {}
    graph = {}
    for line in text.split("\n"):
        if not line or line.startswith("#") or line.startswith("  ") or line.startswith("rule "):
            continue
        if line.startswith("default "):
            continue
        if line.startswith("build "):
            outputs, inputs = line[len("build "):].split(": touch", 1)

            def expand(word):
                return variables[word[1:]] if word.startswith("$") else word
            graph[expand(outputs.strip())] = [expand(word) for word in inputs.split()]
            continue
        name, value = line.split(" = ", 1)
        variables[name] = value
    return graph


class GeneratedProjects(unittest.TestCase):
    SIZES = (1, 99, 100, 101, 1234)

    def generate(self, shape, count):
        directory = tempfile.mkdtemp(prefix="gen-")
        self.addCleanup(lambda: __import__("shutil").rmtree(directory))
        project = generate.generate(shape, count, directory)
        return directory, project

    def test_makefile_ninja_and_lists_hold_one_graph(self):
        for shape in generate.SHAPES:
            for count in self.SIZES:
                with self.subTest(shape=shape, n=count):
                    directory, project = self.generate(shape, count)
                    graph = makefile_graph(read(directory, "Makefile"))
                    targets = read(directory, "targets.txt").split()
                    names = read(directory, "names.txt").split()
                    self.assertEqual(sorted(graph), sorted(targets))
                    self.assertEqual(len(names), len(set(names)))
                    self.assertEqual(project["targets"], len(targets))
                    self.assertEqual(project["names"], len(names))
                    for target, (prerequisites, commands) in graph.items():
                        self.assertEqual(commands, ["touch " + target], target)
                        self.assertTrue(set(prerequisites) <= set(names), target)
                    self.assertEqual(project["edges"],
                                     sum(len(p) for p, _ in graph.values()))
                    if shape == "inference":
                        self.assertFalse(os.path.exists(os.path.join(directory, "build.ninja")))
                    else:
                        ninja = ninja_graph(read(directory, "build.ninja"))
                        self.assertEqual(ninja, {t: p for t, (p, _) in graph.items()})

    def test_targets_are_listed_after_their_prerequisites(self):
        for shape in ("objects", "chain"):
            directory, _ = self.generate(shape, 250)
            graph = makefile_graph(read(directory, "Makefile"))
            seen = set()
            for target in read(directory, "targets.txt").split():
                for prerequisite in graph[target][0]:
                    if prerequisite in graph:
                        self.assertIn(prerequisite, seen, target)
                seen.add(target)

    def test_shape_sizes(self):
        cases = [  # shape, N, targets, sources
            ("objects", 1234, 1234 + math.ceil(1234 / 100) + 1, 1234 + 10),
            ("macros", 1234, 1234 + 13 + 1, 1234 + 10),
            ("inference", 100, 100 + 1 + 1, 100 + 10),
            ("chain", 1234, 1234, 1),
        ]
        for shape, count, targets, sources in cases:
            with self.subTest(shape=shape):
                directory, project = self.generate(shape, count)
                self.assertEqual((project["targets"], project["sources"]), (targets, sources))
                for name in read(directory, "names.txt").split()[:sources]:
                    self.assertTrue(os.path.isfile(os.path.join(directory, name)), name)

    def test_main_target_comes_first(self):
        for shape in generate.SHAPES:
            directory, project = self.generate(shape, 150)
            lines = [line for line in read(directory, "Makefile").split("\n")
                     if line and not line.startswith(("#", "\t")) and " = " not in line]
            first = lines[0].split(":", 1)[0]
            self.assertEqual(first, project["top"], shape)

    def test_many_prerequisites_are_spread_within_the_line_budget(self):
        directory, _ = self.generate("objects", 30000)  # top has 300 libraries
        text = read(directory, "Makefile")
        self.assertLessEqual(max(len(line) for line in text.split("\n")), generate.LINE_BUDGET)
        top_lines = [line for line in text.split("\n") if line.startswith("top:")]
        self.assertGreater(len(top_lines), 1)
        self.assertEqual(makefile_graph(text)["top"][0],
                         ["lib%04d.a" % k for k in range(300)])

    def test_macros_shape_defines_thousands_of_macros(self):
        directory, project = self.generate("macros", 1000)
        self.assertEqual(project["macros"], 2 * 1000 + 10 + 11)
        text = read(directory, "Makefile")
        self.assertRegex(text, r"\n\t\$\(TOUCH\) \$\(O0000000\)\n")
        self.assertRegex(text, r"\n\$\(O0000000\): \$\(S0000000\) ")

    def test_output_is_the_same_every_time(self):
        for shape in generate.SHAPES:
            first, _ = self.generate(shape, 321)
            second, _ = self.generate(shape, 321)
            for name in ("Makefile", "build.ninja", "names.txt", "targets.txt", "project.json"):
                path = os.path.join(first, name)
                if os.path.exists(path):
                    self.assertEqual(read(first, name), read(second, name), (shape, name))


if __name__ == "__main__":
    unittest.main()
