#!/usr/bin/python3
"""Runs the README's examples as a reader would type them, so that the README and the programs cannot
drift apart.

    readme_examples_test.py SOURCE-DIR BUILD-DIR

An example is an indented code block right below a line `<!-- example -->` (its lines run in order in
bash, which must exit 0) or `<!-- example: session -->` (a `$ COMMAND` line, then the lines typed into it,
each followed by the JSON lines it answers, which must be exactly what the program prints). Other code
blocks (synopses with placeholders, commands that need root, a display or a network) are not run.

Each example runs in a throw-away world: a working folder holding `build` (the build) and `examples`
(the source's), so commands run "from the checkout"; the build's bin/ first on PATH, as an installed
copy's commands are; a home folder of its own (so the default machine image, the settings and the
user's folders are the test's); and "/tmp/" standing for a folder of the test's own. Nothing an example
does reaches this machine's own files.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
BUILD = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
MARKER = re.compile(r"^<!-- example(?:: (session))? -->$")


def examples(readme):
    """[(line number, kind, text)] of the README's marked code blocks."""
    lines = readme.splitlines()
    found = []
    for number, line in enumerate(lines):
        marker = MARKER.match(line.strip())
        if not marker:
            continue
        block = []
        for following in lines[number + 1:]:
            if following.startswith("    ") or (following.strip() == "" and block):
                block.append(following[4:])
            else:
                break
        while block and not block[-1].strip():
            block.pop()
        if not block:
            raise AssertionError("README.md:%d: an example marker without a code block below it" % (number + 1))
        found.append((number + 1, marker.group(1) or "commands", "\n".join(block) + "\n"))
    return found


class ReadmeExamples(unittest.TestCase):
    def setUp(self):
        self.world = tempfile.mkdtemp(prefix="kestrilon-readme-")
        self.addCleanup(shutil.rmtree, self.world, True)
        self.work = os.path.join(self.world, "checkout")
        self.tmp = os.path.join(self.world, "tmp")
        home = os.path.join(self.world, "home")
        for folder in (self.work, self.tmp, home):
            os.mkdir(folder)
        os.symlink(BUILD, os.path.join(self.work, "build"))
        os.symlink(os.path.join(SOURCE, "examples"), os.path.join(self.work, "examples"))
        self.environment = {name: value for name, value in os.environ.items()
                            if not name.startswith(("KESTRILON_", "XDG_")) and name not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.environment.update(HOME=home, PATH=os.path.join(BUILD, "bin") + os.pathsep + os.environ["PATH"],
                                KESTRILON_SYSFS_ROOT=os.path.join(self.world, "no-sysfs"))

    def run_commands(self, text):
        return subprocess.run(["bash", "-euo", "pipefail", "-c", text], cwd=self.work, env=self.environment,
                              capture_output=True, text=True, timeout=120)

    def run_session(self, text):
        """The session's output against the README's; (expected, printed, errors)."""
        lines = text.splitlines()
        self.assertTrue(lines[0].startswith("$ "), "a session starts with its command: %r" % lines[0])
        typed = "".join(line + "\n" for line in lines[1:] if not line.startswith("{"))
        expected = [line for line in lines[1:] if line.startswith("{")]
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", lines[0][2:]], cwd=self.work, env=self.environment,
                             input=typed, capture_output=True, text=True, timeout=120)
        return expected, run.stdout.splitlines(), run.stderr

    def test_every_marked_example_runs_as_written(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
            found = examples(readme.read())
        kinds = {kind for _, kind, _ in found}
        self.assertEqual(kinds, {"commands", "session"}, "the README's examples were not found")
        for line, kind, text in found:
            text = text.replace("/tmp/", self.tmp + "/")
            with self.subTest(line=line):
                if kind == "session":
                    expected, printed, errors = self.run_session(text)
                    self.assertEqual(printed, expected, "README.md:%d: the session answers otherwise\n%s" % (line, errors))
                else:
                    run = self.run_commands(text)
                    self.assertEqual(run.returncode, 0, "README.md:%d failed:\n%s\n%s%s" % (line, text, run.stdout, run.stderr))

    def test_the_examples_are_found_by_their_marker_only(self):
        found = examples("Text\n\n    not marked\n\n<!-- example -->\n    one\n\n    two\n\nafter\n"
                         "<!-- example: session -->\n    $ cat\n    in\n")
        self.assertEqual(found, [(5, "commands", "one\n\ntwo\n"), (11, "session", "$ cat\nin\n")])
        with self.assertRaises(AssertionError):
            examples("<!-- example -->\nno block\n")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
