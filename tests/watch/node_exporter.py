"""Debian's prometheus-node-exporter as a test needs it: its textfile collector alone, on a
free loopback port, started by the test and stopped by it, nothing left running.

    with NodeExporter(folder) as exporter:
        figures = exporter.samples()        # {(name, (("label", "value"), ...)): value}
        text = exporter.scrape()            # /metrics as it came over HTTP

Also for the black-box runs of the programs: point a program's Station.ini at `folder`.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BINARY = "prometheus-node-exporter"
# How long node_exporter may take to answer its first request.
START_TIMEOUT_S = 20


class Unavailable(Exception):
    """node_exporter is not installed here."""


def free_port():
    """A loopback port nobody listens on now (node_exporter takes it a moment later)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def parse(text):
    """The samples of a text exposition: {(name, sorted label pairs): value as float}."""
    samples = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        i = 0
        while i < len(line) and line[i] not in "{ ":
            i += 1
        name, labels = line[:i], []
        if i < len(line) and line[i] == "{":
            i += 1
            while line[i] != "}":
                eq = line.index("=", i)
                key = line[i:eq].strip().lstrip(",").strip()
                assert line[eq + 1] == '"', line
                j, value = eq + 2, ""
                while line[j] != '"':
                    if line[j] == "\\":
                        value += {"n": "\n"}.get(line[j + 1], line[j + 1])
                        j += 2
                    else:
                        value += line[j]
                        j += 1
                labels.append((key, value))
                i = j + 1
                while line[i] in ", ":
                    i += 1
            i += 1
        value = line[i:].split()[0]
        samples[(name, tuple(sorted(labels)))] = float(value)
    return samples


class NodeExporter:
    def __init__(self, textfile_folder, binary=None):
        self.folder = textfile_folder
        self.binary = binary or shutil.which(BINARY) or "/usr/bin/" + BINARY
        if not os.access(self.binary, os.X_OK):
            raise Unavailable("%s is not installed (Debian's package %s)" % (BINARY, BINARY))
        self.process = None
        self.port = None
        self.log = None
        # Straight to the loopback port, whatever proxy the environment names.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        last = ""
        for _ in range(5):
            self.port = free_port()
            self.log = tempfile.TemporaryFile()
            self.process = subprocess.Popen(
                [self.binary, "--web.listen-address=127.0.0.1:%d" % self.port,
                 "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + self.folder],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                start_new_session=True)
            deadline = time.monotonic() + START_TIMEOUT_S
            while time.monotonic() < deadline:
                if self.process.poll() is not None:
                    break  # the port was taken after all: another one
                try:
                    self.scrape()
                    return
                except (urllib.error.URLError, ConnectionError, OSError):
                    time.sleep(0.05)
            last = self.output()
            self.stop()
        raise RuntimeError("node_exporter did not start:\n" + last)

    def url(self):
        return "http://127.0.0.1:%d/metrics" % self.port

    def scrape(self):
        with self.opener.open(self.url(), timeout=10) as reply:
            return reply.read().decode("utf-8")

    def samples(self):
        return parse(self.scrape())

    def output(self):
        """What node_exporter logged."""
        if not self.log:
            return ""
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log:
            self.log.close()
            self.log = None
