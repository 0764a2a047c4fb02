#!/usr/bin/env python3
"""How long `tessaline-report --history` takes over a lamp's life, and how much memory.

Makes a Data folder with the soak tool, unless it is there already: RUNS runs of one ageing
lamp, HOURS burning hours in all, one after the other in virtual time. Then runs the report
over it REPEAT times (after one run to warm the file cache) and prints the wall time of each
and the largest resident memory, as the kernel counts them for the child.

    tools/report/history-benchmark.py [--build build] [--folder /dev/shm/tessaline-history]
                                      [--runs 30] [--hours 1000] [--repeat 10] [--pictures]

The folder goes on /dev/shm by default: the soak syncs every record, which a RAM disk does
at no cost.
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time


def make_folder(build, folder, runs, hours):
    soak = os.path.join(build, "tools", "tessaline-soak")
    each = hours / runs
    for i in range(runs):
        started = time.monotonic()
        # 0.001 % an hour: the lamp's voltage creeps up by about 1 % over its life.
        out = subprocess.run([soak, "--folder", folder, "--hours", f"{each:.6f}",
                              "--lamp-ageing", "0.001"],
                             check=True, capture_output=True, text=True).stdout
        print(f"soak {i + 1}/{runs}: {time.monotonic() - started:.1f} s  {out.strip()}",
              file=sys.stderr)


def measure(command):
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    errors = child.stderr.read().decode(errors="replace")
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit(f"{' '.join(command)} ended with {code}:\n{errors}")
    return wall, usage.ru_maxrss, usage.ru_utime, usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--folder", default="/dev/shm/tessaline-history")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--hours", type=float, default=1000)
    parser.add_argument("--repeat", type=int, default=10)
    parser.add_argument("--pictures", action="store_true",
                        help="draw the PNG and the PDF as well")
    args = parser.parse_args()

    data = os.path.join(args.folder, "Data")
    if not glob.glob(os.path.join(data, "*.csv")):
        make_folder(args.build, args.folder, args.runs, args.hours)
    size = sum(os.path.getsize(f) for f in glob.glob(os.path.join(data, "*")))

    command = [os.path.join(args.build, "tools", "tessaline-report"), "--history", data]
    if args.pictures:
        command += ["--png", os.path.join(args.folder, "history.png"),
                    "--pdf", os.path.join(args.folder, "history.pdf")]
    env_note = "" if os.environ.get("QT_QPA_PLATFORM") else " (offscreen)"
    measure(command)
    results = [measure(command) for _ in range(args.repeat)]
    walls = [r[0] for r in results]
    print(f"tessaline-report --history{' --png --pdf' if args.pictures else ''}{env_note} over "
          f"{data}: {size / 1e6:.1f} MB")
    print(f"wall: mean {statistics.mean(walls):.3f} s, min {min(walls):.3f} s, "
          f"max {max(walls):.3f} s over {len(walls)} runs")
    print(f"user {statistics.mean(r[2] for r in results):.3f} s, "
          f"system {statistics.mean(r[3] for r in results):.3f} s; "
          f"maximum resident {max(r[1] for r in results) / 1024:.1f} MB")


if __name__ == "__main__":
    main()
