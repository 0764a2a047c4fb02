#!/usr/bin/env python3
"""Black-box runs of a real Tessaline program, as an operator would make them.

The executable is copied into a fresh program folder with a register (target 0.3 A, so
the ramp is short) and settings; tessaline-bench serves ports/com1 in its quiet mode, so
no correction is expected; the program runs in a real window under Xvfb and is driven
with xdotool keys. Afterwards the bench's command log, the run file and the lamp test log
are checked from outside. A second run has a DVM that never answers.

Figures (the pass period against its 6.6 s of fixed waits, the overruns of the waits) are
printed, never asserted: the machine is shared and noisy.
"""

import argparse
import glob
import json
import os
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "watch"))
import node_exporter  # noqa: E402

# The bench stamps a command when it reads its CR: a bench that was not scheduled at once
# stamps one command late and shortens the gap to the next by as much.
TOLERANCE_MS = 25

RELEASES = {
    "current": {
        "program": "Tessaline",
        "title": "Tessaline",
        "caption": "Tessaline 3.4",
        "init": [("*RST", "CRLF"), ("GRST", "CR"), ("*CLS", "CRLF"), ("ADR 6", "CR"),
                 ("*CLS", "CRLF"), ("OUT ON", "CR"), ("*CLS", "CRLF"), ("*CLS", "CRLF")],
        "on": ("PV 140", "CRLF"),
        "off": ("PV 0", "CR"),
        "current": "PC ",
    },
    "classic": {
        "program": "TessalineClassic",
        "title": "TessalineClassic",
        "caption": "Tessaline 3.2",
        "init": [("*RST", "CRLF"), ("CLR", "CR"), ("*CLS", "CRLF"), ("VSET 0", "CR"),
                 ("*CLS", "CRLF"), ("ISET 0", "CR"), ("*CLS", "CRLF"), ("OVSET 120", "CR"),
                 ("*CLS", "CRLF")],
        "on": ("VSET 120", "CRLF"),
        "off": ("VSET 0", "CR"),
        "current": "ISET ",
    },
}

