#!/usr/bin/env python3
"""The lab's view of a real run: Debian's Prometheus, started on a loopback port with the
package's alert rules, scrapes the test's node_exporter over the figures of the real program
(in a real window under Xvfb, driven by keys) running a lamp on tessaline-bench. While the run
goes on, every PromQL query of the Grafana dashboard the package ships (each panel's, each
variable's, the events' annotation) must return series, and every rule must load and be
evaluated without error. Prometheus and node_exporter are stopped by the test.

    prometheus_test.py --build build-test --dashboard packaging/grafana/tessaline.json \\
        --rules packaging/prometheus/tessaline-rules.yml --artefacts build-test/e2e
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
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import blackbox  # noqa: E402
import node_exporter  # noqa: E402

SKIPPED = 77
# The Grafana variables, as "All" sets them.
VARIABLES = {"$stand": ".*", "$program": ".*"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dashboard_queries(dashboard):
    """(where, PromQL) for every query of the dashboard, Grafana's variables filled in."""
    def filled(expr):
        for name, value in VARIABLES.items():
            expr = expr.replace(name, value)
        return expr
    out = []
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            out.append(("panel %d %r %s" % (panel["id"], panel["title"], target["refId"]),
                        filled(target["expr"])))
    for note in dashboard["annotations"]["list"]:
        out.append(("annotation %r" % note["name"], filled(note["expr"])))
    return out


def check_model(dashboard):
    """What Grafana needs to load the JSON as a dashboard."""
    blackbox.check(isinstance(dashboard.get("schemaVersion"), int) and
                   dashboard["schemaVersion"] >= 36, "schemaVersion %r" % dashboard.get("schemaVersion"))
    blackbox.check(dashboard.get("uid") and dashboard.get("title"), "no uid or title")
    ids = [p["id"] for p in dashboard["panels"]]
    blackbox.check(len(ids) == len(set(ids)), "panel ids not unique: %r" % ids)
    variables = {v["name"]: v for v in dashboard["templating"]["list"]}
    blackbox.check(variables.get("datasource", {}).get("type") == "datasource" and
                   variables["datasource"].get("query") == "prometheus", "no datasource variable")
    for panel in dashboard["panels"]:
        blackbox.check(panel.get("datasource", {}).get("uid") == "${datasource}",
                       "panel %d is not on the datasource variable" % panel["id"])
        blackbox.check(all(k in panel["gridPos"] for k in "xywh"), "panel %d gridPos" % panel["id"])
        refs = [t["refId"] for t in panel.get("targets", [])]
        blackbox.check(refs and len(refs) == len(set(refs)), "panel %d refIds %r" % (panel["id"], refs))
    return variables


