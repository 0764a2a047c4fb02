#!/usr/bin/env python3
"""Figures files written by FiguresFile, served by Debian's node_exporter as a station runs
it (textfile collector), fetched over HTTP: every figure arrives as written.

    node_exporter_test.py --write-figures build/tests/watch/write_figures
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_exporter  # noqa: E402

ARGS = None
LAMP = 'UV "17" \\ Süd} 1'


def write_figures(folder, program, *extra):
    subprocess.run([ARGS.write_figures, folder, program, LAMP, *extra], check=True)
    with open(os.path.join(folder, program.lower() + ".prom"), encoding="utf-8") as f:
        return node_exporter.parse(f.read())


class TextfileCollector(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tessaline-metrics-")
        self.folder = self.tmp.name
        self.addCleanup(self.tmp.cleanup)

    def test_every_figure_of_both_programs_arrives_as_written(self):
        written = write_figures(self.folder, "Tessaline")
        # The other program's file, after its guard marked the run ended.
        ended = write_figures(self.folder, "TessalineClassic", "--ended")
        # What a program that died while replacing its file leaves: node_exporter reads
        # only *.prom.
        with open(os.path.join(self.folder, "tessaline.prom.tmp"), "w") as f:
            f.write("tessaline_run_active{program=\"Tess")

        with node_exporter.NodeExporter(self.folder) as exporter:
            scraped = exporter.samples()
            log = exporter.output()
            process = exporter.process
            port = exporter.port

        for figures in (written, ended):
            self.assertGreater(len(figures), 30)
            for key, value in figures.items():
                self.assertIn(key, scraped, "%s not scraped; node_exporter said:\n%s" % (key, log))
                self.assertEqual(scraped[key], value, key)
        labels = (("lamp", LAMP), ("program", "TessalineClassic"))
        self.assertEqual(scraped[("tessaline_run_active", labels)], 0)
        self.assertEqual(scraped[("tessaline_supply_current_amperes", labels)], 0)
        labels = (("lamp", LAMP), ("program", "Tessaline"))
        self.assertEqual(scraped[("tessaline_run_active", labels)], 1)
        self.assertEqual(scraped[("tessaline_events_total", tuple(sorted(labels + (("kind", "line-failed"),))))],
                         2)

        self.assertEqual(scraped[("node_textfile_scrape_error", ())], 0, log)
        # The file label the alert rules match to a program: the whole path or the name alone,
        # as node_exporter's version gives it.
        files = sorted(dict(k[1])["file"] for k in scraped if k[0] == "node_textfile_mtime_seconds")
        self.assertEqual([os.path.basename(f) for f in files],
                         ["tessaline.prom", "tessalineclassic.prom"])
        print("node_textfile_mtime_seconds labels: file=%s" % files)

        # Nothing left running, nobody listening.
        self.assertIsNotNone(process.poll())
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", port)), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--write-figures", required=True)
    ARGS, rest = parser.parse_known_args()
    try:
        node_exporter.NodeExporter(tempfile.gettempdir())
    except node_exporter.Unavailable as e:
        print("SKIP: %s; ./test installs it" % e)
        return 77
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(TextfileCollector)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