CH1 = "CONF:VOLT:DC 120,0.0001,(@FRON1)"
CH2 = "CONF:VOLT:DC 10,0.00001,(@FRON2)"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def wait_for(predicate, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


class Session:
    """Xvfb, the bench and the program, in one temporary program folder."""

    def __init__(self, args, release, faults, base=None):
        """`base`: where the program folder is made (a temporary folder by default)."""
        self.args = args
        self.release = release
        self.r = RELEASES[release]
        self.folder = tempfile.mkdtemp(prefix="tessaline-e2e-", dir=base)
        self.procs = []
        exe = os.path.join(args.build, self.r["program"], self.r["program"])
        shutil.copy2(exe, self.folder)
        self.exe = os.path.join(self.folder, self.r["program"])
        with open(os.path.join(self.folder, "Resistor.txt"), "wb") as f:
            f.write(b'"Current",0.3\r\n"Bench shunt","0.1"\r\n')
        with open(os.path.join(self.folder, "LampCal.ini"), "wb") as f:
            f.write(b'"Comm","1"\r\n"CalShuntVoltage",0.03\r\n')
        self.log = os.path.join(self.folder, "bench.log")
        self.start_xvfb()
        bench = [os.path.join(args.build, "tools", "tessaline-bench"), "--folder", self.folder,
                 "--port", "1", "--release", release, "--quiet", "--log", self.log]
        for fault in faults:
            bench += ["--fault", fault]
        self.bench_out = open(os.path.join(self.folder, "bench.out"), "w")
        self.bench = self.spawn(bench, stdout=self.bench_out)
        wait_for(lambda: "ready" in open(self.bench_out.name).read(), 10, "the bench")

    def spawn(self, cmd, **kw):
        p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def start_xvfb(self):
        read, write = os.pipe()
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                "-nolisten", "tcp"], pass_fds=(write,),
                               stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        self.env.pop("QT_QPA_PLATFORM", None)

    def xdo(self, *words):
        out = subprocess.run(["xdotool", *words], env=self.env, capture_output=True, text=True,
                             timeout=30)
        return out.stdout.strip()

    def window(self, name, seconds=60):
        return wait_for(lambda: self.xdo("search", "--onlyvisible", "--name", name).split(),
                        seconds, "a window named " + name)[0]

    def keys(self, window, *keys):
        self.xdo("windowfocus", window)
        time.sleep(0.2)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.15)

    def type(self, window, text):
        self.xdo("windowfocus", window)
        time.sleep(0.2)
        self.xdo("type", "--delay", "40", text)

    def screenshot(self, name):
        os.makedirs(self.args.artefacts, exist_ok=True)
        path = os.path.join(self.args.artefacts, "%s-%s.png" % (self.release, name))
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_program(self, wrap=()):
        """`wrap` goes in front of the program's command line (it ends by exec'ing it)."""
        self.program = self.spawn([*wrap, self.exe], env=self.env, cwd="/",
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A sanitizer build starting beside a dozen others on two cores can take a minute to
        # show its window; a healthy start is not slower for the longer wait.
        return self.window("^" + self.r["caption"], 180)

    def commands(self):
        out = []
        if not os.path.exists(self.log):
            return out
        with open(self.log, encoding="latin-1") as f:
            for line in f:
                ms, ending, text = line.rstrip("\n").split(" ", 2)
                out.append((int(ms), text, ending))
        return out

    def exit_program(self, main):
        self.keys(main, "alt+f", "x")
        box = self.window("^%s$" % self.r["title"])
        self.keys(box, "Return")  # Yes: save the settings, ramp down, end
        wait_for(lambda: self.program.poll() is not None, 20, "the program to end")
        return self.program.returncode

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.bench_out.close()
        check(not os.path.lexists(os.path.join(self.folder, "ports", "com1")),
              "the bench left its link behind")
        if not self.args.keep:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.remove_device_marks()

    def remove_device_marks(self):
        """A run left standing marks its device for the whole computer until the computer
        restarts; the marks of this session's folder go with it, so that runs of the tests do
        not pile them up."""
        for mark in glob.glob("/run/lock/tessaline-*.mark"):
            try:
                with open(mark, encoding="utf-8", errors="replace") as f:
                    ours = ("folder %s\n" % self.folder) in f.read()
                if ours:
                    os.remove(mark)
            except OSError:
                pass


def expected_waits(commands, r):
    """The fixed wait that must follow each command, by its place in the run."""
    waits = []
    ramping = False
    stopping = False
    for i, (_, text, _) in enumerate(commands):
        if text == "SYST:REM":
            w = 400
        elif text == "*IDN?":
            w = 800
        elif text == "READ?":
            w = 600
        elif (text, commands[i][2]) == r["on"]:
            w, ramping = 200, True
        elif text.startswith(r["current"]):
            w = 400 if ramping else 200
        elif text == "*CLS" and ramping:
            w, ramping = 400, False
        else:
            w = 200
        waits.append(w)
    return waits


def normal_run(args, release):
    s = Session(args, release, [])
    r = s.r
    try:
        main = s.start_program()
        time.sleep(1.0)
        s.keys(main, "alt+t")  # "&Turn Lamp On and Monitor"
        if release == "current":
            s.type(s.window("^Lamp Name$"), "E2E 1")
            s.keys(s.window("^Lamp Name$"), "Return")
            number = s.window("^Instrument's Number$")
            s.screenshot("prompt")
            s.keys(number, "Return")  # the proposed 071
        else:
            s.keys(s.window("^Output File$"), "Return")  # the proposed LampCal.CSV
            s.type(s.window("^Lamp Name$"), "E2E 1")
            s.screenshot("prompt")
            s.keys(s.window("^Lamp Name$"), "Return")
        # The initialisation and the channel-1 baseline take 1.6 s and 3.2 s: the panel then
        # shows the handshake's lines and the first baseline line.
        time.sleep(6.0)
        s.screenshot("baseline")

        data = os.path.join(s.folder, "Data")

        def run_file():
            return run_file_of(s)

        wait_for(lambda: run_file() and
                 len(open(run_file(), "rb").read().split(b"\r\n")) > args.passes + 1,
                 60 + 8 * args.passes, "%d records" % args.passes)
        s.screenshot("monitoring")
        s.keys(main, "alt+l")  # "Turn &Lamp Off"
        s.keys(s.window("^%s$" % r["title"]), "Return")  # Yes
        def ramped_down():
            texts = [t for _, t, _ in s.commands()]
            # The classic supply hears "VSET 0" in its initialisation too: look after the ramp.
            return r["on"][0] in texts and r["off"][0] in texts[texts.index(r["on"][0]):]

        wait_for(ramped_down, 30, "the ramp-down")
        time.sleep(0.5)
        s.screenshot("stopped")
        check(s.exit_program(main) == 0, "the program did not end cleanly")

        cmds = s.commands()
        texts = [(t, e) for _, t, e in cmds]
        # The whole sequence: handshake, initialisation, baseline, ramp, passes, ramp-down.
        head = [("SYST:REM", "CRLF"), ("*IDN?", "CRLF")] + r["init"]
        baseline = [(CH1, "CRLF")] + [("READ?", "CRLF")] * 5 + [(CH2, "CRLF")] + \
            [("READ?", "CRLF")] * 5
        ramp = [r["on"], (r["current"] + "0.15", "CR"), (r["current"] + "0.3", "CR"),
                ("*CLS", "CRLF")]
        check(texts[:len(head) + 12 + 4] == head + baseline + ramp,
              "start of the run differs: %s" % texts[:len(head) + 16])
        rest = texts[len(head) + 16:]
        passes = 0
        while rest[:13] == baseline + [("*CLS", "CRLF")]:
            rest = rest[13:]
            passes += 1
        check(passes >= 3, "only %d passes on the wire" % passes)
        # The ramp-down, then the one reading that confirms the supply followed it.
        down = [(r["current"] + "0.15", "CR"), (r["current"] + "0", "CR"), r["off"]]
        check(rest == down + OFF_CHECK, "the end of the run differs: %s" % rest)

        # No wait shorter than its fixed length; overruns are a figure.
        waits = expected_waits(cmds, r)
        overruns = []
        for i in range(len(cmds) - 1):
            gap = cmds[i + 1][0] - cmds[i][0]
            check(gap >= waits[i] - TOLERANCE_MS,
                  "only %d ms after %s (at least %d)" % (gap, cmds[i][1], waits[i]))
            overruns.append(gap - waits[i])
        starts = [ms for ms, t, _ in cmds if t == CH1][1:]  # pass starts, the baseline's aside
        periods = [b - a for a, b in zip(starts, starts[1:])]
        if periods:
            median = statistics.median(periods)
            print("figure %s: median pass period %.1f ms against 6600 ms of fixed waits "
                  "(%+.2f %%), %d passes" % (release, median, (median - 6600) / 66.0, passes))
        print("figure %s: wait overruns median %.1f ms, max %d ms" %
              (release, statistics.median(overruns), max(overruns)))

        # The files, read from outside.
        lines = open(run_file(), "rb").read().split(b"\r\n")
        check(lines[-1] == b"", "the run file does not end with CR LF")
        lines = lines[:-1]
        check(lines[0] == b'"Date","Time","AvgLampVoltage","CalShuntVoltage",'
                          b'"AvgShuntVoltage","Percent Difference"', "run file header")
        check(len(lines) == passes + 1, "%d records for %d passes" % (len(lines) - 1, passes))
        for record in lines[1:]:
            fields = record.split(b",")
            check(len(fields) == 6 and fields[3] == b"0.03", "record %r" % record)
            decimals = 4 if release == "current" else 6
            check(len(fields[2].strip(b'"').split(b".")[1]) == decimals, "lamp voltage %r" % record)
        name = os.path.basename(run_file())
        if release == "current":
            check(name.startswith("E2E 1") and name.endswith("071.csv"), "run file " + name)
        else:
            check(name == "LampCal.CSV", "run file " + name)
        log = open(os.path.join(data, "LampInfo.csv"), "rb").read().split(b"\r\n")
        check(log[0] == b'"Date","Lamp","Duration of Test"' and b'"E2E 1"' in log[1],
              "lamp test log %r" % log)
        settings = open(os.path.join(s.folder, "LampCal.ini"), "rb").read()
        check(settings == b'"Comm","1"\r\n"CalShuntVoltage","0.03"\r\n', "settings %r" % settings)
        print("%s: %d passes, %d commands checked" % (release, passes, len(cmds)))
    except Exception:
        s.screenshot("failure")
        raise
    finally:
        s.close()


def silent_dvm(args, release):
    s = Session(args, release, ["dvm-silent"])
    try:
        main = s.start_program()
        time.sleep(1.0)
        s.keys(main, "alt+t")
        box = s.window("^%s$" % s.r["title"], 60)  # the failure message, after ten tries
        s.screenshot("no-dvm")
        s.keys(box, "Return")
        time.sleep(0.5)
        texts = [(t, e) for _, t, e in s.commands()]
        check(texts == [("SYST:REM", "CRLF"), ("*IDN?", "CRLF")] * 10,
              "a silent DVM: %s" % texts)
        check(s.exit_program(main) == 0, "the program did not end cleanly")
        print("%s: ten tries, then the failure message" % release)
    except Exception:
        s.screenshot("failure-no-dvm")
        raise
    finally:
        s.close()


def run_files(s):
    """The run files of the program folder: what Data holds besides the logs and the runs'
    sheets."""
    return [f for f in glob.glob(os.path.join(s.folder, "Data", "*"))
            if os.path.basename(f) not in ("LampInfo.csv", "Events.log")
            and not f.endswith(".sheet")]


def run_file_of(s):
    files = run_files(s)
    return files[0] if files else None


def records(s):
    """The run file's records, each a list of its fields' texts (quotes dropped)."""
    path = run_file_of(s)
    if not path:
        return []
    lines = open(path, "rb").read().decode("utf-8").split("\r\n")[1:]
    return [[f.strip('"') for f in line.split(",")] for line in lines if line]


def click_start(s, main, lamp="E2E 2"):
    """Clicks "Turn Lamp On and Monitor" and answers the run-start questions."""
    s.keys(main, "alt+t")
    if s.release == "current":
        s.type(s.window("^Lamp Name$"), lamp)
        s.keys(s.window("^Lamp Name$"), "Return")
        s.keys(s.window("^Instrument's Number$"), "Return")
    else:
        s.keys(s.window("^Output File$"), "Return")
        s.type(s.window("^Lamp Name$"), lamp)
        s.keys(s.window("^Lamp Name$"), "Return")


def start_run(s, wrap=()):
    """Starts a run and waits for its first record; gives the main window."""
    main = s.start_program(wrap)
    time.sleep(1.0)
    click_start(s, main)
    wait_for(lambda: len(records(s)) >= 1, 60, "the first record")
    check(os.path.exists(os.path.join(s.folder, "Run.journal")), "no run journal during the run")
    return main


# After every ramp-down in a run (the program's, the guard's, a start's recovery), one averaged
# reading of the shunt says whether the supply is off; whoever opens the port again for a run
# asks the DVM who it is before any supply command.
OFF_CHECK = [(CH2, "CRLF")] + [("READ?", "CRLF")] * 5
IDENTIFY = [("SYST:REM", "CRLF"), ("*IDN?", "CRLF")]


def ends_ramped_down(s, what, seconds, off_check=False):
    """Waits until the bench's log ends with the ramp-down from 0.3 A (and the reading that
    confirms the supply off, when `off_check`); gives the time the voltage-off command
    arrived, in bench milliseconds."""
    r = s.r
    down = [(r["current"] + "0.15", "CR"), (r["current"] + "0", "CR"), r["off"]]
    tail = down + (OFF_CHECK if off_check else [])

    def done():
        texts = [(t, e) for _, t, e in s.commands()]
        return texts[-len(tail):] == tail
    wait_for(done, seconds, what)
    return s.commands()[-len(tail) + len(down) - 1][0]


def lamp_log(s):
    path = os.path.join(s.folder, "Data", "LampInfo.csv")
    return open(path, "rb").read().split(b"\r\n") if os.path.exists(path) else []


def guard_pids(s):
    out = subprocess.run(["pgrep", "-f", "--", "--guard " + s.folder], capture_output=True,
                         text=True)
    return [int(p) for p in out.stdout.split()]


def end_by_sigterm(args, release):
    """SIGTERM mid-run: the pass finishes, the ramp-down, the record, the settings, the end."""
    s = Session(args, release, [])
    try:
        start_run(s)
        sent = time.monotonic()
        s.program.send_signal(signal.SIGTERM)
        wait_for(lambda: s.program.poll() is not None, 30, "the program to end after SIGTERM")
        ends_ramped_down(s, "the ramp-down after SIGTERM", 10, off_check=True)
        check(s.program.returncode == 0, "ended with %s" % s.program.returncode)
        log = lamp_log(s)
        check(len(log) == 3 and b'"E2E 2"' in log[1], "lamp test log %r" % log)
        check(not os.path.exists(os.path.join(s.folder, "Run.journal")), "the journal stayed")
        settings = open(os.path.join(s.folder, "LampCal.ini"), "rb").read()
        check(settings == b'"Comm","1"\r\n"CalShuntVoltage","0.03"\r\n', "settings %r" % settings)
        print("figure %s: SIGTERM mid-run to the program's end: %.1f s" %
              (release, time.monotonic() - sent))
    except Exception:
        s.screenshot("failure-sigterm")
        raise
    finally:
        s.close()



def end_by_sigkill(args, release):
    """SIGKILL mid-run: the guard ramps the lamp down."""
    s = Session(args, release, [])
    try:
        start_run(s)
        check(guard_pids(s), "no guard runs beside the program")
        killed = time.monotonic()
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(10)
        ends_ramped_down(s, "the guard's ramp-down", 10, off_check=True)
        took = time.monotonic() - killed
        wait_for(lambda: len(lamp_log(s)) == 3, 10, "the guard's lamp test log record")
        wait_for(lambda: not os.path.exists(os.path.join(s.folder, "Run.journal")), 10,
                 "the guard to remove the journal")
        wait_for(lambda: not guard_pids(s), 10, "the guard to end")
        events = open(os.path.join(s.folder, "Data", "Events.log"), encoding="utf-8").read()
        check("guard" in events.lower(), "no event of the guard: %r" % events)
        check("confirmed off (shunt reading" in events, "the guard did not confirm the supply "
              "off: %r" % events)
        print("figure %s: SIGKILL to the guard's voltage off: %.1f s" % (release, took))
    except Exception:
        s.screenshot("failure-sigkill")
        raise
    finally:
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        s.close()



def end_by_display(args, release):
    """The display goes away (a logout): Qt's X11 plugin ends the program itself, and the
    guard ramps the lamp down."""
    s = Session(args, release, [])
    try:
        start_run(s)
        gone = time.monotonic()
        s.xvfb.send_signal(signal.SIGTERM)
        s.xvfb.wait(10)
        wait_for(lambda: s.program.poll() is not None, 20, "the program to end with its display")
        ends_ramped_down(s, "the guard's ramp-down after the display went", 10, off_check=True)
        print("figure %s: display gone to the guard's voltage off: %.1f s" %
              (release, time.monotonic() - gone))
        wait_for(lambda: len(lamp_log(s)) == 3, 10, "the guard's lamp test log record")
    finally:
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        s.close()



def end_by_power_cut(args, release):
    """The program and its guard both killed, as a power cut leaves a run: the next start
    finds the journal and asks."""
    s = Session(args, release, [])
    try:
        start_run(s)
        guards = guard_pids(s)
        check(guards, "no guard runs beside the program")
        for pid in guards:
            os.kill(pid, signal.SIGKILL)
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(10)
        time.sleep(1.0)
        check(os.path.exists(os.path.join(s.folder, "Run.journal")), "the journal is gone")
        count = len(s.commands())
        main = s.start_program()
        box = s.window("^%s$" % s.r["title"], 60)  # the question, before the window takes input
        s.screenshot("recovery")
        s.keys(box, "Return")  # Yes is the default
        ends_ramped_down(s, "the ramp-down at the next start", 10, off_check=True)
        check(len(s.commands()) == count + len(IDENTIFY) + 3 + len(OFF_CHECK),
              "more than who the DVM is, the ramp-down and its check was sent")
        wait_for(lambda: not os.path.exists(os.path.join(s.folder, "Run.journal")), 10,
                 "the journal to go")
        log = lamp_log(s)
        check(len(log) == 3 and b'"E2E 2"' in log[1], "lamp test log %r" % log)
        check(s.exit_program(main) == 0, "the program did not end cleanly")
        print("%s: the next start ramped down after the program and its guard were killed" %
              release)
    except Exception:
        s.screenshot("failure-restart")
        raise
    finally:
        s.close()



def guard_log(s):
    path = os.path.join(s.folder, "Data", "Events.log")
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def end_by_sigstop(args, release):
    """The program stands still in the middle of its run (SIGSTOP; a display server that no
    longer answers leaves it the same way): its guard hears no sign of life, leaves the port
    alone until its limit has passed, then ends the program and ramps the lamp down."""
    s = Session(args, release, [])
    try:
        start_run(s)
        check(guard_pids(s), "no guard runs beside the program")
        s.program.send_signal(signal.SIGSTOP)
        stopped = time.monotonic()
        count = len(s.commands())
        time.sleep(20.0)
        check(len(s.commands()) == count, "the port was touched while the program lived")
        ends_ramped_down(s, "the guard's ramp-down of a program that stood still", 60,
                         off_check=True)
        took = time.monotonic() - stopped
        wait_for(lambda: s.program.poll() is not None, 10, "the program to be ended")
        check(s.program.returncode == -signal.SIGKILL, "ended with %s" % s.program.returncode)
        wait_for(lambda: len(lamp_log(s)) == 3, 10, "the guard's lamp test log record")
        wait_for(lambda: not os.path.exists(os.path.join(s.folder, "Run.journal")), 10,
                 "the guard to remove the journal")
        events = guard_log(s)
        check("no sign of life for" in events and "program ended" in events,
              "no word of the silence: %r" % events)
        check("confirmed off (shunt reading" in events, "not confirmed off: %r" % events)
        print("figure %s: SIGSTOP to the guard's voltage off: %.1f s" % (release, took))
    except Exception:
        s.screenshot("failure-sigstop")
        raise
    finally:
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        s.close()


# Where in a pass the program dies: right after the bench took this command (the n-th of its
# kind since the run's first record). A "READ?" whose answer is still on its way leaves that
# answer waiting on the line for whoever opens the port next.
KILL_MOMENTS = [("READ?", 1), ("CONF:VOLT:DC 10,0.00001,(@FRON2)", 1), ("READ?", 7),
                ("*CLS", 1), ("READ?", 13), ("CONF:VOLT:DC 120,0.0001,(@FRON1)", 2)]


def end_by_kills(args, release):
    """The program killed by SIGKILL at many moments of a pass, between a "READ?" and its
    answer among them: each time its guard opens the port (what waits there dropped), finds
    the run's own DVM, ramps the lamp down, confirms it off against the run's own readings and
    writes the run's one lamp test log record."""
    s = Session(args, release, [])
    try:
        for n, (after, nth) in enumerate(KILL_MOMENTS):
            main = s.start_program()
            time.sleep(1.0)
            lamp = "E2E K%d" % n
            click_start(s, main, lamp=lamp)

            def own_records():
                # Each run its own file: the current release names it after the lamp; the
                # earlier one appends every run to the file the operator names.
                files = run_files(s)
                own = files if release == "classic" else [
                    f for f in files if os.path.basename(f).startswith(lamp)]
                lines = open(own[0], "rb").read().split(b"\r\n")[1:] if own else []
                return len([line for line in lines if line])
            before = 0 if release == "current" else own_records()
            wait_for(lambda: own_records() > before and os.path.exists(
                os.path.join(s.folder, "Run.journal")), 60, "the first record of run %d" % n)
            first = len(s.commands())

            def at_the_moment():
                texts = [t for _, t, _ in s.commands()[first:]]
                return texts and texts[-1] == after and texts.count(after) >= nth
            end = time.monotonic() + 30
            while not at_the_moment():
                check(time.monotonic() < end, "run %d never came to %s #%d" % (n, after, nth))
                time.sleep(0.005)
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            ends_ramped_down(s, "the guard's ramp-down after the kill at %s" % after, 20,
                             off_check=True)
            wait_for(lambda: not guard_pids(s), 30, "the guard to end")
            check(not os.path.exists(os.path.join(s.folder, "Run.journal")),
                  "the journal stayed after the kill at %s: %s" % (after, guard_log(s)))
            log = lamp_log(s)
            check(len(log) == n + 3 and ('"E2E K%d"' % n).encode() in log[n + 1],
                  "lamp test log after the kill at %s: %r" % (after, log))
            ramp_downs = guard_log(s).count("Guard: the program ended in the middle")
            check(ramp_downs == n + 1 and guard_log(s).count(", confirmed off (") == n + 1,
                  "the guard did not confirm the lamp off after the kill at %s: %s" %
                  (after, guard_log(s)))
            print("%s: killed after %s #%d: the guard confirmed the lamp off" % (release, after, nth))
    except Exception:
        s.screenshot("failure-kills")
        raise
    finally:
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        s.close()


SKIPPED = 77


def end_by_pulled_adapter(args, release):
    """The USB adapter pulled in the middle of a run: the bench's device closes and its
    ports/com1 link goes, as udev removes it. The system's own port of that number,
    /dev/ttyS0, is a pseudo-terminal the test reads (bound over it in a mount namespace of the
    program's own): nothing may ever reach it. Lamp off says to switch the supply off by
    hand and keeps the journal; the guard, once the program has ended, cannot reach the
    supply either and leaves the journal for the next start."""
    if os.geteuid() != 0 or not os.path.exists("/dev/ttyS0"):
        print("SKIPPED: the pulled adapter needs root and /dev/ttyS0 (the program runs in a "
              "mount namespace of its own with a pseudo-terminal bound over /dev/ttyS0)")
        return SKIPPED
    s = Session(args, release, [])
    master, slave = os.openpty()
    os.set_blocking(master, False)
    received = b""

    def stray():
        nonlocal received
        try:
            received += os.read(master, 4096)
        except BlockingIOError:
            pass
        return received

    wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /dev/ttyS0 && exec "$1"', os.ttyname(slave)]
    try:
        main = start_run(s, wrap)
        check(guard_pids(s), "no guard runs beside the program")
        # The adapter goes: the bench closes its device and removes the link.
        s.bench.send_signal(signal.SIGTERM)
        s.bench.wait(10)
        check(not os.path.lexists(os.path.join(s.folder, "ports", "com1")), "the link stayed")
        events = os.path.join(s.folder, "Data", "Events.log")
        wait_for(lambda: os.path.exists(events) and "serial line failed" in open(events).read(),
                 30, "a pass on the lost line")
        time.sleep(7.0)  # another pass, which opens the port again
        check(stray() == b"", "the passes sent commands to /dev/ttyS0: %r" % received)
        s.keys(main, "alt+l")  # "Turn &Lamp Off"
        s.keys(s.window("^%s$" % s.r["title"]), "Return")  # Yes
        box = s.window("^%s$" % s.r["title"], 60)
        s.screenshot("pulled-adapter")
        s.keys(box, "Return")
        check(os.path.exists(os.path.join(s.folder, "Run.journal")), "lamp off removed the journal")
        text = open(events).read()
        check("ramp-down did not reach the supply" in text, "no word of the ramp-down: %r" % text)
        check(guard_pids(s), "the guard was let go although the run is not over")
        check(s.exit_program(main) == 0, "the program did not end cleanly")
        # The guard tries once the program has gone, through the run's own device only.
        wait_for(lambda: not guard_pids(s), 30, "the guard to end")
        text = open(events).read()
        check("Guard: " in text and "could not be opened" in text,
              "no word of the guard: %r" % text)
        check(os.path.exists(os.path.join(s.folder, "Run.journal")), "the guard removed the journal")
        check(stray() == b"", "commands reached /dev/ttyS0: %r" % received)
        print("%s: the pulled adapter's run sent nothing to another device; the journal stays"
              % release)
    except Exception:
        s.screenshot("failure-pulled-adapter")
        raise
    finally:
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        stray()
        os.close(master)
        os.close(slave)
        s.close()
    return 0


def trusted(path):
    """Whether `path` and every folder above it belong to root or this user and are writable
    by nobody else: where the programs accept an event command."""
    p = os.path.realpath(path)
    while True:
        st = os.lstat(p)
        if st.st_uid not in (0, os.geteuid()) or st.st_mode & 0o022:
            return False
        if p == "/":
            return True
        p = os.path.dirname(p)


def prom_file(s):
    return os.path.join(s.folder, "metrics", s.r["program"].lower() + ".prom")


def figures(samples, name, kind=None):
    """The one sample of `name` (of event `kind`) the program's figures hold."""
    found = [v for (n, labels), v in samples.items()
             if n == name and dict(labels).get("kind") == kind]
    check(len(found) == 1, "%d samples of %s (%s)" % (len(found), name, kind))
    return found[0]


def promtool_check(path):
    promtool = shutil.which("promtool")
    if not promtool:
        print("promtool missing: the figures files are not linted")
        return
    with open(path, "rb") as f:
        out = subprocess.run([promtool, "check", "metrics"], stdin=f, capture_output=True,
                             text=True, timeout=60)
    check(out.returncode == 0, "promtool check metrics %s: %s%s" % (path, out.stdout, out.stderr))


def watched_runs(args, release):
    """A station watched from afar (Station.ini: a metrics folder and an event command),
    node_exporter started on a free loopback port over the metrics folder: /metrics during a
    run carries the figures of the run file's last record; "Turn Lamp Off" ends it, a second
    run into the same run file follows at once and is ended by SIGKILL, the guard ramps
    down, its event reaches the command only after its ramp-down, and the figures say
    tessaline_run_active 0. The report splits the file into its two runs by the event log."""
    try:
        node_exporter.NodeExporter(tempfile.gettempdir())
    except node_exporter.Unavailable as e:
        print("SKIPPED: %s (./test installs it)" % e)
        return SKIPPED
    # The event command is run only from a place nobody else can change: the build folder, or
    # the home folder when the build folder lies where others may write (a clone under /tmp).
    # The session removes the program folder it makes there.
    base = os.path.join(os.path.realpath(args.build), "e2e-watch")
    os.makedirs(base, exist_ok=True)
    if not trusted(base):
        base = os.path.expanduser("~")
    check(trusted(base), "%s is writable by others: no event command would run there" % base)
    s = Session(args, release, [], base=base)
    r = s.r
    metrics = os.path.join(s.folder, "metrics")
    os.mkdir(metrics, 0o755)
    said = os.path.join(s.folder, "command.out")
    command = os.path.join(s.folder, "lamp-alert")
    with open(command, "w") as f:
        # The kind, how many commands the bench had taken by then, the program, the text.
        f.write("#!/bin/sh\nprintf '%%s\\t%%s\\t%%s\\t%%s\\n' \"$1\" \"$(wc -l < %s)\" "
                "\"$TESSALINE_PROGRAM\" \"$2\" >> %s\n" % (shlex.quote(s.log), shlex.quote(said)))
    os.chmod(command, 0o755)
    with open(os.path.join(s.folder, "Station.ini"), "w") as f:
        f.write("[metrics]\nfolder=%s\n[events]\ncommand=%s\n" % (metrics, command))

    def commands_said():
        if not os.path.exists(said):
            return []
        return [line.rstrip("\n").split("\t", 3) for line in open(said, encoding="utf-8")]

    exporter = node_exporter.NodeExporter(metrics)
    exporter.start()
    try:
        main = start_run(s)
        # A scrape between two passes: the run file's record count the same before and after,
        # and the figures of that pass written (they follow its record by a moment).
        def scrape_of_last_record():
            before = records(s)
            text = exporter.scrape()
            after = records(s)
            if len(before) != len(after) or len(after) < 2:
                return None
            passes = [v for (n, _), v in node_exporter.parse(text).items()
                      if n == "tessaline_passes_total"]
            return (text, after) if passes == [len(after)] else None

        text, recs = wait_for(scrape_of_last_record, 60, "a scrape between two passes")
        samples = node_exporter.parse(text)
        last = recs[-1]
        decimals = 4 if release == "current" else 6
        check(figures(samples, "tessaline_run_active") == 1, "the run is not active")
        check(abs(figures(samples, "tessaline_lamp_voltage_volts") - float(last[2])) <=
              0.6 * 10 ** -decimals, "lamp voltage %s against the record's %s" %
              (figures(samples, "tessaline_lamp_voltage_volts"), last[2]))
        check(abs(figures(samples, "tessaline_shunt_voltage_volts") - float(last[4])) <= 0.6e-6,
              "shunt voltage against the record's %s" % last[4])
        check(abs(figures(samples, "tessaline_current_deviation_percent") - float(last[5])) <=
              0.6e-4, "deviation against the record's %s" % last[5])
        check(figures(samples, "tessaline_shunt_calibrated_volts") == float(last[3]),
              "calibrated voltage")
        check(figures(samples, "tessaline_passes_total") == len(recs), "passes against records")
        check(figures(samples, "tessaline_target_current_amperes") == 0.3, "target")
        check(abs(figures(samples, "tessaline_supply_current_amperes") - 0.3) < 1e-6, "supply")
        check(figures(samples, "tessaline_events_total", "run-begins") == 1, "run-begins")
        check(figures(samples, "tessaline_guard_up") == 1, "no guard")
        print("%s: /metrics during the run, at its record %s:" % (release, ",".join(last)))
        print("\n".join(l for l in text.splitlines() if l.startswith("tessaline_")))
        during = os.path.join(s.folder, "during.prom")
        shutil.copy(prom_file(s), during)
        promtool_check(during)
        first_run = len(recs)

        # "Turn Lamp Off": the figures stay, the run no longer active.
        s.keys(main, "alt+l")
        s.keys(s.window("^%s$" % r["title"]), "Return")
        ends_ramped_down(s, "the ramp-down of the first run", 30, off_check=True)
        first_run = len(records(s))
        wait_for(lambda: "tessaline_run_active{" in open(prom_file(s)).read() and figures(
            node_exporter.parse(open(prom_file(s)).read()), "tessaline_run_active") == 0, 10,
            "tessaline_run_active 0 after the ramp-down")
        samples = exporter.samples()
        check(figures(samples, "tessaline_passes_total") == first_run, "passes after lamp off")
        check(figures(samples, "tessaline_supply_current_amperes") == 0, "supply after lamp off")

        # The second run, into the same run file, at once; then the program killed.
        time.sleep(1.0)
        click_start(s, main)
        wait_for(lambda: len(records(s)) >= first_run + 2, 60, "two records of the second run")
        check(guard_pids(s), "no guard runs beside the program")
        before_kill = figures(node_exporter.parse(open(prom_file(s)).read()),
                              "tessaline_figures_written_timestamp_seconds")
        s.program.send_signal(signal.SIGKILL)
        s.program.wait(10)
        ends_ramped_down(s, "the guard's ramp-down", 10, off_check=True)
        wait_for(lambda: not guard_pids(s), 60, "the guard to end")
        off_at = len(s.commands()) - len(OFF_CHECK)  # the voltage off's line in the bench log

        samples = exporter.samples()
        check(figures(samples, "tessaline_run_active") == 0, "still active after the guard")
        check(figures(samples, "tessaline_supply_current_amperes") == 0, "supply after the guard")
        check(figures(samples, "tessaline_figures_written_timestamp_seconds") > before_kill,
              "the guard did not write the figures after the program died")
        promtool_check(prom_file(s))

        # Every event-log line reached the command, the guard's only after its ramp-down.
        events = open(os.path.join(s.folder, "Data", "Events.log"), encoding="utf-8").read()
        texts = [line[20:] for line in events.splitlines()]
        said_lines = commands_said()
        check(sorted(t[3] for t in said_lines) == sorted(texts),
              "the command heard %r for the event log's %r" % (said_lines, texts))
        kinds = [t[0] for t in said_lines]
        for kind in ("run-begins", "run-ended", "guard-ramp-down"):
            check(kind in kinds, "no %s reached the command: %r" % (kind, kinds))
        check(kinds.count("run-begins") == 2 and kinds.count("run-ended") == 2,
              "the run lines: %r" % kinds)
        for t in said_lines:
            check(t[2] == r["program"], "TESSALINE_PROGRAM %r" % t[2])
            if t[3].startswith("Guard: "):
                check(int(t[1]) >= off_at, "the guard's %s ran before its ramp-down ended (%s "
                      "bench lines, the voltage off at line %d)" % (t[0], t[1], off_at))
        check("run ended by Turn Lamp Off" in events and
              "Guard: run ended by the guard's ramp-down" in events, "run lines: %r" % events)

        # The report splits the file by the event log's run lines.
        report = os.path.join(args.build, "tools", "tessaline-report")
        out = subprocess.run([report, "--json", run_file_of(s)], capture_output=True, text=True,
                             timeout=60)
        check(out.returncode == 0, "the report failed: %s" % out.stderr)
        runs = json.loads(out.stdout)["runs"]
        check([run["passes"] for run in runs] == [first_run, len(records(s)) - first_run],
              "the report's runs %r for %d and %d records" %
              ([run["passes"] for run in runs], first_run, len(records(s)) - first_run))
        alone = tempfile.mkdtemp(prefix="tessaline-e2e-nolog-")
        shutil.copy(run_file_of(s), alone)
        out = subprocess.run([report, "--json", os.path.join(alone, os.path.basename(
            run_file_of(s)))], capture_output=True, text=True, timeout=60)
        shutil.rmtree(alone, ignore_errors=True)
        print("figure %s: the report finds %d runs by the event log, %d by --gap alone" %
              (release, len(runs), len(json.loads(out.stdout)["runs"])))
        print("%s: %d events reached the command; the guard's after its ramp-down" %
              (release, len(said_lines)))
    except Exception:
        s.screenshot("failure-watch")
        print("node_exporter said:\n" + exporter.output())
        raise
    finally:
        exporter.stop()
        for pid in guard_pids(s):
            os.kill(pid, signal.SIGKILL)
        s.close()
    return 0


# The ways a run ends without "Turn Lamp Off", each a test of its own.
ENDINGS = {"sigterm": end_by_sigterm, "sigkill": end_by_sigkill, "display": end_by_display,
           "power-cut": end_by_power_cut, "pulled-adapter": end_by_pulled_adapter,
           "sigstop": end_by_sigstop, "kills": end_by_kills}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--release", choices=sorted(RELEASES), required=True)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--artefacts", required=True, help="where the screenshots go")
    parser.add_argument("--keep", action="store_true", help="keep the program folders")
    parser.add_argument("--passes", type=int, default=3,
                        help="monitoring passes before the lamp is turned off (default 3)")
    parser.add_argument("--no-silent", action="store_true",
                        help="skip the run with a DVM that never answers")
    parser.add_argument("--watch", action="store_true",
                        help="instead of the normal runs, a station watched from afar: "
                             "node_exporter, the figures file and the event command")
    parser.add_argument("--ending", choices=sorted(ENDINGS),
                        help="instead of the normal runs, a run that ends without \"Turn Lamp "
                             "Off\": SIGTERM, SIGKILL, the display going away, a power cut "
                             "(the program and its guard both killed, then a restart), a pulled "
                             "adapter, a program that stands still, or SIGKILL at many moments "
                             "of a pass")
    args = parser.parse_args()
    try:
        if args.watch:
            return watched_runs(args, args.release) or 0
        if args.ending:
            return ENDINGS[args.ending](args, args.release) or 0
        normal_run(args, args.release)
        if not args.no_silent:
            silent_dvm(args, args.release)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
