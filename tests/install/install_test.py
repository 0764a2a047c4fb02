#!/usr/bin/env python3
"""Tessaline installed as a lab's administrator installs it.

Staging: `cmake --install` of a build into a staging folder (DESTDIR), then the installed
programs started off-screen, the marker pointed at a temporary station folder.
Package: the Debian package made by cpack from the optimised build, read with dpkg-deb,
and its maintainer scripts run against a temporary root (DPKG_ROOT).
"""

import argparse
import grp
import gzip
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import socket
import unittest
import urllib.request
import zlib

ARGS = None

ICON_SIZES = (48, 128, 256)
INSTALLED = {
    "usr/bin/Tessaline",
    "usr/bin/TessalineClassic",
    "usr/bin/tessaline-bench",
    "usr/share/applications/tessaline.desktop",
    "usr/share/applications/tessaline-classic.desktop",
    "usr/share/doc/tessaline/README.md",
    "usr/share/doc/tessaline/copyright",
    "usr/share/doc/tessaline/changelog.gz",
    "usr/share/doc/tessaline/docs/main-window.png",
    "usr/share/doc/tessaline/docs/report-run.png",
    "usr/share/doc/tessaline/docs/report-history.png",
    "usr/share/doc/tessaline/docs/record-page.png",
    "usr/share/doc/tessaline/docs/main-window-lamp-off.png",
    "usr/share/doc/tessaline/docs/run-field-tooltip.png",
    "usr/share/tessaline/station",
    "usr/share/tessaline/prometheus/tessaline-rules.yml",
    "usr/share/tessaline/grafana/tessaline.json",
    "usr/share/tessaline/node-exporter/tessaline-metrics-collect",
    "usr/share/doc/tessaline/examples/Station.ini",
    "usr/share/doc/tessaline/examples/alertmanager.yml",
    "usr/share/doc/tessaline/examples/systemd/tessaline-metrics.service",
    "usr/share/doc/tessaline/examples/systemd/tessaline-metrics.timer",
    "usr/share/doc/tessaline/examples/systemd/prometheus-node-exporter.service.d/tessaline.conf",
    "usr/share/doc/tessaline/examples/Certificates.ini",
} | {"usr/share/icons/hicolor/%dx%d/apps/tessaline.png" % (n, n) for n in ICON_SIZES}
PROGRAMS = ("usr/bin/Tessaline", "usr/bin/TessalineClassic", "usr/bin/tessaline-bench")
MAN_PAGES = {"usr/share/man/man1/%s.1.gz" % os.path.basename(p) for p in PROGRAMS}
# The lamp's fill, in the middle of every icon.
LAMP_FILL = (150, 110, 230, 255)


def free_port():
    """A loopback port nobody listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def expected_files():
    files = INSTALLED | MAN_PAGES
    if ARGS.with_report == "1":
        files |= {"usr/bin/tessaline-report", "usr/share/man/man1/tessaline-report.1.gz"}
    return files


def files_under(root):
    """Every file and link under `root`, as paths relative to it."""
    out = set()
    for folder, _, files in os.walk(root):
        for f in files:
            out.add(os.path.relpath(os.path.join(folder, f), root))
    return out


def snapshot(root):
    """What a program could have changed under `root`: each entry with its size and time."""
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            out[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return out


def png_pixels(path):
    """Width, height and a function giving the RGBA of a pixel of an 8-bit RGBA PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path + " is no PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), "%s: not 8-bit RGBA" % path
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append(line)
        previous = line
    return width, height, lambda x, y: tuple(rows[y][4 * x:4 * x + 4])


