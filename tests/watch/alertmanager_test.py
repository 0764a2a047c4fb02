#!/usr/bin/env python3
"""The example alertmanager.yml the package ships, checked with Debian's Alertmanager:
`amtool check-config`, its routing with `amtool config routes test`, and its inhibitions by a
real Alertmanager started on a loopback port (its receivers made silent, so that nothing is
sent anywhere), stopped again by the test.

    alertmanager_test.py --config packaging/alertmanager/alertmanager.yml
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

ARGS = None

# Which receivers each alert reaches, by its labels.
ROUTES = [
    ({"alertname": "TessalineNoPass", "severity": "critical"}, "lab-pager,lab-mail"),
    ({"alertname": "TessalineLampMayBeOn", "severity": "critical"}, "lab-pager,lab-mail"),
    ({"alertname": "TessalineNoGuard", "severity": "warning"}, "lab-mail"),
    ({"alertname": "TessalineFiguresNotWritten", "severity": "warning"}, "lab-mail"),
    ({"alertname": "SomethingElse"}, "lab-mail"),
]


def amtool(*args):
    return subprocess.run([shutil.which("amtool"), *args], capture_output=True, text=True,
                          timeout=60)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class AlertmanagerExample(unittest.TestCase):
    def test_the_configuration_is_valid(self):
        out = amtool("check-config", ARGS.config)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("SUCCESS", out.stdout)

    def test_critical_pages_at_once_and_warnings_go_by_mail(self):
        for labels, receivers in ROUTES:
            with self.subTest(labels=labels):
                out = amtool("config", "routes", "test", "--config.file=" + ARGS.config,
                             "--verify.receivers=" + receivers,
                             *["%s=%s" % kv for kv in labels.items()])
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        # The page waits for nothing.
        with open(ARGS.config) as f:
            text = f.read()
        critical = text[text.index('severity="critical"'):]
        self.assertRegex(critical[:critical.index("- matchers")], r"group_wait: 0s")

    def test_no_pass_is_inhibited_while_the_stand_is_unreachable(self):
        binary = shutil.which("prometheus-alertmanager") or "/usr/bin/prometheus-alertmanager"
        work = tempfile.mkdtemp(prefix="tessaline-alertmanager-")
        self.addCleanup(shutil.rmtree, work, True)
        with open(ARGS.config) as f:
            text = f.read()
        # The same routes and inhibitions; receivers that send nothing.
        silent = text[:text.index("\nreceivers:")] + "\nreceivers:\n  - name: lab-pager\n" \
            "  - name: lab-mail\n" + text[text.index("\ninhibit_rules:"):]
        config = os.path.join(work, "alertmanager.yml")
        with open(config, "w") as f:
            f.write(silent)
        port = free_port()
        log = open(os.path.join(work, "log"), "w+")
        am = subprocess.Popen([binary, "--config.file=" + config, "--storage.path=" + work,
                               "--web.listen-address=127.0.0.1:%d" % port,
                               "--cluster.listen-address="],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        base = "http://127.0.0.1:%d/api/v2/" % port

        def call(path, body=None):
            request = urllib.request.Request(base + path, data=None if body is None else
                                             json.dumps(body).encode(),
                                             headers={"Content-Type": "application/json"})
            with opener.open(request, timeout=10) as reply:
                return json.loads(reply.read() or b"null")
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    call("status")
                    break
                except OSError:
                    if time.monotonic() > deadline or am.poll() is not None:
                        log.seek(0)
                        self.fail("Alertmanager did not start:\n" + log.read())
                    time.sleep(0.1)
            stand = {"instance": "stand-1:9100", "job": "lamp-stands", "program": "Tessaline",
                     "lamp": "UV-17"}
            call("alerts", [
                {"labels": dict(stand, alertname="TessalineStandUnreachable", severity="critical")},
                {"labels": dict(stand, alertname="TessalineNoPass", severity="critical")},
                {"labels": dict(stand, alertname="TessalineNoPass", severity="critical",
                                instance="stand-2:9100")},
            ])
            state = {}
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                state = {(a["labels"]["alertname"], a["labels"]["instance"]):
                         bool(a["status"]["inhibitedBy"]) for a in call("alerts")}
                if state.get(("TessalineNoPass", "stand-1:9100")):
                    break
                time.sleep(0.2)
            self.assertEqual(state, {("TessalineStandUnreachable", "stand-1:9100"): False,
                                     ("TessalineNoPass", "stand-1:9100"): True,
                                     ("TessalineNoPass", "stand-2:9100"): False})
        finally:
            am.terminate()
            try:
                am.wait(10)
            except subprocess.TimeoutExpired:
                am.kill()
                am.wait()
            log.close()
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0, "still listening")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    ARGS, _ = parser.parse_known_args()
    if not shutil.which("amtool"):
        print("SKIP: amtool is not installed (Debian's prometheus-alertmanager); ./test installs it")
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(AlertmanagerExample)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
