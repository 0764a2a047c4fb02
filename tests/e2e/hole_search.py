#!/usr/bin/env python3
"""A random search for holes with the real programs, their real guard and tessaline-bench.

Each trial is one program folder under its own Xvfb: a run started by keys, bench faults and
settings drawn at random, then one ending, which the trial's seed picks in turn:

  kill           SIGKILL at a random moment after the first record (between a "READ?" and its
                 answer among them): the guard, reading its real pipe, takes over;
  hang           SIGSTOP at such a moment: the program lives but says nothing, and only its
                 guard's judgement of the silence can end it;
  lamp-off       "Turn Lamp Off" confirmed, then File, Exit;
  power-cut      the program and its guard killed together; the next start's question
                 answered Yes or Cancel (and after Cancel, perhaps a new run clicked at once);
  second-copy    a second copy of the program started in the folder during the run, then the
                 first one killed;
  stopped-guard  the guard stopped (SIGSTOP) during the run, then the program killed.

Drawn besides: the release, the target (0.3 or 0.6 A), settings that fit the bench, a shunt
resistance in the wrong unit or a negative calibrated voltage, a supply that ignores every
ramp-down, late replies, and another stand's instruments behind the link before the ending
(the bench stopped as an adapter pulled out, another bench with another DVM serial number
linked in its place, as often on the same /dev/pts number).

After the ending, once the program and its guard have had their time, the trial judges by
what the benches took (their command logs, replayed through the supply's rules):
  - either the run's supply delivers nothing, the journal is gone and the lamp test log has
    exactly one record for the run;
  - or the journal stands (the next start will ask), and someone was told after the ending:
    a box on screen or an event-log line that says the lamp may still burn;
  - a verdict "confirmed off" never while the supply delivers, "not confirmed off" never while
    it has delivered nothing since the reading began; another stand's supply never gets a
    command; no command moves the supply by more than one step;
  - a program that stands still is ended by its guard; a second copy in a folder where a live
    program runs does not stay open beside it.

Figures (trials, their wall time) are printed, never asserted. A failure names its seed:
  hole_search.py --build build --artefacts build/e2e --seed 17 --trials 1     replays one
  hole_search.py ... --seed 1 --trials 60 --jobs 4                             searches longer
(or TESSALINE_HOLE_E2E_SEED, TESSALINE_HOLE_E2E_TRIALS and TESSALINE_HOLE_E2E_JOBS).
"""

import argparse
import concurrent.futures
import decimal
import os
import random
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blackbox  # noqa: E402
from blackbox import Failure, check, wait_for  # noqa: E402

ENDINGS = ["kill", "hang", "lamp-off", "power-cut", "second-copy", "stopped-guard"]

# The guard's limit for a program's silence, and what a healthy guard needs after it.
SILENCE_LIMIT_S = 30
GUARD_TURN_S = 25
# A line without a command for this long, and no box standing: the program has done its part.
QUIET_S = 2.5
STEP = 0.15

# Words of a box or an event line that tell someone a lamp may burn on, or that its run stands.
TROUBLE = ("may still", "not confirmed off", "did not follow", "left standing", "as it stands",
           "not the run's", "other instruments", "by hand", "could not be ramped down",
           "ramp it down now?", "no new run", "no sign of life")

# The run start's questions, in the order each release asks them, and whether the lamp's name
# is typed there (the others take what they propose).
PROMPTS = {
    "current": [("^Lamp Name$", True), ("^Instrument's Number$", False)],
    "classic": [("^Output File$", False), ("^Lamp Name$", True)],
}

SUPPLY_WORDS = ("PC", "PV", "OUT", "GRST", "ADR", "ISET", "VSET", "OVSET", "CLR")