def desktop_entry(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            keys[k] = v
    return keys


class InstalledTree:
    """Checks shared by the staging install and the package's content."""

    def check_tree(self, root):
        self.assertEqual(files_under(root), expected_files())
        with open(os.path.join(root, "usr/share/tessaline/station")) as f:
            self.assertEqual(f.read(), "/var/lib/tessaline\n")
        for prog in PROGRAMS:
            self.assertTrue(os.access(os.path.join(root, prog), os.X_OK), prog)
        for n in ICON_SIZES:
            icon = os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/tessaline.png" % (n, n))
            width, height, pixel = png_pixels(icon)
            self.assertEqual((width, height), (n, n))
            # The lamp itself, drawn to the icon's size: its fill in the middle, the
            # ends of its rays inside the square, nothing in the corners.
            self.assertEqual(pixel(n // 2, n // 2), LAMP_FILL, icon)
            self.assertEqual(pixel(0, 0)[3], 0, icon)
            self.assertEqual(pixel(n - 1, n - 1)[3], 0, icon)
            self.assertGreater(pixel(n // 2, n * 10 // 120)[3], 0, icon)
        # Debian's conventions: each program's manual page, made from its own help; the
        # copyright in the machine-readable form; the changelog of this very version.
        for page in sorted(f for f in expected_files() if f.startswith("usr/share/man/")):
            program = os.path.basename(page)[:-len(".1.gz")]
            with gzip.open(os.path.join(root, page), "rt", encoding="utf-8") as f:
                text = f.read()
            self.assertRegex(text, r'(?m)^\.TH %s "1" ' % re.escape(program.upper()), page)
            self.assertIn("\\fB\\-\\-version\\fR", text, page)
            # Nothing of the build tree; the synopsis whole, one line a way of calling it;
            # the exit status a paragraph of its own.
            self.assertNotRegex(text, r"(?<![\w/])build/", page)
            synopsis = re.search(r"(?ms)^\.SH SYNOPSIS\n(.*?)^\.SH ", text).group(1)
            calls = [line for line in synopsis.splitlines() if line.startswith(".B ")]
            self.assertTrue(calls and all(c == ".B " + program for c in calls), synopsis)
            self.assertRegex(text, r"(?m)^(\.PP|\.SH [A-Z ]+)\nExit status: ", page)
        if ARGS.with_report == "1":
            with gzip.open(os.path.join(root, "usr/share/man/man1/tessaline-report.1.gz"), "rt",
                           encoding="utf-8") as f:
                text = f.read()
            # Its four ways of calling: runs, --verify, --lamps, --history.
            self.assertEqual(re.findall(r"(?m)^\.B tessaline-report$", text), [".B tessaline-report"] * 4)
        # Every picture the installed README shows lies beside it.
        doc = os.path.join(root, "usr/share/doc/tessaline")
        with open(os.path.join(doc, "README.md"), encoding="utf-8") as f:
            for picture in re.findall(r"!\[[^\]]*\]\(([^)]+)\)", f.read()):
                self.assertTrue(os.path.isfile(os.path.join(doc, picture)), picture)
        doc = os.path.join(root, "usr/share/doc/tessaline")
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            self.assertEqual(f.readline(), "Format: "
                             "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertEqual(f.readline(), "tessaline (%s) unstable; urgency=medium\n"
                             % ARGS.version)
        for name, exe in (("tessaline", "Tessaline"), ("tessaline-classic", "TessalineClassic")):
            path = os.path.join(root, "usr/share/applications/%s.desktop" % name)
            out = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
            self.assertEqual((out.returncode, out.stdout + out.stderr), (0, ""), path)
            keys = desktop_entry(path)
            self.assertEqual(keys["Type"], "Application")
            self.assertEqual(keys["Name"], exe)
            self.assertEqual(keys["Exec"], exe)
            self.assertEqual(keys["Icon"], "tessaline")
            self.assertEqual(keys["Terminal"], "false")
            self.assertIn("Science", keys["Categories"].split(";"))
            self.assertTrue(keys["Comment"])


class Staging(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tessaline-install-")
        cls.stage = os.path.join(cls.tmp, "stage")
        out = subprocess.run([ARGS.cmake, "--install", ARGS.build, "--prefix", "/usr"],
                             env=dict(os.environ, DESTDIR=cls.stage), capture_output=True,
                             text=True)
        cls.install_output = out.stdout + out.stderr
        cls.install_code = out.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.install_code, 0, self.install_output)

    def test_installs_programs_entries_icons_marker_and_readme(self):
        self.check_tree(self.stage)

    def start_and_wait_for_data(self, exe, args, folder):
        """Starts `exe` off-screen until its Data folder appears in `folder`; what it printed."""
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        p = subprocess.Popen([exe] + args, cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            end = time.monotonic() + 60
            while not os.path.isdir(os.path.join(folder, "Data")):
                self.assertIsNone(p.poll(), "%s ended with %s" % (exe, p.returncode))
                if time.monotonic() > end:
                    self.fail("no Data folder in %s after 60 s" % folder)
                time.sleep(0.1)
        finally:
            p.send_signal(signal.SIGTERM)
            try:
                out, _ = p.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                out, _ = p.communicate()
        return out

    def test_programs_keep_their_files_where_they_are_told(self):
        # A station folder as the package makes it: group-writable, and new folders in it
        # keep its group.
        station = os.path.join(self.tmp, "station")
        os.mkdir(station)
        os.chmod(station, 0o2775)
        with open(os.path.join(self.stage, "usr/share/tessaline/station"), "w") as f:
            f.write(station + "\n")
        bindir = os.path.join(self.stage, "usr/bin")
        copied = os.path.join(self.tmp, "stick", "Tessaline")
        os.makedirs(copied)
        shutil.copy2(os.path.join(bindir, "Tessaline"), copied)
        elsewhere = os.path.join(self.tmp, "elsewhere")
        before = snapshot(self.stage)
        cases = [
            ("installed", "Tessaline", os.path.join(bindir, "Tessaline"), [],
             os.path.join(station, "Tessaline")),
            ("installed", "TessalineClassic", os.path.join(bindir, "TessalineClassic"), [],
             os.path.join(station, "TessalineClassic")),
            ("--folder", "Tessaline", os.path.join(bindir, "Tessaline"),
             ["--folder", elsewhere], elsewhere),
            ("copied", "Tessaline", os.path.join(copied, "Tessaline"), [], copied),
        ]
        for what, name, exe, args, folder in cases:
            with self.subTest(what, program=name):
                out = self.start_and_wait_for_data(exe, args, folder)
                self.assertEqual(out.splitlines()[:1], ["%s keeps its files in %s" % (name, folder)])
        # Nothing written beside the installed executables, and each Data folder only
        # where it was meant to be.
        self.assertEqual(snapshot(self.stage), before)
        found = sorted(os.path.relpath(d, self.tmp) for d, _, _ in os.walk(self.tmp)
                       if os.path.basename(d) == "Data")
        self.assertEqual(found, sorted(os.path.relpath(os.path.join(c[4], "Data"), self.tmp)
                                       for c in cases))
        # What one operator makes in the station folder, the next can write to.
        for sub in ("Tessaline", "Tessaline/Data", "TessalineClassic/Data"):
            mode = os.stat(os.path.join(station, sub)).st_mode
            self.assertTrue(mode & stat.S_IWGRP and mode & stat.S_ISGID, "%s: %o" % (sub, mode))


class Package(unittest.TestCase, InstalledTree):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tessaline-package-")
        out = subprocess.run([ARGS.cpack, "--config",
                              os.path.join(ARGS.package_build, "CPackConfig.cmake"),
                              "-G", "DEB", "-B", cls.tmp], capture_output=True, text=True)
        cls.cpack_output = out.stdout + out.stderr
        cls.cpack_code = out.returncode
        cls.deb = os.path.join(cls.tmp, "tessaline_%s_amd64.deb" % ARGS.version)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.assertEqual(self.cpack_code, 0, self.cpack_output)
        self.assertTrue(os.path.isfile(self.deb), os.listdir(self.tmp))

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tessaline")
        self.assertEqual(self.field("Version"), ARGS.version)
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertEqual(self.field("Section"), "science")
        self.assertEqual(self.field("Priority"), "optional")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^<>@\s]+@[^<>\s]+>$")
        description = self.field("Description").splitlines()
        self.assertEqual(description[0], "holds a UV calibration lamp at its target current")
        self.assertGreater(len(description), 5)
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for needed in ("libc6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                       "libqt6serialport6", "fonts-liberation"):
            self.assertIn(needed, depends)

    def test_content_owned_by_root_and_stripped(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        for line in listing:
            self.assertEqual(line.split()[1], "root/root", line)
        root = os.path.join(self.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        self.check_tree(root)
        for prog in PROGRAMS:
            kind = subprocess.run(["file", "-b", os.path.join(root, prog)], capture_output=True,
                                  text=True, check=True).stdout
            self.assertIn("ELF 64-bit", kind)
            self.assertRegex(kind, r", stripped$", prog)

    def test_lintian_finds_no_error(self):
        if not shutil.which("lintian"):
            self.skipTest("lintian missing: scripts/deps.sh installs it")
        out = subprocess.run(["lintian", "--display-info", "--pedantic", self.deb],
                             capture_output=True, text=True)
        # Printed whole, so that the test's log says what is left besides errors.
        print("lintian:\n" + out.stdout + out.stderr, file=sys.stderr)
        tags = [line for line in out.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        self.assertEqual([t for t in tags if t.startswith("E: ")], [], out.stdout)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def run_script(self, script, root, *args):
        return subprocess.run(["sh", script, *args], env=dict(os.environ, DPKG_ROOT=root),
                              capture_output=True, text=True)

    def test_station_folder_made_on_install_and_kept_with_records_on_purge(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: the station folder is given to the group dialout")
        control = os.path.join(self.tmp, "control")
        subprocess.run(["dpkg-deb", "-e", self.deb, control], check=True)
        postinst, postrm = (os.path.join(control, s) for s in ("postinst", "postrm"))
        for script in (postinst, postrm):
            self.assertEqual(stat.S_IMODE(os.stat(script).st_mode), 0o755, script)
        root = os.path.join(self.tmp, "dpkg-root")
        os.makedirs(os.path.join(root, "var/lib"))
        station = os.path.join(root, "var/lib/tessaline")

        out = self.run_script(postinst, root, "configure")
        self.assertEqual(out.returncode, 0, out.stderr)
        dialout = grp.getgrnam("dialout").gr_gid
        # The station folder sticky too: nobody moves the package's folders aside.
        for sub, mode in (("", 0o3775), ("Tessaline", 0o2775), ("TessalineClassic", 0o2775)):
            st = os.stat(os.path.join(station, sub))
            self.assertEqual((stat.S_IMODE(st.st_mode), st.st_gid), (mode, dialout), sub)
        # Root's, sticky: each operator's program keeps a folder of its own in it.
        st = os.stat(os.path.join(station, "metrics"))
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (0o1775, 0, dialout))

        # The operators' records: a run file, and an empty folder a program made.
        os.makedirs(os.path.join(station, "Tessaline/Data"))
        os.makedirs(os.path.join(station, "TessalineClassic/Data"))
        record = os.path.join(station, "Tessaline/Data/Lamp071.csv")
        with open(record, "w") as f:
            f.write("a record\n")
        # An administrator's choice survives the next configure.
        os.chmod(os.path.join(station, "TessalineClassic"), 0o2770)
        # A program's figures for node_exporter, in its operator's own folder.
        os.mkdir(os.path.join(station, "metrics/alice"), 0o755)
        figures = os.path.join(station, "metrics/alice/tessaline.prom")
        with open(figures, "w") as f:
            f.write("tessaline_run_active 0\n")
        self.assertEqual(self.run_script(postinst, root, "configure").returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(station, "TessalineClassic")).st_mode),
                         0o2770)

        self.assertEqual(self.run_script(postrm, root, "remove").returncode, 0)
        self.assertTrue(os.path.isdir(os.path.join(station, "TessalineClassic/Data")))
        out = self.run_script(postrm, root, "purge")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn(station, out.stdout)
        self.assertTrue(os.path.isfile(record))
        self.assertFalse(os.path.exists(os.path.join(station, "TessalineClassic")))
        self.assertFalse(os.path.exists(os.path.join(station, "metrics")))

        # An earlier version's metrics folder, where every operator could replace every file:
        # made sticky on upgrade, and the figures that lay there removed.
        metrics = os.path.join(station, "metrics")
        os.mkdir(metrics)
        os.chown(metrics, 0, dialout)
        os.chmod(metrics, 0o2775)
        with open(os.path.join(metrics, "tessaline.prom"), "w") as f:
            f.write("tessaline_run_active 1\n")
        self.assertEqual(self.run_script(postinst, root, "configure").returncode, 0)
        self.assertEqual(stat.S_IMODE(os.stat(metrics).st_mode), 0o1775)
        self.assertEqual(os.listdir(metrics), [])
        self.assertEqual(self.run_script(postrm, root, "purge").returncode, 0)
        os.remove(record)
        self.assertEqual(self.run_script(postrm, root, "purge").returncode, 0)
        self.assertFalse(os.path.exists(station))

    def test_upgrade_has_node_exporter_start_on_the_collectors_folder(self):
        """The earlier README appended a line to node_exporter's defaults that had it read the
        shared metrics folder; the drop-in that points it at the collector's folder must not
        meet it there twice (node_exporter refuses a repeated flag), nor leave it reading the
        old folder: the upgrade comments out exactly that line and leaves the rest alone."""
        if os.geteuid() != 0:
            self.skipTest("needs root: the station folder is given to the group dialout")
        control = os.path.join(self.tmp, "control")
        tree = os.path.join(self.tmp, "tree")
        for what, where in (("-e", control), ("-x", tree)):
            if not os.path.isdir(where):
                subprocess.run(["dpkg-deb", what, self.deb, where], check=True)
        earlier = 'ARGS="--collector.textfile.directory=/var/lib/tessaline/metrics"'
        debians = "/etc/default/prometheus-node-exporter"
        original = open(debians).read() if os.path.isfile(debians) else 'ARGS=""\n'
        cases = (
            # (what, the defaults file before, changed by the upgrade)
            ("the earlier README's line", original + earlier + "\n", True),
            ("an administrator's own arguments", original +
             'ARGS="--web.max-requests=20"\n', False),
            ("another folder of the administrator's", original +
             'ARGS="--collector.textfile.directory=/srv/textfiles"\n', False),
        )
        for what, before, changed in cases:
            with self.subTest(what):
                root = tempfile.mkdtemp(prefix="dpkg-root-", dir=self.tmp)
                os.makedirs(os.path.join(root, "var/lib"))
                os.makedirs(os.path.join(root, "etc/default"))
                defaults = os.path.join(root, "etc/default/prometheus-node-exporter")
                with open(defaults, "w") as f:
                    f.write(before)
                out = self.run_script(os.path.join(control, "postinst"), root, "configure")
                self.assertEqual(out.returncode, 0, out.stderr)
                after = open(defaults).read()
                if changed:
                    self.assertEqual(after.replace(
                        "# Commented out by tessaline's upgrade: node_exporter reads its "
                        "default textfile folder, where tessaline-metrics-collect puts every "
                        "operator's figures.\n# " + earlier, earlier), before)
                    self.assertNotIn(earlier, [line.strip() for line in after.splitlines()])
                    self.assertIn("no longer reads /var/lib/tessaline/metrics", out.stderr)
                else:
                    self.assertEqual(after, before)
                # Configured again, nothing more changes.
                self.assertEqual(self.run_script(os.path.join(control, "postinst"), root,
                                                 "configure").returncode, 0)
                self.assertEqual(open(defaults).read(), after)
                self.assert_node_exporter_starts(tree, defaults, what != "another folder of "
                                                 "the administrator's")

    def assert_node_exporter_starts(self, tree, defaults, on_collectors_folder):
        """node_exporter started as systemd would start it with the package's drop-in and
        these defaults, on a loopback port: it must answer, and read the collector's folder."""
        binary = shutil.which("prometheus-node-exporter")
        if not binary:
            print("prometheus-node-exporter missing: not started", file=sys.stderr)
            return
        drop_in = open(os.path.join(tree, "usr/share/doc/tessaline/examples/systemd/"
                                    "prometheus-node-exporter.service.d/tessaline.conf")).read()
        unit = "/lib/systemd/system/prometheus-node-exporter.service"
        exec_start = [line.split("=", 1)[1] for text in (
            open(unit).read() if os.path.isfile(unit) else "ExecStart=%s $ARGS\n" % binary,
            drop_in) for line in text.splitlines() if line.startswith("ExecStart=")]
        exec_start = [line for line in exec_start if line][-1]
        args = subprocess.run(["sh", "-c", '. "$1"; printf %s "$ARGS"', "sh", defaults],
                              capture_output=True, text=True, check=True).stdout
        port = free_port()
        command = exec_start.replace("$ARGS", args).split() + [
            "--web.listen-address=127.0.0.1:%d" % port, "--collector.disable-defaults",
            "--collector.textfile"]
        with tempfile.TemporaryFile() as log:
            process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                text = None
                deadline = time.monotonic() + 20
                while text is None and process.poll() is None and time.monotonic() < deadline:
                    try:
                        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                                "http://127.0.0.1:%d/metrics" % port, timeout=5) as reply:
                            text = reply.read().decode()
                    except OSError:
                        time.sleep(0.05)
            finally:
                if process.poll() is None:
                    process.terminate()
                    process.wait(10)
            log.seek(0)
            said = log.read().decode("utf-8", "replace")
        self.assertIsNotNone(text, "%s did not start: %s" % (command, said))
        folders = re.findall(r"--collector\.textfile\.directory=(\S+)", " ".join(command))
        if on_collectors_folder:
            self.assertEqual(folders, [], "node_exporter's own default is the collector's folder")
            shown = subprocess.run([binary, "--help"], capture_output=True, text=True)
            self.assertIn('--collector.textfile.directory="/var/lib/prometheus/node-exporter"',
                          shown.stdout + shown.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("suite", choices=("Staging", "Package"))
    parser.add_argument("--build", help="the build to install (Staging)")
    parser.add_argument("--package-build", help="the optimised build to package (Package)")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--version")
    parser.add_argument("--with-report", default="0")
    ARGS = parser.parse_args()
    if ARGS.suite == "Package" and not os.path.isfile(
            os.path.join(ARGS.package_build, "CPackConfig.cmake")):
        print("SKIP: the optimised build %s is not configured; ./test configures and builds it"
              % ARGS.package_build)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[ARGS.suite])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
