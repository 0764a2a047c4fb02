#!/usr/bin/env python3
"""Two (and a third) real operator accounts of one stand, in the group dialout, each running
the station's features as its program does (station_probe): the figures of each go where the
others cannot reach them, nothing of one operator is read through a link or a FIFO another put
in the shared folders, the program folder's Station.ini cannot send the figures elsewhere than
/etc/tessaline/Station.ini says, and node_exporter publishes every operator's figures apart.

The accounts are made by the test as root, in a private mount namespace over a copy of /etc,
so that the machine's own accounts and /etc are never touched; without root, or where no
mount namespace can be made, the test says so and is skipped (77).

    accounts_test.py --probe build-test/tests/station/station_probe \\
        --collect packaging/node-exporter/tessaline-metrics-collect
"""

import argparse
import grp
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_exporter  # noqa: E402

SKIPPED = 77
INSIDE = "TESSALINE_ACCOUNTS_NAMESPACE"
ALICE, BOB, CAROL = "tessalice", "tessbob", "tesscarol"
ARGS = None
WORLD = {}  # what the module's setup made


def as_user(user, *command, timeout=20):
    return subprocess.run(["setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups",
                           "--", *command], capture_output=True, text=True, timeout=timeout)


def probe(user, folder, *action, timeout=20):
    return as_user(user, WORLD["probe"], folder, *action, timeout=timeout)


def make(path, mode, owner="root", group="root", content=None, folder=True):
    if folder:
        os.mkdir(path)
    else:
        with open(path, "w") as f:
            f.write(content or "")
    os.chown(path, pwd.getpwnam(owner).pw_uid, grp.getgrnam(group).gr_gid)
    os.chmod(path, mode)
    return path


def write_etc_station_ini(metrics):
    os.makedirs("/etc/tessaline", exist_ok=True)
    with open("/etc/tessaline/Station.ini", "w") as f:
        f.write("[metrics]\nfolder=%s\n" % metrics)


def setUpModule():
    tmp = tempfile.mkdtemp(prefix="tessaline-accounts-")
    os.chmod(tmp, 0o755)
    WORLD["tmp"] = tmp
    # The private copy of /etc, where the accounts are made.
    subprocess.run(["cp", "-a", "/etc", os.path.join(tmp, "etc")], check=True)
    subprocess.run(["mount", "--bind", os.path.join(tmp, "etc"), "/etc"], check=True)
    for user in (ALICE, BOB, CAROL):
        subprocess.run(["useradd", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", "--user-group", "--groups", "dialout",
                        user], check=True)
    bin_folder = make(os.path.join(tmp, "bin"), 0o755)
    WORLD["probe"] = os.path.join(bin_folder, "station_probe")
    shutil.copy(ARGS.probe, WORLD["probe"])
    os.chmod(WORLD["probe"], 0o755)
    # The station as the package makes it.
    station = make(os.path.join(tmp, "station"), 0o3775, group="dialout")
    WORLD["program"] = make(os.path.join(station, "Tessaline"), 0o2775, group="dialout")
    WORLD["metrics"] = make(os.path.join(station, "metrics"), 0o1775, group="dialout")
    write_etc_station_ini(WORLD["metrics"])
    # Alice's own files, for nobody else to read.
    home = make(os.path.join(tmp, "home-alice"), 0o755, ALICE, ALICE)
    WORLD["secret"] = make(os.path.join(home, "secret.txt"), 0o600, ALICE, ALICE,
                           "tessaline_alices_secret 42\n", folder=False)
    WORLD["private_ini"] = make(os.path.join(home, "private.ini"), 0o600, ALICE, ALICE,
                                "[diary]\nalices_secret_key=1\n", folder=False)


def tearDownModule():
    subprocess.run(["umount", "/etc"])
    shutil.rmtree(WORLD["tmp"], ignore_errors=True)


