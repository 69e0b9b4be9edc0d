"""The restore rounds: a restore (-res=FILE, or -bkp -res -upd) killed (the server or zarvic) at
a random moment, then what stands at the database's path checked, and one more run."""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

from run import BACKUP, DATA, HOST
from torture_client import FbError
from torture_server import (
    AFTER_KILL_SECONDS, ISQL_ENV, ISQL_SECONDS, RUN_SECONDS, ServerKiller, drop_database, isql,
    server_answers_port, start_server,
)
from torture_scripts import read_error_log
from torture_restore_look import (
    BACKUP_ROWS, BACKUP_VERSION, HARMLESS_SQL, LAST_UPDATE, MARK_SUFFIX, OLD_ROWS, OLD_VERSION,
    QUIET_SECONDS, RESTORE_CLASSES, RESTORE_GROUP, RESTORE_MOMENTS, RESTORE_UPDATES, Look,
    create_rows_database, databases_in_use, hold_file, holding, is_file, is_side_file,
    read_header, restore_zarvic_args,
)
from torture_report import report_restore_rounds


class RestoreTorture(ServerKiller):
    def __init__(self, args):
        super().__init__(args)
        self.zarvic = args.zarvic
        self.tag = f"torture_{os.getpid()}"
        self.old = os.path.join(DATA, f"{self.tag}_old.fdb")          # copied for every round
        self.backup = os.path.join(BACKUP, f"{self.tag}_other.fbk")   # what -res restores
        self.contents = {}   # 1, 2, 3: the old rows at that version; "backup": the backup's rows
        self.created = None  # the old database's creation date (its copies have it too)
        self.seconds = {}    # an uninterrupted run of each kind
        self.mark_at = {}    # when its swap mark appeared
        self.classes = {key: {"server": 0, "zarvic": 0} for key, _ in RESTORE_CLASSES}
        self.moments = {key: {"server": 0, "zarvic": 0} for key, _ in RESTORE_MOMENTS}
        self.modes = {"res": 0, "bkp": 0}
        self.states = {}     # what stood after a kill that left a swap mark
        self.stale = 0       # rounds whose kill left a side file for the next restore
        self.failed_new = 0  # killed-server runs that failed with the new database in place
        self.next_runs = {"sql": 0, "restore": 0}
        self.quiet_times = []
        self.failures = []

    def contents_text(self):
        return {1: "the old rows at version 1", 2: "the old rows updated to 2",
                3: "the old rows updated to 3", "backup": "the backup's rows"}

    def database(self, number):
        return os.path.join(DATA, f"{self.tag}_r{number}.fdb")

    def prepare(self):
        """Builds the old database and the other one, whose backup -res restores; reads the
        figures of each, and of the old one after each update script (applied here with
        isql-fb); then times one uninterrupted run of each kind, which must succeed."""
        begin = time.monotonic()
        create_rows_database(self.old, "old", OLD_VERSION, OLD_ROWS)
        self.contents[OLD_VERSION] = holding(self.old)
        header = read_header(self.old)
        if header is None or not header["created"]:
            raise SystemExit(f"the server does not read the header of {self.old}")
        self.created = header["created"]
        other = os.path.join(DATA, f"{self.tag}_other.fdb")
        try:
            create_rows_database(other, "other", BACKUP_VERSION, BACKUP_ROWS)
            self.contents["backup"] = holding(other)
            if os.path.exists(self.backup):
                os.remove(self.backup)
            r = subprocess.run(["gbak", "-b", "-se", f"{HOST}:service_mgr", other, self.backup],
                               env=ISQL_ENV, capture_output=True, timeout=ISQL_SECONDS)
            if r.returncode != 0:
                raise SystemExit("gbak: " + r.stderr.decode(errors="replace"))
        finally:
            drop_database(other)
        scratch = self.copy_old(os.path.join(DATA, f"{self.tag}_scratch.fdb"))
        try:
            for number in sorted(RESTORE_UPDATES):
                isql("".join(f"{s};\n" for s in RESTORE_UPDATES[number])
                     + f"update opt set dbversion = {number};\ncommit;\n", scratch)
                self.contents[number] = holding(scratch)
        finally:
            drop_database(scratch)
        if len(set(self.contents.values())) != len(self.contents):
            raise SystemExit("two versions of the restore rounds' databases hold the same rows")
        print(f"restore rounds: old database {os.path.getsize(self.old) / 2**20:.0f} MB "
              f"({OLD_ROWS} rows), backup of the other {os.path.getsize(self.backup) / 2**20:.0f}"
              f" MB ({BACKUP_ROWS} rows), built in {time.monotonic() - begin:.0f} s", flush=True)
        for mode in ("res", "bkp"):
            path, work = self.database(f"cal_{mode}"), self.workdir()
            fd = None
            try:
                fd, inode = hold_file(self.copy_old(path))
                start = time.perf_counter()
                proc = subprocess.Popen(self.args_of(mode, path), cwd=work,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                mark_at = None
                while proc.poll() is None:
                    if mark_at is None and os.path.exists(path + MARK_SUFFIX):
                        mark_at = time.perf_counter() - start
                    time.sleep(0.0005)
                self.seconds[mode] = time.perf_counter() - start
                self.mark_at[mode] = mark_at
                look = Look(path, self.contents)
                log = read_error_log(work)
                if (proc.returncode != self.success_status(mode, OLD_VERSION)
                        or look.inode == inode or look.content != self.final_content(mode)
                        or look.side or look.mark is not None):
                    raise SystemExit(
                        f"calibration run {mode}: exit status {proc.returncode}, "
                        f"{look.describe(self.contents_text(), inode)}"
                        + (f"; log: {log['text']}" if log else ""))
            finally:
                if fd is not None:
                    os.close(fd)
                self.clean(path, work)
        print("restore rounds: " + ", ".join(
            f"{self.label(mode)} {self.seconds[mode]*1000:.0f} ms (swap mark seen at " + (
                f"{self.mark_at[mode]*1000:.0f} ms)" if self.mark_at[mode] is not None
                else "no moment)") for mode in ("res", "bkp")), flush=True)

    @staticmethod
    def label(mode):
        return "-res=FILE" if mode == "res" else "-bkp -res -upd"

    @staticmethod
    def success_status(mode, version):
        """The exit status of a run that succeeds on a database at `version`."""
        return 0 if mode == "res" else len([n for n in RESTORE_UPDATES if n > version])

    @staticmethod
    def final_content(mode):
        return "backup" if mode == "res" else LAST_UPDATE

    def new_contents(self, mode):
        """What a new database in place may hold: the backup's rows, or the old rows restored
        and updated up to any of the versions."""
        return {"backup"} if mode == "res" else {OLD_VERSION, *RESTORE_UPDATES}

    def copy_old(self, path):
        """A copy of the old database at `path`, owned by the server's user as its own files
        are. Nothing is attached to the old database while it is copied."""
        shutil.copyfile(self.old, path)
        info = os.stat(self.old)
        os.chown(path, info.st_uid, info.st_gid)
        os.chmod(path, 0o660)
        return path

    def workdir(self):
        """A directory with the update scripts and the harmless -sql script."""
        work = tempfile.mkdtemp(prefix="zarvic-torture-")
        for number, statements in RESTORE_UPDATES.items():
            with open(os.path.join(work, f"updatedb_{RESTORE_GROUP}{number}.sql"), "w") as f:
                f.write("\n/*!\n".join(statements) + "\n")
        with open(os.path.join(work, HARMLESS_SQL), "w") as f:
            f.write("UPDATE OPT SET DBVERSION = DBVERSION\n")
        return work

    def args_of(self, mode, path):
        more = ([f"-res={self.backup}"] if mode == "res" else
                [f"-bkp={path[:-len('.fdb')]}.fbk", "-res", f"-upd={RESTORE_GROUP}"])
        return restore_zarvic_args(self.zarvic, path) + more

    def clean(self, path, work):
        """Removes the round's database, its side files, swap mark and backup file."""
        try:
            drop_database(path)
        except (OSError, FbError, subprocess.TimeoutExpired) as e:
            print(f"cannot remove {path}: {e}", flush=True)
        directory, name = os.path.split(path)
        for n in os.listdir(directory):
            if is_side_file(n, name) or n == name + MARK_SUFFIX:
                os.remove(os.path.join(directory, n))
        own_backup = path[:-len(".fdb")] + ".fbk"
        if os.path.exists(own_backup):
            os.remove(own_backup)
        shutil.rmtree(work, ignore_errors=True)

    def finish(self):
        drop_database(self.old)
        if os.path.exists(self.backup):
            os.remove(self.backup)

    def wait_quiet(self, path):
        """Waits until the server has nothing open of the round's database or its side files
        for a second (a killed zarvic's restore or backup runs on in the server); returns the
        seconds waited, None when it does not end."""
        directory, name = os.path.split(path)
        start, quiet = time.monotonic(), 0
        while time.monotonic() - start < QUIET_SECONDS:
            in_use = databases_in_use()
            busy = in_use is None or any(
                d == path or is_side_file(os.path.basename(d), name) for d in in_use)
            quiet = 0 if busy else quiet + 1
            if quiet >= 4:
                return time.monotonic() - start
            time.sleep(0.25)
        return None

    def round(self, number):
        rng = random.Random(f"{self.args.seed}:restore:{number}")
        mode = rng.choice(["res", "bkp"])
        kind = self.args.kill if self.args.kill != "both" else rng.choice(["server", "zarvic"])
        estimate = self.seconds[mode]
        aim = rng.random()
        at, at_mark, at_exchange = None, None, False
        if aim < 0.1:
            at, aim_text = rng.uniform(0, 0.05), "the start"
        elif aim < 0.3:
            at_mark, aim_text = rng.uniform(0, 0.03), "the swap"
        elif aim < 0.4:
            # as soon as another file stands at the path: the old one is under the side file's
            # name until it is removed
            at_exchange, aim_text = True, "the exchange"
        elif aim < 0.5:
            at, aim_text = estimate * rng.uniform(0.9, 1.4), "the end"
        else:
            at, aim_text = rng.uniform(0, estimate), "anywhere"
        path, work = self.database(number), self.workdir()
        mark_path = path + MARK_SUFFIX
        proc, faults, notes, held = None, [], [], []
        self.modes[mode] += 1
        try:
            fd, inode = hold_file(self.copy_old(path))
            held.append(fd)
            contents_text = self.contents_text()

            start = time.perf_counter()
            proc = subprocess.Popen(self.args_of(mode, path), cwd=work,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = start + at if at is not None else None
            ended_before, mark_seen = False, False
            while True:
                if proc.poll() is not None:
                    ended_before = True
                    break
                now = time.perf_counter()
                if not mark_seen and os.path.exists(mark_path):
                    mark_seen = True
                    if at_mark is not None:
                        deadline = now + at_mark
                if deadline is not None and now >= deadline:
                    break
                if at_exchange and mark_seen and not is_file(path, inode):
                    break
                time.sleep(0.0005)
            mark_standing = os.path.exists(mark_path)
            exchanged = not is_file(path, inode)
            kill_moment = time.perf_counter() - start
            moment = ("too-late" if ended_before else
                      ("exchanged" if exchanged else "swap") if mark_standing else
                      "after-swap" if mark_seen else "before-swap")
            self.moments[moment][kind] += 1

            self.kills[kind] += 1
            if kind == "zarvic":
                if not ended_before:
                    os.kill(proc.pid, signal.SIGKILL)
                status = proc.wait()
            else:
                self.kill_server(self.old)
                try:
                    status = proc.wait(timeout=AFTER_KILL_SECONDS)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    status = proc.wait()
                    faults.append(f"the run did not end within {AFTER_KILL_SECONDS} s after the "
                                  "server was killed")
            log = read_error_log(work)
            quiet = self.wait_quiet(path)
            if quiet is None:
                notes.append(f"the server still had the database or a side file open after "
                             f"{QUIET_SECONDS} s")
            else:
                self.quiet_times.append(quiet)

            # Before any further run: the old database or a complete new one in service, or the
            # old one out of service with the swap mark and its side file beside it.
            after = Look(path, self.contents)
            if after.inode is not None:
                fd, identity = hold_file(path)
                held.append(fd)
                if identity != after.inode:
                    raise FbError(f"{path} was replaced while nothing ran")
            same_file = after.inode == inode
            if ended_before:
                cls = "too-late"
            elif after.mark is not None:
                cls = "mended"
            else:
                cls = "old" if same_file else "new"
            self.classes[cls][kind] += 1
            state = None
            marked = after.marked_side()
            if after.inode is None or after.header is None:
                faults.append(f"after the kill: {after.describe(contents_text, inode)}")
            elif not after.online():
                state = "old out of service, side file and mark"
                if ("full shutdown" not in after.header["attributes"] or not same_file
                        or marked is None or after.side_files.get(marked) == inode):
                    faults.append(f"after the kill: out of service without its swap: "
                                  f"{after.describe(contents_text, inode)}")
            elif after.error or after.content is None:
                faults.append(f"after the kill: {after.describe(contents_text, inode)}")
            else:
                expected = {OLD_VERSION} if same_file else self.new_contents(mode)
                if after.content not in expected:
                    faults.append(f"after the kill: {after.describe(contents_text, inode)}")
                if (after.header["created"] == self.created) != same_file:
                    faults.append(f"after the kill: {'the same' if same_file else 'another'} "
                                  f"file, created {after.header['created']}")
                # A swap stopped before its shutdown leaves the old database in service, the new
                # one beside it; one stopped after the exchange of the two names leaves the old
                # file under the side file's name; one stopped later, the mark alone.
                if after.mark is not None:
                    if marked is None:
                        state = "new in place, mark alone"
                        if same_file:
                            faults.append("after the kill: the old database with a swap mark "
                                          "whose side file is gone: "
                                          + after.describe(contents_text, inode))
                    elif same_file:
                        state = "old in service, side file and mark"
                        if after.side_files.get(marked) == inode:
                            faults.append("after the kill: the old file at the path and under "
                                          "the side file's name: "
                                          + after.describe(contents_text, inode))
                    else:
                        state = "new in place, old file under the side file's name, mark"
                        if after.side_files.get(marked) != inode:
                            faults.append("after the kill: a new database in place, yet the "
                                          "side file that the swap mark names is not the old "
                                          "file: " + after.describe(contents_text, inode))
            if state is not None and cls == "mended":
                self.states[state] = self.states.get(state, 0) + 1
            if after.unmarked_sides():
                self.stale += 1

            # The run's exit status must agree with what stands at the path.
            success = self.success_status(mode, OLD_VERSION)
            if ended_before:
                if status != success:
                    faults.append(f"the run ended before the kill with exit status {status}"
                                  + (f" (log: {log['text']})" if log else ""))
                elif (same_file or after.content != self.final_content(mode)
                      or after.mark is not None or after.side):
                    faults.append("the run succeeded, yet after the kill: "
                                  + after.describe(contents_text, inode))
            elif kind == "zarvic" and status != -signal.SIGKILL:
                faults.append(f"exit status {status} of a killed run")
            elif kind == "server" and status == success:
                if same_file or after.content != self.final_content(mode):
                    faults.append("the run succeeded, yet after the kill: "
                                  + after.describe(contents_text, inode))
            elif kind == "server" and status != 255:
                faults.append(f"exit status {status} after the server was killed")
            elif kind == "server":
                if log is None:
                    faults.append("exit status 255 and no error log")
                elif not same_file and after.online() and mode == "res":
                    # Once the new database is in place a restore has nothing left that can fail.
                    self.failed_new += 1
                    faults.append(f"the run failed with the new database in place: {log['text']}")
                    if "The database is unchanged" in log["text"]:
                        faults.append(f"the log says the database is unchanged, yet the new one "
                                      f"is in place: {log['text']}")

            # One more run: the -sql of a harmless statement, or the same restore (which alone
            # removes a side file that no swap mark names).
            follow = "restore" if after.unmarked_sides() else rng.choice(["sql", "restore"])
            self.next_runs[follow] += 1
            # The version the next run finds: a database out of service is the old one.
            version = after.content if isinstance(after.content, int) else OLD_VERSION
            next_args = (self.args_of(mode, path) if follow == "restore" else
                         restore_zarvic_args(self.zarvic, path) + [f"-sql={HARMLESS_SQL}"])
            try:
                r = subprocess.run(next_args, cwd=work, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, timeout=RUN_SECONDS)
                next_status = r.returncode
            except subprocess.TimeoutExpired:
                next_status = None
            next_log = read_error_log(work)
            final = Look(path, self.contents)
            expected_status = 1 if follow == "sql" else self.success_status(mode, version)
            if next_status != expected_status:
                faults.append(f"the next run ({follow}) ended with {next_status}, expected "
                              f"{expected_status}" + (f" (log: {next_log['text']})"
                                                      if next_log else ""))
            elif next_log is not None:
                faults.append(f"the next run succeeded and left an error log: {next_log['text']}")
            if follow == "restore":
                ok = final.inode != after.inode and final.content == self.final_content(mode)
            elif not after.online():
                ok = final.inode == inode and final.content == OLD_VERSION
            else:
                ok = final.inode == after.inode and final.content == after.content
            if not ok or not final.online() or final.error:
                faults.append(f"after the next run ({follow}): "
                              + final.describe(contents_text, inode))
            elif final.side or final.mark is not None:
                faults.append(f"after the next run ({follow}): left {final.side} "
                              f"{'and the swap mark' if final.mark is not None else ''}")

            status_text = "killed" if status == -signal.SIGKILL else str(status)
            if log is not None:
                status_text += f" (log: {log['class']})"
            print(f"restore round {number}: {self.label(mode)}, {kind} kill aimed at "
                  f"{aim_text}, at {kill_moment*1000:.0f} ms of ~{estimate*1000:.0f} "
                  f"({dict(RESTORE_MOMENTS)[moment]}); run {status_text}; then "
                  f"{after.describe(contents_text, inode)}: {dict(RESTORE_CLASSES)[cls]}; "
                  f"next run {follow} {next_status}: {final.describe(contents_text, inode)}"
                  + (f"; {'; '.join(notes)}" if notes else "")
                  + ("" if faults else " - ok"), flush=True)
        except (FbError, subprocess.TimeoutExpired) as e:
            faults.append(f"round aborted: {e}")
        finally:
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
            for fd in held:
                os.close(fd)
            if not server_answers_port():
                start_server()
            self.clean(path, work)
        for fault in faults:
            print(f"  FAILURE restore round {number} (seed {self.args.seed}): {fault}",
                  flush=True)
            self.failures.append((number, fault))

    def report(self, elapsed, rounds):
        report_restore_rounds(self, elapsed, rounds)
