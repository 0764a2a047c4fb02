#!/usr/bin/env python3
"""What a newcomer meets first: the programs and tools on a terminal, and the README's commands.

Commands: every program and tool, started without a display and outside a login session (no
DISPLAY, no WAYLAND_DISPLAY, no XDG_RUNTIME_DIR), answers --help and --version on standard
output with status 0, names itself by its name, offers none of Qt's own options, and writes
nothing on standard error; so does a normal run of the report and the soak tool. Each words
arguments it cannot use alike (status 2). The two programs say in one line that they have no
display (status 1) where Qt would abort, end with status 1 on a folder they cannot use, and
say at start-up when their folder cannot be written.
Readme: every program the README shows a command of under build/ is one that ./run builds: a
program declared with tess_program() where it is built, which the target `programs` builds.
"""

import argparse
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# Name, the target it is built from, the version its --version gives: a program's own
# release, a tool's the build's.
RELEASES = {"Tessaline": "3.4.0", "TessalineClassic": "3.2.2"}


def programs():
    """Each program as (name, path), from the --program NAME=PATH arguments."""
    return [tuple(p.split("=", 1)) for p in ARGS.program]


def bare_environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def run(command, **kwargs):
    return subprocess.run(command, env=bare_environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120, **kwargs)


class Commands(unittest.TestCase):
    def test_help_and_version_without_a_display(self):
        for name, path in programs():
            with self.subTest(name, option="--help"):
                out = run([path, "--help"])
                self.assertEqual((out.returncode, out.stderr), (0, ""), out.stdout)
                self.assertTrue(out.stdout.startswith("Usage: %s " % name), out.stdout)
                self.assertNotIn(os.path.dirname(path), out.stdout)
                self.assertNotIn("--help-all", out.stdout)
                self.assertRegex(out.stdout, r"(?m)^\s*-h, --help\s+\S")
                self.assertRegex(out.stdout, r"(?m)^\s*--version\s+\S")
            with self.subTest(name, option="--version"):
                out = run([path, "--version"])
                self.assertEqual((out.returncode, out.stderr), (0, ""), out.stdout)
                lines = out.stdout.splitlines()
                self.assertEqual(lines[0], "%s %s" % (name, RELEASES.get(name, ARGS.version)))
                self.assertRegex(lines[1], r"^Built \d{4}-\d\d-\d\d from Tessaline %s\.$"
                                 % re.escape(ARGS.version))

    def test_wrong_arguments_are_told_alike_by_every_program_and_tool(self):
        for name, path in programs():
            cases = [(["--bogus"], 'unknown option "--bogus"'),
                     (["--bogus=1"], 'unknown option "--bogus"')]
            if name in RELEASES:
                cases += [(["--foldr", "/tmp"], 'unknown option "--foldr"'),
                          (["--folder"], "--folder needs a value"),
                          (["Data"], 'unexpected argument "Data"')]
            for args, why in cases:
                with self.subTest(name, args=args):
                    out = run([path] + args)
                    self.assertEqual(out.returncode, 2, out.stderr)
                    self.assertEqual(out.stdout, "")
                    lines = out.stderr.splitlines()
                    self.assertEqual(lines[0], "%s: %s" % (name, why), out.stderr)
                    self.assertEqual(lines[-1], "Try %s --help for more." % name, out.stderr)

    def test_without_a_display_a_program_says_so_in_one_line(self):
        # A display named that nobody serves: the socket of no X server here.
        unused = next(n for n in range(4000, 5000)
                      if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        for name, path in programs():
            if name not in RELEASES:
                continue
            for display in (None, ":%d" % unused):
                with self.subTest(name, display=display), \
                        tempfile.TemporaryDirectory(prefix="tessaline-commands-") as folder:
                    env = bare_environment()
                    if display:
                        env["DISPLAY"] = display
                    out = subprocess.run([path, "--folder", folder], env=env,
                                         stdin=subprocess.DEVNULL, capture_output=True,
                                         text=True, timeout=120)
                    self.assertEqual(out.returncode, 1, out.stderr)
                    self.assertEqual(out.stdout, "")
                    lines = out.stderr.splitlines()
                    self.assertEqual(len(lines), 1, out.stderr)
                    self.assertTrue(lines[0].startswith(name + ": "), out.stderr)
                    self.assertIn("xvfb-run -a " + name, lines[0])
                    self.assertIn(display or "DISPLAY is not set", lines[0])

    def test_a_folder_that_cannot_be_used_ends_the_program_with_status_1(self):
        for name, path in programs():
            if name not in RELEASES:
                continue
            with tempfile.TemporaryDirectory(prefix="tessaline-commands-") as tmp:
                plain = os.path.join(tmp, "plain-file")
                open(plain, "w").close()
                for folder, why in ((plain, "%s is not a folder" % plain),
                                    (os.path.join(plain, "Tessaline"),
                                     "Cannot make the folder %s/Tessaline" % plain)):
                    with self.subTest(name, folder=folder):
                        out = subprocess.run([path, "--folder", folder],
                                             env=dict(bare_environment(),
                                                      QT_QPA_PLATFORM="offscreen"),
                                             stdin=subprocess.DEVNULL, capture_output=True,
                                             text=True, timeout=120)
                        self.assertEqual(out.returncode, 1, out.stderr)
                        self.assertEqual(out.stderr, "%s: %s\n" % (name, why))

    def test_a_folder_that_cannot_be_written_is_said_at_start_up(self):
        """As an operator who may not write in the folder: user 65534 where this is root (the
        folder belongs to root), else this user with the folder made read-only."""
        as_root = os.geteuid() == 0
        for name, path in programs():
            if name not in RELEASES:
                continue
            with self.subTest(name), \
                    tempfile.TemporaryDirectory(prefix="tessaline-commands-") as tmp:
                os.chmod(tmp, 0o755)
                exe = os.path.join(tmp, name)
                shutil.copy(path, exe)
                folder = os.path.join(tmp, "station")
                os.mkdir(folder, 0o755)
                env = dict(bare_environment(), QT_QPA_PLATFORM="offscreen")
                if as_root:
                    # That user may not read the build's leak suppressions.
                    env.pop("LSAN_OPTIONS", None)
                    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
                    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                               exe, "--folder", folder]
                    user = pwd.getpwuid(65534).pw_name
                    why = "%s cannot be written by %s: only its owner root may write in it" % (
                        folder, user)
                else:
                    os.chmod(folder, 0o555)
                    command = [exe, "--folder", folder]
                    why = "%s cannot be written: it is made read-only (mode 0555)" % folder
                err_path = os.path.join(tmp, "stderr")
                with open(err_path, "w") as err:
                    p = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, cwd=tmp)
                try:
                    expected = "%s: %s; settings and records cannot be saved.\n" % (name, why)
                    deadline = time.monotonic() + 60
                    while time.monotonic() < deadline and p.poll() is None:
                        if expected in open(err_path).read():
                            break
                        time.sleep(0.1)
                    self.assertIn(expected, open(err_path).read())
                    self.assertIsNone(p.poll(), "the program ended: it only warns")
                finally:
                    p.kill()
                    p.wait()
                    os.chmod(folder, 0o755)

    def test_a_normal_run_of_a_tool_says_nothing_on_standard_error(self):
        paths = dict(programs())
        with tempfile.TemporaryDirectory(prefix="tessaline-commands-") as tmp:
            folder = os.path.join(tmp, "soak")
            soak = run([paths["tessaline-soak"], "--hours", "0.05", "--folder", folder])
            self.assertEqual((soak.returncode, soak.stderr), (0, ""), soak.stdout)
            self.assertRegex(soak.stdout, r"^passes=\d+ records=\d+ ")
            data = os.path.join(folder, "Data")
            runs = [f for f in os.listdir(data)
                    if f not in ("LampInfo.csv", "Events.log") and not f.endswith(".sheet")]
            self.assertEqual(len(runs), 1, runs)
            report = run([paths["tessaline-report"], os.path.join(data, runs[0]),
                          "--png", os.path.join(tmp, "run.png")])
            self.assertEqual((report.returncode, report.stderr), (0, ""), report.stdout)
            self.assertIn("percent difference", report.stdout)
            self.assertTrue(os.path.isfile(os.path.join(tmp, "run.png")))