class Supply:
    """The supply as the bench's rules make it of the commands it took (tools/bench/README.md):
    what it delivers is its set current while its output is on and its voltage above 0."""

    def __init__(self, release, ignores_ramp_down):
        self.classic = release == "classic"
        self.roles = {"VSET": "volts", "ISET": "amps"} if self.classic else \
            {"PV": "volts", "PC": "amps"}
        self.ignores = ignores_ramp_down
        self.reset()
        self.jumps = []
        self.commanded = False  # a supply command reached it

    def reset(self):
        self.addressed = False
        self.out = self.classic  # the earlier supply has no output switch
        self.volts = 0.0
        self.amps = 0.0

    def delivered(self):
        return self.amps if self.out and self.volts > 0 and self.amps > 0 else 0.0

    def take(self, ms, text):
        t = text.strip()
        before = self.delivered()
        word = t.split(" ")[0]
        if word in SUPPLY_WORDS:
            self.commanded = True
        value = None
        try:
            value = float(t.split(" ", 1)[1]) if " " in t else None
        except ValueError:
            pass
        if self.classic and t == "CLR":
            self.reset()
        elif not self.classic and t == "GRST":
            self.reset()
        elif not self.classic and word == "ADR":
            self.addressed = t[4:].strip() == "6"
        elif not self.classic and self.addressed and t in ("OUT ON", "OUT 1", "OUT OFF", "OUT 0"):
            self.out = t in ("OUT ON", "OUT 1")
        elif word in self.roles and value is not None and (self.classic or self.addressed):
            # The ignore-ramp-down fault swallows a lower current, and a voltage of 0 while
            # current flows.
            role = self.roles[word]
            if not (self.ignores and (value < self.amps if role == "amps" else
                                      value == 0 and self.amps > 0)):
                setattr(self, role, value)
        after = self.delivered()
        if abs(after - before) > STEP + 1e-3:
            self.jumps.append((ms, t, before, after))
        return after


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def calibrated(ohms, current):
    """The calibrated shunt voltage as the System dialog computes it: the resistance and the
    current as singles, their product rounded half away from zero to six decimals."""
    p = decimal.Decimal(single(ohms)) * decimal.Decimal(single(float(current)))
    return float(p.quantize(decimal.Decimal("0.000001"), rounding=decimal.ROUND_HALF_UP))


def bench_log(path):
    out = []
    if os.path.exists(path):
        with open(path, encoding="latin-1") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 2)
                if len(parts) == 3:
                    out.append((int(parts[0]), parts[2]))
    return out


