"""The update rounds: a run of update scripts killed (the server or zarvic) at a random moment,
then the database checked and the update run again to its end."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

from run import DATA
from torture_client import Connection, FbError
from torture_server import (
    AFTER_KILL_SECONDS, SERVER_PROGRAM, STALE_SECONDS, ServerKiller, create_database,
    drop_database, processes_running, server_answers_port, start_server, wait_until,
)
from torture_scripts import (
    CLASSES, GROUP, Script, State, applied_exactly, classify, generate_scripts, holds_socket,
    read_error_log, run_to_end, write_scripts, zarvic_args,
)
from torture_report import report_update_rounds


class Torture(ServerKiller):
    def __init__(self, args):
        super().__init__(args)
        self.zarvic = args.zarvic
        self.sent = 0  # zarvic kills sent to a running process
        self.stale_times = []  # until the server dropped a killed zarvic's attachments
        self.classes = {key: 0 for key, _ in CLASSES}
        self.failures = []
        self.disturbed = 0
        self.estimate = None
        self.scale = 1.0
        self.log_named = {"running script": 0, "last committed script": 0, "before the scripts": 0}
        self.left_pages = 0  # rounds whose kill left the first pages of an unfinished table
        self.refused = 0     # of those, the next run refused the database as it must

    def database(self, tag):
        return os.path.join(DATA, f"torture_{os.getpid()}_{tag}.fdb")

    def calibrate(self):
        """Times uninterrupted runs of quick, line-heavy and row-heavy scripts on one database,
        for the estimate of a round's run time; also proves that the scripts run."""
        path, work = self.database("cal"), tempfile.mkdtemp(prefix="zarvic-torture-")
        try:
            create_database(path)
            sets = [[Script(n, 0, 0, n % 4 == 0) for n in range(1, 11)],
                    [Script(n, 100, 0, False) for n in range(11, 15)],
                    [Script(n, 0, 3000, False) for n in range(15, 19)]]
            times = []
            for scripts in sets:
                for name in os.listdir(work):
                    os.remove(os.path.join(work, name))
                write_scripts(work, scripts)
                status, seconds = run_to_end(self.zarvic, path, work)
                if status != len(scripts):
                    log = read_error_log(work)
                    raise SystemExit(f"calibration run: exit status {status}, "
                                     f"log: {log['text'] if log else None}")
                times.append(seconds)
            all_scripts = [s for scripts in sets for s in scripts]
            faults = applied_exactly(State(path), all_scripts, 18)
            if faults:
                raise SystemExit("calibration: " + "; ".join(faults))
            per_script = times[0] / 10
            per_line = max(0.0, (times[1] / 4 - per_script) / 100)
            per_row = max(0.0, (times[2] / 4 - per_script) / 3000)
            self.estimate = (per_script, per_line, per_row)
            print(f"calibration: {per_script*1000:.1f} ms per quick script, "
                  f"{per_line*1e6:.0f} us per single-line insert, {per_row*1e6:.1f} us per "
                  f"block row", flush=True)
        finally:
            drop_database(path)
            shutil.rmtree(work, ignore_errors=True)

    def model_seconds(self, scripts):
        per_script, per_line, per_row = self.estimate
        return sum(per_script + s.lines * per_line + s.rows * per_row for s in scripts)

    def estimated_seconds(self, scripts):
        return self.model_seconds(scripts) * self.scale

    def learn(self, scripts, seconds):
        """Follows the machine's load: scales the calibrated figures by the time that
        uninterrupted runs of five scripts or more took."""
        if len(scripts) >= 5:
            self.scale = 0.5 * self.scale + 0.5 * seconds / self.model_seconds(scripts)

    def wait_stale_attachments(self, path):
        """Waits until the server has dropped the attachments of a killed zarvic, as an
        installer's next run would find it; returns the seconds waited, None when they stay."""
        c = Connection(path)
        try:
            start = time.monotonic()
            gone = wait_until(lambda: c.integer(
                "select cast(count(*) as integer) from mon$attachments "
                "where mon$attachment_id <> current_connection and mon$system_flag = 0") == 0,
                STALE_SECONDS)
            return time.monotonic() - start if gone else None
        finally:
            c.close()

    def refused_run(self, path, work, after, first_due):
        """The run after a kill that left the first pages of an unfinished table: it must fail
        with the refusal that names their table numbers and the script it would have begun
        with, and leave the database exactly as it found it. Returns the faults found."""
        faults = []
        status, _ = run_to_end(self.zarvic, path, work)
        log = read_error_log(work)
        numbers = ", ".join(str(n) for n in after.unfinished)
        if status != 255 or log is None:
            faults.append(f"the run on left pages: exit status {status}, "
                          f"log {log['text'] if log else None}")
        elif (log["class"] != "EFIBClientError" or "whose creation did not complete" not in
              log["text"] or f"({'table number' if len(after.unfinished) == 1 else 'table numbers'}"
              f" {numbers})" not in log["text"] or log.get("update") != first_due):
            faults.append(f"the run on left pages failed otherwise: {log['text']}")
        else:
            self.refused += 1
        if State(path).facts() != after.facts():
            faults.append("the refused run changed the database")
        return faults

    def round(self, number):
        rng = random.Random(f"{self.args.seed}:{number}")
        scripts = generate_scripts(rng)
        last = scripts[-1].number
        kind = self.args.kill if self.args.kill != "both" else rng.choice(["server", "zarvic"])
        estimate = self.estimated_seconds(scripts)
        aim = rng.random()
        if aim < 0.08:
            at = rng.uniform(0, 0.03)              # aimed at the start-up
        elif aim < 0.16:
            at = estimate * rng.uniform(1.0, 1.3)  # aimed at the end
        else:
            at = rng.uniform(0, estimate)
        path, work = self.database(number), tempfile.mkdtemp(prefix="zarvic-torture-")
        sampler, proc = None, None
        faults, notes = [], []
        outside = False
        servers_before = set(processes_running(SERVER_PROGRAM))
        try:
            create_database(path)
            write_scripts(work, scripts)
            sampler = Connection(path)

            start = time.perf_counter()
            proc = subprocess.Popen(zarvic_args(self.zarvic, path), cwd=work,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = start + at
            ended_before = False
            while True:
                if proc.poll() is not None:
                    ended_before = True
                    self.learn(scripts, time.perf_counter() - start)
                    break
                now = time.perf_counter()
                if now >= deadline:
                    break
                time.sleep(min(0.002, deadline - now))
            # Samples taken just before the kill: the committed version and whether the zarvic
            # process has connected yet.
            sampled = None
            if not ended_before:
                try:
                    sampled = sampler.integer("select dbversion from opt")
                except FbError as e:
                    notes.append(f"no sample: {e}")
            socket_held = not ended_before and holds_socket(proc.pid)
            kill_moment = time.perf_counter() - start

            self.kills[kind] += 1
            if kind == "zarvic":
                if not ended_before:
                    os.kill(proc.pid, signal.SIGKILL)
                    self.sent += 1
                first_status = proc.wait()
            else:
                outside |= set(processes_running(SERVER_PROGRAM)) != servers_before
                self.kill_server(path)
                servers_before = set(processes_running(SERVER_PROGRAM))
                try:
                    first_status = proc.wait(timeout=AFTER_KILL_SECONDS)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    first_status = proc.wait()
                    faults.append(f"the run did not end within {AFTER_KILL_SECONDS} s after the "
                                  "server was killed")
            sampler.close()
            sampler = None
            killed_running = first_status == -signal.SIGKILL or (
                kind == "server" and not ended_before)

            stale = self.wait_stale_attachments(path)
            if stale is None:
                notes.append(f"attachments still there after {STALE_SECONDS} s")
            elif kind == "zarvic" and killed_running:
                self.stale_times.append(stale)
            after = State(path)
            log = read_error_log(work)
            cls = classify(after, scripts, ended_before, killed_running, socket_held)
            self.classes[cls] += 1

            # Between the runs: every script up to the stored version applied once, nothing
            # later; nothing that was committed before the kill lost.
            if after.version is None or (after.version != 0 and
                                         after.version not in {s.number for s in scripts}):
                faults.append(f"stored version after the kill: {after.versions}")
                version = after.version or 0
            else:
                version = after.version
            faults += [f"after the kill: {f}" for f in applied_exactly(after, scripts, version)]
            if sampled is not None and version < sampled:
                faults.append(f"lost: version {sampled} committed before the kill, "
                              f"{version} after it")
            later = [s.number for s in scripts if s.number > version]
            started_late = sorted(n for n in after.starts if later and n > later[0])
            if started_late:
                faults.append(f"scripts started beyond the first one not applied: {started_late}")
            unmarked = [s.number for s in scripts if s.number <= version and
                        (s.number not in after.starts or s.number not in after.ends)]
            if unmarked:
                faults.append(f"applied without running to their end mark: {unmarked}")
            if first_status == 255 and ended_before:
                faults.append("the run failed before any kill: "
                              + (log["text"] if log else "no error log"))
            elif first_status == 255:
                if log is None:
                    faults.append("exit status 255 and no error log")
                elif "update" in log:
                    u = log["update"]
                    if later and u == later[0]:
                        self.log_named["running script"] += 1
                    elif u == version and version > 0:
                        self.log_named["last committed script"] += 1
                    elif version == 0 and u in (0, 1):
                        self.log_named["before the scripts"] += 1
                    else:
                        faults.append(f"error log names update {u}, version after the kill is "
                                      f"{version}")
            elif first_status >= 0:
                if first_status != len(scripts) or version != last:
                    faults.append(f"first run exit status {first_status} with version {version}")
                if log is not None:
                    faults.append("a run that succeeded left an error log")

            if after.unfinished:
                self.left_pages += 1
                if not later:
                    faults.append(f"pages of unfinished tables {after.unfinished} left, "
                                  "yet every script is committed")
                else:
                    # The next run refuses the database before its first script and changes
                    # nothing; the one with a backup and restore in front finishes the update.
                    faults += self.refused_run(path, work, after, later[0])
            if after.unfinished and later:
                remedy = path[:-len(".fdb")] + "_remedy.fbk"
                second_status, seconds = run_to_end(self.zarvic, path, work,
                                                    [f"-bkp={remedy}", "-res"])
                if os.path.exists(remedy):
                    os.remove(remedy)
            else:
                # The second run finishes the update.
                second_status, seconds = run_to_end(self.zarvic, path, work)
                if second_status == len(later):
                    self.learn([s for s in scripts if s.number > version], seconds)
            if second_status != len(later):
                second_log = read_error_log(work)
                faults.append(f"second run exit status {second_status}, expected {len(later)}"
                              + (f" (log: {second_log['text']})" if second_log else ""))
            final = State(path)
            faults += [f"after the second run: {f}" for f in applied_exactly(final, scripts, last)]
            if final.unfinished:
                faults.append(f"after the second run: pages of unfinished tables "
                              f"{final.unfinished} are left")
            strays = sorted(set(os.listdir(work)) -
                            {f"updatedb_{GROUP}{s.number}.sql" for s in scripts})
            if strays:
                faults.append(f"files left in the script directory: {strays}")

            first_text = "killed" if first_status == -signal.SIGKILL else str(first_status)
            if log is not None:
                first_text += f" (log: update {log.get('update')}, {log['class']})"
            label = dict(CLASSES)[cls]
            where = f" {later[0]}" if cls in ("during", "commit") else ""
            left = (f"; pages of unfinished table(s) {after.unfinished} left, refused, then "
                    "run with -bkp -res" if after.unfinished else "")
            print(f"round {number}: {kind} kill at {kill_moment*1000:.0f} ms of ~"
                  f"{estimate*1000:.0f}, {len(scripts)} scripts up to {last}; version "
                  f"{'-' if sampled is None else sampled} before, {version} after: {label}"
                  f"{where}{left}; first run {first_text}, second run {second_status}"
                  f" in {seconds*1000:.0f} ms" + (f"; {'; '.join(notes)}" if notes else "")
                  + ("" if faults else " - ok"), flush=True)
        except (FbError, subprocess.TimeoutExpired) as e:
            faults.append(f"round aborted: {e}")
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            if sampler is not None:
                sampler.close()
            if not server_answers_port():
                start_server()
            try:
                drop_database(path)
            except OSError as e:
                print(f"round {number}: cannot remove {path}: {e}", flush=True)
            shutil.rmtree(work, ignore_errors=True)

        # A server that another program restarted in the meantime (the tests' fault fixtures
        # do) can fail a run; the database checks still count.
        outside |= set(processes_running(SERVER_PROGRAM)) != servers_before
        if outside:
            self.disturbed += 1
        for fault in faults:
            tag = " [server restarted from outside during the round]" if outside else ""
            print(f"  FAILURE round {number} (seed {self.args.seed}): {fault}{tag}", flush=True)
            self.failures.append((number, fault + tag))

    def report(self, elapsed, rounds):
        report_update_rounds(self, elapsed, rounds)