class Readme(unittest.TestCase):
    def test_every_program_the_readme_runs_from_build_is_built_by_run(self):
        source = ARGS.source
        readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
        with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
            presets = {p["name"]: p for p in json.load(f)["buildPresets"]}
        self.assertEqual(presets["programs"]["targets"], ["programs"])
        targets = set(ARGS.built_by_run)
        script = open(os.path.join(source, "run"), encoding="utf-8").read()
        self.assertRegex(script, r"(?m)^cmake --build --preset programs$")

        paths = {p.rstrip(".") for p in re.findall(r"(?<![\w/.-])build/[\w./-]*", readme)}
        checked = []
        for rel in sorted(paths):
            if rel.endswith("/") or rel.endswith(".deb"):
                continue  # a folder, or the package workflow's package
            # The test build lays out its programs as build/ does.
            built = os.path.join(ARGS.build, rel[len("build/"):])
            with self.subTest(rel):
                self.assertTrue(os.path.exists(built), "no build makes " + rel)
                if os.path.isdir(built):
                    continue
                self.assertTrue(os.access(built, os.X_OK), rel + " is no program")
                self.assertIn(os.path.basename(rel), targets, rel + " is not built by ./run")
                checked.append(rel)
        # The README's own examples: the soak, the report, the bench and both programs.
        for must in ("build/tools/tessaline-soak", "build/tools/tessaline-report",
                     "build/tools/tessaline-bench", "build/Tessaline/Tessaline"):
            self.assertIn(must, checked)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("suite", choices=("Commands", "Readme"))
    parser.add_argument("--program", action="append", default=[], help="NAME=PATH")
    parser.add_argument("--version", help="the build's version")
    parser.add_argument("--build", help="the build folder")
    parser.add_argument("--source", help="the source folder")
    parser.add_argument("--built-by-run", nargs="*", default=[],
                        help="the programs the target `programs` builds")
    ARGS = parser.parse_args()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[ARGS.suite])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