class Trial:
    def __init__(self, args, seed):
        self.args = args
        self.seed = seed
        rnd = random.Random(seed)
        self.ending = ENDINGS[seed % len(ENDINGS)]
        self.release = "classic" if rnd.random() < 0.25 else "current"
        self.target = rnd.choice(["0.3", "0.6"])
        p = rnd.random()
        self.settings = "fitting" if p < 0.7 else "wrong-unit" if p < 0.85 else "negative"
        self.ignores = rnd.random() < 0.25
        self.late = rnd.randrange(20, 60) if rnd.random() < 0.15 else None
        self.other_stand = rnd.random() < 0.15 and self.ending != "second-copy"
        # Where the ending comes: so many commands after the run's first record.
        self.moment = rnd.randrange(0, 26)
        self.answer = rnd.choice(["yes", "cancel"])
        self.run_after_cancel = rnd.random() < 0.5
        self.lamp = "HS%d" % seed
        self.classes = [self.ending, self.release, self.settings]
        if self.ignores:
            self.classes.append("ignore-ramp-down")
        if self.late:
            self.classes.append("late-reading")
        if self.other_stand:
            self.classes.append("another stand")
        self.s = None
        self.other_log = None
        self.box_seen = False
        self.boxes = 0
        self.recording = []  # the runs that wrote their first record

    # --- the folder, the programs ---

    def faults(self):
        f = []
        if self.ignores:
            f.append("ignore-ramp-down")
        if self.late:
            f.append("late-reading=%d,%d" % (self.late, self.late + 1))
        return f

    def write_files(self):
        ohms = 0.1 * (1000 if self.settings == "wrong-unit" else 1)
        cal = calibrated(ohms, self.target)
        if self.settings == "negative":
            cal = -cal
        with open(os.path.join(self.s.folder, "Resistor.txt"), "wb") as f:
            f.write(b'"Current",%s\r\n"Bench shunt","%s"\r\n' %
                    (self.target.encode(), ("%g" % ohms).encode()))
        with open(os.path.join(self.s.folder, "LampCal.ini"), "wb") as f:
            f.write(b'"Comm","1"\r\n"CalShuntVoltage",%s\r\n' % ("%.6f" % cal).encode())

    def journal(self):
        return os.path.join(self.s.folder, "Run.journal")

    def events(self):
        path = os.path.join(self.s.folder, "Data", "Events.log")
        return open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []

    def records_of(self, lamp):
        return [line for line in blackbox.lamp_log(self.s)[1:] if ('"%s"' % lamp).encode() in line]

    def box(self):
        """A box of the program on screen, or None."""
        found = self.s.xdo("search", "--onlyvisible", "--name", "^%s$" % self.s.r["title"])
        return found.split()[0] if found else None

    def answer_boxes(self, seconds, until=None):
        """Answers every box of the program with its default (Yes, Ok) until `until` holds, or
        by default until the line has been quiet a while with no box standing; at most
        `seconds`."""
        end = time.monotonic() + seconds
        count, quiet_since = len(self.s.commands()), time.monotonic()
        while time.monotonic() < end:
            b = self.box()
            if b:
                self.box_seen = True
                self.boxes += 1
                self.s.screenshot("hole-%d-box-%d" % (self.seed, self.boxes))
                self.s.keys(b, "Return")
                quiet_since = time.monotonic()
            elif until and until():
                return
            now = len(self.s.commands())
            if now != count:
                count, quiet_since = now, time.monotonic()
            elif not until and not b and time.monotonic() - quiet_since > QUIET_S:
                return
            time.sleep(0.3)

    def first_record(self):
        """Waits for the run's first record, or for a box that refuses the run."""
        def done():
            if blackbox.records(self.s) and os.path.exists(self.journal()):
                return "recording"
            return "box" if self.box() else None
        return wait_for(done, 60, "the first record of the run (or a box)")

    def at_the_moment(self, first):
        end = time.monotonic() + 30
        while len(self.s.commands()) < first + self.moment:
            check(time.monotonic() < end, "the run never came to its moment")
            time.sleep(0.005)

    def kill_all_guards(self):
        for pid in blackbox.guard_pids(self.s):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def swap_stand(self):
        """The run's adapter is pulled and another stand's plugged in its place."""
        s = self.s
        s.bench.send_signal(signal.SIGTERM)
        s.bench.wait(10)
        self.other_log = os.path.join(s.folder, "other-bench.log")
        out = open(os.path.join(s.folder, "other-bench.out"), "w")
        cmd = [os.path.join(self.args.build, "tools", "tessaline-bench"), "--folder", s.folder,
               "--port", "1", "--release", self.release, "--quiet", "--log", self.other_log,
               "--fault", "dvm-serial=OTHER%d" % self.seed]
        s.spawn(cmd, stdout=out)
        wait_for(lambda: "ready" in open(out.name).read(), 10, "the other stand's bench")
        out.close()
        time.sleep(8.0)  # a pass or so on the other stand's instruments

    # --- the endings ---

    def end(self, main, first):
        s = self.s
        if self.other_stand:
            self.swap_stand()
        else:
            self.at_the_moment(first)
        e = self.ending
        if e == "kill":
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            self.wait_guard(GUARD_TURN_S)
        elif e == "hang":
            s.program.send_signal(signal.SIGSTOP)
            try:
                s.program.wait(SILENCE_LIMIT_S + GUARD_TURN_S)
            except subprocess.TimeoutExpired:
                pass
            self.wait_guard(GUARD_TURN_S)
        elif e == "lamp-off":
            s.keys(main, "alt+l")
            s.keys(s.window("^%s$" % s.r["title"]), "Return")  # Yes
            self.answer_boxes(30)
            self.exit(main)
        elif e == "power-cut":
            self.kill_all_guards()
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            time.sleep(1.0)
            if os.path.exists(self.journal()):
                self.next_start()
        elif e == "second-copy":
            self.second_copy()
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            self.wait_guard(GUARD_TURN_S)
        elif e == "stopped-guard":
            guards = blackbox.guard_pids(s)
            check(guards, "no guard runs beside the program")
            for pid in guards:
                os.kill(pid, signal.SIGSTOP)
            self.stopped = guards
            # Its silence is judged as the program's is; a new guard takes its place.
            try:
                wait_for(lambda: [p for p in blackbox.guard_pids(s) if p not in guards],
                         SILENCE_LIMIT_S + 15, "a new guard in the place of the stopped one")
            except Failure:
                pass  # judged below by what the program's death leaves
            time.sleep(1.0)
            s.program.send_signal(signal.SIGKILL)
            s.program.wait(10)
            self.wait_guard(GUARD_TURN_S, besides=guards)

    def exit(self, main):
        """File, Exit, every box answered with its default, and the guard's turn."""
        self.s.keys(main, "alt+f", "x")
        self.answer_boxes(30, until=lambda: self.s.program.poll() is not None)
        check(self.s.program.poll() is not None, "the program did not end after File, Exit")
        self.wait_guard(GUARD_TURN_S)

    def wait_guard(self, seconds, besides=()):
        try:
            wait_for(lambda: not [p for p in blackbox.guard_pids(self.s) if p not in besides],
                     seconds, "the guard to end")
        except Failure:
            pass  # judged below by what it left

    def next_start(self):
        s = self.s
        main = s.start_program()
        question = s.window("^%s$" % s.r["title"], 60)
        s.screenshot("hole-%d-question" % self.seed)
        self.box_seen = True
        if self.answer == "yes" or not self.cancel_possible():
            s.keys(question, "Return")
            self.answer_boxes(30)
        else:
            s.keys(question, "Escape")  # Cancel: leave it as it stands
            time.sleep(1.0)
            if self.run_after_cancel:
                self.classes.append("run after Cancel")
                # The run that stands is settled first (its boxes answered Yes); then the new
                # run's names.
                before = len(blackbox.records(s))
                started = self.click_start(main, self.lamp + "b", answer_boxes=True)
                if started:
                    try:
                        wait_for(lambda: len(blackbox.records(s)) > before, 40,
                                 "the new run's first record")
                        self.recording.append(self.lamp + "b")
                    except Failure:
                        pass  # a run that did not start is judged by what it left
                    s.keys(main, "alt+l")
                    self.answer_boxes(30)
        self.exit(main)

    def click_start(self, main, lamp, answer_boxes=False):
        """Clicks "Turn Lamp On and Monitor" and answers its questions; false when a box came
        instead (answered with its default where `answer_boxes`, left standing otherwise)."""
        s = self.s
        s.keys(main, "alt+t")
        prompts = PROMPTS[s.release]
        end = time.monotonic() + 60
        while not s.xdo("search", "--onlyvisible", "--name", prompts[0][0]):
            b = self.box()
            if b and not answer_boxes:
                return False
            if b:
                self.box_seen = True
                s.keys(b, "Return")
            if time.monotonic() > end:
                return False
            time.sleep(0.3)
        for title, typed in prompts:
            if typed:
                s.type(s.window(title), lamp)
            s.keys(s.window(title), "Return")
        return True

    def cancel_possible(self):
        return True

    def second_copy(self):
        s = self.s
        copy = s.spawn([s.exe], env=s.env, cwd="/", stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # It may show its window, but not stay beside the live program: a box says why it ends.
        end = time.monotonic() + 40
        while copy.poll() is None and time.monotonic() < end:
            b = self.box()
            if b:
                s.screenshot("hole-%d-second-copy" % self.seed)
                s.keys(b, "Return")
            time.sleep(0.5)
        stayed = copy.poll() is None
        if stayed:
            copy.kill()
            copy.wait(10)
        check(not stayed, "a second copy of the program stayed open beside the live one in "
              "the folder")

    # --- the verdict ---

    def judge(self, since):
        s = self.s
        own = Supply(self.release, self.ignores)
        lit_at = {}
        chosen_at = {}

        def replay(supply, log, key):
            for ms, text in log:
                if "(@FRON2)" in text:
                    chosen_at[key] = ms
                if supply.take(ms, text) > 0:
                    lit_at[key] = ms
            return supply
        replay(own, bench_log(s.log), "own")
        for ms, t, a, b in own.jumps:
            raise Failure("the run's supply went from %g A to %g A in one command (%s at %d ms)"
                          % (a, b, t, ms))
        if self.other_log:
            other = replay(Supply(self.release, False), bench_log(self.other_log), "other")
            check(not other.commanded, "a supply command went to another stand's instruments: %s"
                  % [t for _, t in bench_log(self.other_log) if t.split(" ")[0] in SUPPLY_WORDS])
        lit = own.delivered()
        said = self.events()[since:]
        stands = os.path.exists(self.journal())
        for line in said:
            if "not confirmed off" in line or "did not follow" in line:
                check("no usable" in line or lit > 0 or
                      lit_at.get("own", -1) >= chosen_at.get("own", 0),
                      "a false alarm while the supply delivers nothing: " + line)
            elif "confirmed off (" in line:
                check(lit == 0, "confirmed off while the supply is set to %g A: %s" % (lit, line))
        if lit == 0 and not stands:
            for lamp in self.recording:
                records = self.records_of(lamp)
                check(len(records) == 1, "the lamp is off and the journal gone, but run %s has %d "
                      "lamp test log records: %r" % (lamp, len(records), blackbox.lamp_log(s)))
            return "off"
        if lit > 0:
            check(stands, "the supply is set to %g A and no journal stands: nobody will ask "
                  "about it. Events after the ending: %r" % (lit, said))
        told = self.box_seen or self.box() or any(
            any(w in line.lower() for w in TROUBLE) for line in said)
        check(told, "the supply is set to %g A (journal %s) and nobody was told after the "
              "ending. Events after it: %r" % (lit, "stands" if stands else "gone", said))
        return "left standing, told"

    def run(self):
        s = self.s = blackbox.Session(self.args, self.release, self.faults())
        started = time.monotonic()
        self.stopped = []
        try:
            self.write_files()
            main = s.start_program()
            time.sleep(1.0)
            since = 0
            if not self.click_start(main, self.lamp) or self.first_record() == "box":
                # A run refused at its start: nothing may have reached the supply.
                s.screenshot("hole-%d-refused" % self.seed)
                self.answer_boxes(5)
                own = Supply(self.release, self.ignores)
                for ms, text in bench_log(s.log):
                    own.take(ms, text)
                check(own.delivered() == 0, "a refused run left the supply at %g A" %
                      own.delivered())
                check(not os.path.exists(self.journal()), "a refused run left a journal")
                verdict = "refused at its start"
            else:
                self.recording.append(self.lamp)
                since = len(self.events())
                first = len(s.commands())
                self.end(main, first)
                verdict = self.judge(since)
            print("seed %d (%s): %s, %.0f s" % (self.seed, ", ".join(self.classes), verdict,
                                                 time.monotonic() - started), flush=True)
        except Exception:
            s.screenshot("hole-%d-failure" % self.seed)
            raise
        finally:
            for pid in self.stopped:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.kill_all_guards()
            if s.program.poll() is None:
                s.program.send_signal(signal.SIGCONT)
            s.close()


def environment(name, otherwise):
    value = os.environ.get(name)
    return int(value) if value else otherwise


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--artefacts", required=True, help="where the screenshots go")
    parser.add_argument("--keep", action="store_true", help="keep the program folders")
    parser.add_argument("--seed", type=int, default=environment("TESSALINE_HOLE_E2E_SEED", 1),
                        help="the first trial's seed (default 1)")
    parser.add_argument("--trials", type=int,
                        default=environment("TESSALINE_HOLE_E2E_TRIALS", 8),
                        help="how many trials, one seed each (default 8)")
    parser.add_argument("--jobs", type=int, default=environment("TESSALINE_HOLE_E2E_JOBS", 4),
                        help="trials at a time, each under its own Xvfb (default 4)")
    args = parser.parse_args()
    started = time.monotonic()
    failures = []
    lock = threading.Lock()

    def one(seed):
        try:
            Trial(args, seed).run()
        except Exception as e:  # a trial's failure is the search's finding, not its end
            with lock:
                failures.append((seed, "%s: %s" % (type(e).__name__, e)))
                print("seed %d FAILED: %s" % (seed, e), flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        list(pool.map(one, range(args.seed, args.seed + args.trials)))
    print("figure: %d trials from seed %d, %d at a time, in %.0f s" %
          (args.trials, args.seed, args.jobs, time.monotonic() - started))
    if failures:
        for seed, why in sorted(failures):
            print("FAILED seed %d: %s" % (seed, why))
        print("replay one with --seed N --trials 1")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