def contents_under(folder):
    """What every file under `folder` that everyone may read says."""
    out = ""
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode) and st.st_mode & stat.S_IROTH:
                with open(path, errors="replace") as f:
                    out += f.read()
    return out


class Operators(unittest.TestCase):
    def test_each_operator_writes_in_a_folder_of_its_own_that_nobody_else_can_change(self):
        for user in (ALICE, BOB):
            out = probe(user, WORLD["program"], "write", "UV-17")
            self.assertEqual(out.returncode, 0, out.stderr)
            own = os.path.join(WORLD["metrics"], user)
            self.assertEqual(out.stdout.strip(), own, out.stderr)
            self.assertEqual(out.stderr, "")
            st = os.lstat(own)
            self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid),
                             (0o755, pwd.getpwnam(user).pw_uid))
            figures = os.path.join(own, "tessaline.prom")
            self.assertEqual(os.stat(figures).st_uid, pwd.getpwnam(user).pw_uid)
        alices = os.path.join(WORLD["metrics"], ALICE)
        for attempt in (["ln", "-s", WORLD["secret"], os.path.join(alices, "aaa.prom")],
                        ["rm", "-f", os.path.join(alices, "tessaline.prom")],
                        ["mv", alices, alices + "-gone"],
                        ["touch", os.path.join(alices, "tessaline.prom")]):
            with self.subTest(attempt=attempt[0]):
                out = as_user(BOB, *attempt)
                self.assertNotEqual(out.returncode, 0, "bob could: %s" % " ".join(attempt))
        self.assertEqual(sorted(os.listdir(alices)), ["tessaline.prom"])

    def test_a_folder_another_operator_made_under_ones_name_is_refused(self):
        squat = make(os.path.join(WORLD["metrics"], CAROL), 0o755, BOB, BOB)
        out = probe(CAROL, WORLD["program"], "ended")
        self.assertEqual(out.stdout.strip(), "none")
        self.assertIn("[metrics] folder %s is shared, and %s in it is not this user's own folder"
                      % (WORLD["metrics"], squat), out.stderr)
        self.assertEqual(os.listdir(squat), [])

    def test_nothing_is_read_through_a_link_or_a_fifo_in_the_earlier_shared_folder(self):
        """What an earlier version made: a metrics folder every operator may write (dialout,
        2775). Bob links the figures file to Alice's private file, or puts a FIFO there;
        Alice's guard then rewrites the figures after a ramp-down."""
        old = make(os.path.join(WORLD["tmp"], "old-metrics"), 0o2775, group="dialout")
        figures = os.path.join(old, "tessaline.prom")
        write_etc_station_ini(old)
        self.addCleanup(write_etc_station_ini, WORLD["metrics"])
        for what, plant in (("a link", ["ln", "-s", WORLD["secret"], figures]),
                            ("a FIFO", ["mkfifo", "-m", "644", figures])):
            with self.subTest(what):
                if os.path.lexists(figures):
                    os.remove(figures)
                self.assertEqual(as_user(BOB, *plant).returncode, 0)
                try:
                    out = probe(ALICE, WORLD["program"], "ended", timeout=15)
                except subprocess.TimeoutExpired:
                    self.fail("the guard's rewrite waited on %s for 15 s" % what)
                self.assertEqual(out.stdout.strip(), "none")
                self.assertIn("[metrics] folder %s cannot hold figures that others could not "
                              "change: %s is writable by its group" % (old, old), out.stderr)
                self.assertNotIn("alices_secret", contents_under(old))
        self.assertEqual(stat.S_IMODE(os.stat(WORLD["secret"]).st_mode), 0o600)

    def test_the_program_folder_cannot_send_the_figures_elsewhere_nor_be_a_link(self):
        local = os.path.join(WORLD["program"], "Station.ini")
        bobs = make(os.path.join(WORLD["tmp"], "bobs-metrics"), 0o777, BOB, BOB)
        self.addCleanup(lambda: os.path.lexists(local) and os.remove(local))
        out = as_user(BOB, "sh", "-c", "printf '[metrics]\\nfolder=%s\\n' > %s" % (bobs, local))
        self.assertEqual(out.returncode, 0, out.stderr)
        out = probe(ALICE, WORLD["program"], "settings")
        self.assertEqual(out.stdout.strip(), os.path.join(WORLD["metrics"], ALICE))
        self.assertIn("%s: [metrics] folder is ignored: /etc/tessaline/Station.ini names the "
                      "metrics folder" % local, out.stderr)

        os.remove(local)
        self.assertEqual(as_user(BOB, "ln", "-s", WORLD["private_ini"], local).returncode, 0)
        out = probe(ALICE, WORLD["program"], "settings")
        self.assertIn("%s cannot be read (%s is a link, which is not followed here); none of "
                      "its settings is used" % (local, local), out.stderr)
        self.assertNotIn("alices_secret", out.stderr)

    def test_node_exporter_publishes_each_operators_figures_apart(self):
        for user in (ALICE, BOB):
            self.assertEqual(probe(user, WORLD["program"], "write", "UV-17").returncode, 0)
        # Bob's own file, made to pass for Alice's and to change how her figures are read.
        fake = os.path.join(WORLD["metrics"], BOB, "tessalineclassic.prom")
        with open(fake, "w") as f:
            f.write('# HELP tessaline_run_active Something else.\n'
                    '# TYPE tessaline_run_active counter\n'
                    'tessaline_run_active{login="%s",program="Tessaline",lamp="UV-17"} 0\n'
                    'tessaline_run_active{program="TessalineClassic",lamp="UV-17"} 0\n' % ALICE)
        os.chown(fake, pwd.getpwnam(BOB).pw_uid, pwd.getpwnam(BOB).pw_gid)
        published = make(os.path.join(WORLD["tmp"], "node-exporter"), 0o755)
        out = subprocess.run(["sh", ARGS.collect, WORLD["metrics"], published],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(sorted(os.listdir(published)),
                         ["tessaline-%s-tessaline.prom" % ALICE,
                          "tessaline-%s-tessaline.prom" % BOB,
                          "tessaline-%s-tessalineclassic.prom" % BOB])
        with node_exporter.NodeExporter(published) as exporter:
            scraped = exporter.samples()
            log = exporter.output()
        self.assertEqual(scraped[("node_textfile_scrape_error", ())], 0, log)
        active = {dict(labels).get("login") + " " + dict(labels)["program"]: value
                  for (name, labels), value in scraped.items() if name == "tessaline_run_active"}
        self.assertEqual(active, {"%s Tessaline" % ALICE: 1, "%s Tessaline" % BOB: 1,
                                  "%s TessalineClassic" % BOB: 0})

        # What is no longer there goes.
        os.remove(os.path.join(WORLD["metrics"], BOB, "tessaline.prom"))
        subprocess.run(["sh", ARGS.collect, WORLD["metrics"], published], check=True, timeout=60)
        self.assertNotIn("tessaline-%s-tessaline.prom" % BOB, os.listdir(published))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--collect", required=True)
    ARGS, _ = parser.parse_known_args()
    if os.geteuid() != 0:
        print("SKIP: the operators' accounts are made as root")
        return SKIPPED
    if not os.environ.get(INSIDE):
        for tool in ("unshare", "setpriv", "useradd"):
            if not shutil.which(tool):
                print("SKIP: %s is missing" % tool)
                return SKIPPED
        if subprocess.run(["unshare", "--mount", "--propagation", "private", "true"]).returncode:
            print("SKIP: no private mount namespace can be made here")
            return SKIPPED
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "env",
                               INSIDE + "=1", sys.executable, os.path.abspath(__file__),
                               *sys.argv[1:]]).returncode
    try:
        node_exporter.NodeExporter(tempfile.gettempdir())
    except node_exporter.Unavailable as e:
        print("SKIP: %s; ./test installs it" % e)
        return SKIPPED
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