class Prometheus:
    def __init__(self, folder, rules, target):
        self.binary = shutil.which("prometheus") or "/usr/bin/prometheus"
        self.folder = folder
        self.port = free_port()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as f:
            # Scrapes a second apart, so that a run of a minute gives the rules and the
            # dashboard's windows something to look at.
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: lamp-stands\n    static_configs:\n"
                    "      - targets: ['%s']\n" % (rules, target))
        self.log = open(os.path.join(folder, "prometheus.log"), "w+")
        self.process = subprocess.Popen(
            [self.binary, "--config.file=" + config,
             "--storage.tsdb.path=" + os.path.join(folder, "data"),
             "--web.listen-address=127.0.0.1:%d" % self.port],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        blackbox.wait_for(self.ready, 60, "Prometheus to start")

    def ready(self):
        if self.process.poll() is not None:
            raise blackbox.Failure("Prometheus ended:\n" + self.output())
        try:
            with self.opener.open("http://127.0.0.1:%d/-/ready" % self.port, timeout=5) as r:
                return r.status == 200
        except OSError:
            return False

    def api(self, path, **params):
        url = "http://127.0.0.1:%d/api/v1/%s?%s" % (self.port, path, urllib.parse.urlencode(params))
        with self.opener.open(url, timeout=30) as reply:
            answer = json.loads(reply.read())
        blackbox.check(answer["status"] == "success", "%s: %r" % (path, answer))
        return answer["data"]

    def query(self, expr):
        return self.api("query", query=expr)["result"]

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run(args):
    for binary in ("prometheus", "Xvfb", "xdotool"):
        if not shutil.which(binary):
            print("SKIPPED: %s is missing (./test installs it)" % binary)
            return SKIPPED
    try:
        node_exporter.NodeExporter(tempfile.gettempdir())
    except node_exporter.Unavailable as e:
        print("SKIPPED: %s (./test installs it)" % e)
        return SKIPPED
    with open(args.dashboard) as f:
        dashboard = json.load(f)
    variables = check_model(dashboard)
    queries = dashboard_queries(dashboard)

    s = blackbox.Session(args, "current", [])
    metrics = os.path.join(s.folder, "metrics")
    os.mkdir(metrics, 0o755)
    with open(os.path.join(s.folder, "Station.ini"), "w") as f:
        f.write("[metrics]\nfolder=%s\n" % metrics)
    work = tempfile.mkdtemp(prefix="tessaline-prometheus-")
    exporter = node_exporter.NodeExporter(metrics)
    prometheus = None
    try:
        exporter.start()
        prometheus = Prometheus(work, os.path.abspath(args.rules), "127.0.0.1:%d" % exporter.port)
        main = blackbox.start_run(s)
        blackbox.wait_for(lambda: len(blackbox.records(s)) >= 3, 60, "three records")
        blackbox.wait_for(lambda: prometheus.query("tessaline_passes_total >= 3"), 30,
                          "Prometheus to see three passes")
        # A few scrapes more, for the windows of the rate and change queries.
        time.sleep(5)

        empty = []
        results = {}
        for where, expr in queries:
            result = prometheus.query(expr)
            results[where] = (expr, result)
            if not result:
                empty.append("%s: %s" % (where, expr))
        for name in ("stand", "program"):
            label = {"stand": "instance", "program": "program"}[name]
            metric = variables[name]["definition"].split("(", 1)[1].rsplit(",", 1)[0]
            for k, v in VARIABLES.items():
                metric = metric.replace(k, v)
            values = prometheus.api("label/%s/values" % label, **{"match[]": metric})
            if not values:
                empty.append("variable %s: %s" % (name, metric))
        blackbox.check(not empty, "queries of the dashboard that found nothing:\n  " +
                       "\n  ".join(empty))

        groups = prometheus.api("rules")["groups"]
        rules = [r for g in groups for r in g["rules"]]
        blackbox.check(len(rules) >= 13, "%d rules loaded" % len(rules))
        bad = [(r["name"], r.get("lastError")) for r in rules if r.get("health") != "ok"]
        blackbox.check(not bad, "rules that Prometheus could not evaluate: %r" % bad)
        firing = [a["labels"]["alertname"] for a in prometheus.api("alerts")["alerts"]]
        blackbox.check(not firing, "alerts in a normal run: %r" % firing)

        # What the README shows of one panel.
        where = [w for w, _ in queries if "Passes in band" in w][0]
        expr, result = results[where]
        print("%s\n  %s" % (where, expr))
        for series in result:
            print("  %s => %s" % (json.dumps(series["metric"], sort_keys=True), series["value"][1]))
        print("%d dashboard queries and %d rules, every one answered" % (len(queries), len(rules)))

        s.keys(main, "alt+l")
        s.keys(s.window("^Tessaline$"), "Return")
        blackbox.ends_ramped_down(s, "the ramp-down", 30)
    except Exception:
        s.screenshot("failure-prometheus")
        print("node_exporter said:\n" + exporter.output())
        if prometheus:
            print("Prometheus said:\n" + prometheus.output()[-4000:])
        raise
    finally:
        if prometheus:
            prometheus.stop()
        exporter.stop()
        s.close()
        shutil.rmtree(work, ignore_errors=True)
    for port in (exporter.port, prometheus.port):
        with socket.socket() as sock:
            blackbox.check(sock.connect_ex(("127.0.0.1", port)) != 0, "port %d still open" % port)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--dashboard", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    try:
        return run(args)
    except blackbox.Failure as e:
        print("FAILED: %s" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main())
