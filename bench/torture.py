#!/usr/bin/env python3
"""Crash torture for update runs on the local Firebird server.

Every round creates a fresh database at schema version 0 and a directory of 20 to 40 update
scripts (each creates a table, most with a primary key, some with a unique or a foreign key too),
starts an update run and, at a random moment, kills either the Firebird server process or the
zarvic process with SIGKILL. When the server is back and the killed run has gone, it reads
what the database holds, runs the same update again to the end and reads the database once more.
A round fails when a script's effect is missing, applied twice or applied without its version
record (or the other way round), when the stored version is not the last script applied, when
something the run had committed before the kill is gone, or when a run's exit status is not what
the database shows. A server killed while it commits a new table can leave that table's first
pages behind (a server fault): the next run must then refuse the database and change nothing, and
the run with -bkp -res in front must finish the update. Prints figures; exits with 1 when any
round failed.

Each script records its start and its end in the table PROGRESS from an autonomous transaction,
which commits at once whatever becomes of the script's own transaction; these marks, the schema
version stored after the kill and the sockets the zarvic process held just before it tell where
the kill hit (see CLASS_RULES).

With --restore-rounds N (default 0), N restore rounds follow the update rounds (--rounds 0 runs
them alone). They build a database of about 50 MB once (120,000 rows; a count, sums and a
checksum over every row tell its rows from any other) and a backup of another database. Each
round copies the database, runs either `-res=BACKUP` or `-bkp=NAME -res -upd=R` (two update
scripts that change rows; their figures at each version are taken beforehand with isql-fb),
chosen at random, and kills the server or zarvic at a random moment, some aimed at the swap
(the moment its swap mark appears, or the moment another file stands at the path), some after
the run has ended. Before any further run the file at the database's path must be the old
database (the same file, every row) or the new one (another file: the backup's rows, or the old
rows with the updates up to its stored version), in service; or the old one in full shutdown
with the swap mark and the side file it names; a swap stopped after it exchanged the two names
leaves the new one in service and the old file under the side file's name. The exit status must
agree. Then one more run (-sql of a harmless statement, or the same restore, which alone removes
a side file that no mark names) must leave the database in service and complete, with no side
file and no swap mark beside it. Prints figures per outcome (see RESTORE_RULES); exits with 1
when any round failed."""

import argparse
import ctypes
import os
import platform
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files beside the sources
from run import BACKUP, DATA, HOST, PORT, firebird_program, sysdba_password

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_SCRIPT = os.path.join(ROOT, "scripts", "start-firebird.sh")
SERVER_PROGRAM = firebird_program("firebird")
GUARDIAN_PROGRAM = firebird_program("fbguard")
GROUP = "T"
PASSWORD = sysdba_password()
ISQL_ENV = dict(os.environ, ISC_USER="SYSDBA", ISC_PASSWORD=PASSWORD)

ISQL_SECONDS = 60          # any one isql-fb call
RUN_SECONDS = 120          # an update run that nobody kills
AFTER_KILL_SECONDS = 60    # a run ends by itself after the server under it was killed
SERVER_BACK_SECONDS = 30   # the guardian starts a killed server again
START_SCRIPT_SECONDS = 90  # scripts/start-firebird.sh
STALE_SECONDS = 30         # the server drops the attachment of a killed zarvic

CLASSES = [
    ("before-connect", "before connecting"),
    ("before-first", "connected, before the first script"),
    ("during", "during a script"),
    ("commit", "at the version record / commit"),
    ("between", "between scripts"),
    ("after-last", "after the last commit, before exit"),
    ("too-late", "after the run ended (kill too late)"),
]

CLASS_RULES = """\
How the moment of each kill is classed (V = schema version stored after the kill, N = the next
script above V; S and E = the start and end marks that each script commits from an autonomous
transaction as its first and its last statement):
  after the run ended            the zarvic process had exited before the kill was sent (a server
                                 kill is still sent: what the run committed must survive it)
  during a script                N has its start mark and no end mark
  at the version record / commit N has its end mark (all its statements ran), V is still below N
  between scripts                V > 0 and N has no start mark: V committed, N not yet begun
                                 (closing, connecting, locking OPT for N)
  after the last commit          V is the last script, yet the process had not exited
  connected, before the first    V = 0, no marks, and the zarvic process held a socket just
                                 before the kill (reading the version, choosing the scripts)
  before connecting              V = 0, no marks, and the zarvic process held no socket yet"""


# ---- the client library, for the samples taken at the moment of a kill

class FbError(Exception):
    pass


class XSQLVAR(ctypes.Structure):
    _fields_ = [("sqltype", ctypes.c_short), ("sqlscale", ctypes.c_short),
                ("sqlsubtype", ctypes.c_short), ("sqllen", ctypes.c_short),
                ("sqldata", ctypes.c_void_p), ("sqlind", ctypes.POINTER(ctypes.c_short)),
                ("sqlname_length", ctypes.c_short), ("sqlname", ctypes.c_char * 32),
                ("relname_length", ctypes.c_short), ("relname", ctypes.c_char * 32),
                ("ownname_length", ctypes.c_short), ("ownname", ctypes.c_char * 32),
                ("aliasname_length", ctypes.c_short), ("aliasname", ctypes.c_char * 32)]


class XSQLDA(ctypes.Structure):
    _fields_ = [("version", ctypes.c_short), ("sqldaid", ctypes.c_char * 8),
                ("sqldabc", ctypes.c_int), ("sqln", ctypes.c_short), ("sqld", ctypes.c_short),
                ("sqlvar", XSQLVAR * 1)]


class TEB(ctypes.Structure):
    _fields_ = [("database", ctypes.POINTER(ctypes.c_uint)), ("tpb_length", ctypes.c_int),
                ("tpb", ctypes.c_char_p)]


Status = ctypes.c_ssize_t * 20
SQL_LONG = 496
# read only, read committed with record versions, no wait: never waits for zarvic's locks
READ_TPB = bytes([3, 8, 15, 17, 7])


class Connection:
    """One attachment of this program's own, for single integer queries."""

    lib = None

    def __init__(self, path):
        if Connection.lib is None:
            Connection.lib = ctypes.CDLL("libfbclient.so.2")
        self.handle = ctypes.c_uint(0)
        user, password = b"SYSDBA", PASSWORD.encode()
        dpb = bytes([1, 28, len(user)]) + user + bytes([29, len(password)]) + password
        name = f"{HOST}:{path}".encode()
        status = Status()
        self.lib.isc_attach_database(status, len(name), name, ctypes.byref(self.handle),
                                     len(dpb), dpb)
        self._check(status)

    def _check(self, status):
        if status[0] == 1 and status[1] != 0:
            lines = []
            vector = ctypes.cast(status, ctypes.POINTER(ctypes.c_ssize_t))
            cursor = ctypes.pointer(vector)
            buffer = ctypes.create_string_buffer(1024)
            while self.lib.fb_interpret(buffer, 1024, cursor) > 0:
                lines.append(buffer.value.decode(errors="replace"))
            raise FbError(" / ".join(lines))

    def integer(self, sql):
        """The integer of a query's one row and column (None for NULL)."""
        status = Status()
        transaction = ctypes.c_uint(0)
        teb = TEB(ctypes.pointer(self.handle), len(READ_TPB), READ_TPB)
        self.lib.isc_start_multiple(status, ctypes.byref(transaction), 1, ctypes.byref(teb))
        self._check(status)
        value, null = ctypes.c_int(0), ctypes.c_short(0)
        out = XSQLDA(version=1, sqln=1, sqld=1)
        var = out.sqlvar[0]
        var.sqltype, var.sqllen = SQL_LONG + 1, 4
        var.sqldata = ctypes.cast(ctypes.byref(value), ctypes.c_void_p)
        var.sqlind = ctypes.pointer(null)
        text = sql.encode()
        self.lib.isc_dsql_exec_immed2(status, ctypes.byref(self.handle), ctypes.byref(transaction),
                                      len(text), text, 3, None, ctypes.byref(out))
        failed = status[0] == 1 and status[1] != 0
        ignored = Status()
        if failed:
            self.lib.isc_rollback_transaction(ignored, ctypes.byref(transaction))
            self._check(status)
        self.lib.isc_commit_transaction(status, ctypes.byref(transaction))
        self._check(status)
        return None if null.value < 0 else value.value

    def close(self):
        if self.handle.value:
            ignored = Status()
            self.lib.isc_detach_database(ignored, ctypes.byref(self.handle))
            self.handle.value = 0  # a dead connection's handle is no use either way


def try_connect(path):
    try:
        return Connection(path)
    except FbError:
        return None


# ---- the server

def processes_running(program):
    pids = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == program:
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def still_running(pid, program):
    try:
        return os.readlink(f"/proc/{pid}/exe") == program
    except OSError:
        return False


def wait_until(condition, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def kill_processes(pids, program):
    for pid in pids:
        if still_running(pid, program):
            os.kill(pid, signal.SIGKILL)
    if not wait_until(lambda: not any(still_running(p, program) for p in pids), 20):
        raise SystemExit(f"{program} still runs after SIGKILL")


def start_server():
    r = subprocess.run(["bash", START_SCRIPT], capture_output=True, timeout=START_SCRIPT_SECONDS)
    if r.returncode != 0:
        raise SystemExit("cannot start the Firebird server: " + r.stderr.decode(errors="replace"))


def wait_for_server(path, seconds):
    """True when the server answers with an attachment to the database within the time."""
    def answers():
        c = try_connect(path)
        if c:
            c.close()
        return c is not None
    return wait_until(answers, seconds, 0.1)


def server_answers_port():
    """Something accepts connections on the server's port of the loopback, 127.0.0.1 or ::1."""
    for address in ("127.0.0.1", "::1"):
        r = subprocess.run(["bash", "-c", f"exec 3<>/dev/tcp/{address}/{PORT}"],
                           capture_output=True, timeout=10)
        if r.returncode == 0:
            return True
    return False


# ---- databases and runs

def isql(sql, database=None):
    args = ["isql-fb", "-q"] + ([f"{HOST}:{database}"] if database else [])
    r = subprocess.run(args, input=sql.encode(), env=ISQL_ENV, capture_output=True,
                       timeout=ISQL_SECONDS)
    if r.returncode != 0 or b"Statement failed" in r.stderr:
        raise FbError(f"isql-fb: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout.decode(errors="replace")


def create_database(path):
    drop_database(path)
    isql(f"create database '{HOST}:{path}' default character set WIN1250;\n"
         "create table opt (dbversion integer);\n"
         "create table run_log (n integer not null);\n"
         "create table data (n integer not null, i integer not null, s varchar(200));\n"
         "create index data_n on data (n);\n"
         "create table progress (n integer not null, mark char(1) not null);\n"
         "commit;\ninsert into opt values (0);\ncommit;\n")


def drop_database(path):
    if os.path.exists(path):
        try:
            isql(f"connect '{HOST}:{path}'; drop database;")
        except (FbError, subprocess.TimeoutExpired):
            pass
    if os.path.exists(path):
        os.remove(path)


class Script:
    """One update script: its number and the work it does."""

    def __init__(self, number, lines, rows, procedure, keys="", ref=None):
        self.number, self.lines, self.rows, self.procedure = number, lines, rows, procedure
        # "" no key; "pk" a primary key; "unique" a primary and a unique key; "fk" a primary key
        # and a foreign key to the table of script `ref`
        self.keys, self.ref = keys, ref

    def table(self):
        n = self.number
        columns = {"": "ID INTEGER NOT NULL, S VARCHAR(100)",
                   "pk": "ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100)",
                   "unique": "ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100) UNIQUE",
                   "fk": f"ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100),\n"
                         f"  REF INTEGER REFERENCES T_{self.ref} (ID)"}[self.keys]
        return f"CREATE TABLE T_{n} ({columns})\n"

    def key_kinds(self):
        return {"": [], "pk": ["PRIMARY KEY"], "unique": ["PRIMARY KEY", "UNIQUE"],
                "fk": ["FOREIGN KEY", "PRIMARY KEY"]}[self.keys]

    def text(self):
        n = self.number
        mark = ("EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO "
                "INSERT INTO PROGRESS (N, MARK) VALUES ({}, '{}'); END\n")
        parts = [f"/* update {n} */\n" + mark.format(n, "S"),
                 self.table(),
                 f"INSERT INTO RUN_LOG (N) VALUES ({n})\n"]
        if self.rows:
            # Rows the server cannot compress, then a second version of each.
            parts.append("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
                         f"  WHILE (I < {self.rows}) DO BEGIN\n"
                         f"    INSERT INTO DATA (N, I, S) VALUES ({n}, 100000 + :I,\n"
                         "      RPAD(UUID_TO_CHAR(GEN_UUID()), 180, UUID_TO_CHAR(GEN_UUID())));\n"
                         "    I = I + 1;\n  END\nEND\n")
            parts.append(f"UPDATE DATA SET S = 'x' || S WHERE N = {n} AND I >= 100000\n")
            parts.append(f"CREATE INDEX T_{n}_ID ON T_{n} (ID)\n")
        if self.procedure:
            parts.append(f"CREATE PROCEDURE P_{n} RETURNS (X INTEGER) AS\n"
                         f"BEGIN\n  X = {n};\n  SUSPEND;\nEND\n")
        text = "/*!\n".join(parts)
        if self.lines:
            text += "/*!S\n" + "".join(f"INSERT INTO DATA (N, I, S) VALUES ({n}, {i}, "
                                       f"'line {i} of update {n}')\n"
                                       for i in range(self.lines))
            text += "/*!\n"
        else:
            text += "/*!\n"
        return text + mark.format(n, "E")


def generate_scripts(rng):
    scripts, number = [], 0
    for _ in range(rng.randint(20, 40)):
        number += rng.choice([1, 1, 1, 1, 2, 3, 7])
        kind = rng.random()
        lines = rng.randint(20, 150) if 0.45 <= kind < 0.7 or kind >= 0.9 else 0
        rows = rng.randint(1000, 6000) if kind >= 0.7 else 0
        # Tables with keys, as real schemas have them: a server that dies while such a table is
        # committed can leave its first pages behind.
        keyed = [s.number for s in scripts if s.keys]
        k = rng.random()
        keys = "" if k < 0.25 else "pk" if k < 0.55 else "unique" if k < 0.75 else "fk"
        if keys == "fk" and not keyed:
            keys = "pk"
        ref = rng.choice(keyed) if keys == "fk" else None
        scripts.append(Script(number, lines, rows, rng.random() < 0.25, keys, ref))
    return scripts


def write_scripts(directory, scripts):
    for s in scripts:
        with open(os.path.join(directory, f"updatedb_{GROUP}{s.number}.sql"), "w") as f:
            f.write(s.text())


def zarvic_args(zarvic, path):
    return [zarvic, f"-node={HOST}", "-usr=SYSDBA", f"-pas={PASSWORD}", f"-dbf={path}",
            f"-upd={GROUP}"]


def run_to_end(zarvic, path, directory, more=()):
    start = time.perf_counter()
    try:
        r = subprocess.run(zarvic_args(zarvic, path) + list(more), cwd=directory,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=RUN_SECONDS)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = None  # subprocess.run has killed it
    return status, time.perf_counter() - start


def read_error_log(directory):
    path = os.path.join(directory, "dbupdateerror.log")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        lines = f.read().decode("cp1250", errors="replace").split("\r\n")
    log = {"class": lines[0], "text": " / ".join(l for l in lines if l)}
    for line in lines:
        if line.startswith("Update number: "):
            log["update"] = int(line[len("Update number: "):])
        if line.startswith("SQL command: "):
            log["statement"] = line[len("SQL command: "):]
    return log


class State:
    """What a database holds, read in one isql-fb call."""

    def __init__(self, path):
        out = isql("set heading off;\n"
                   "select 'V|' || coalesce(dbversion, -1) from opt;\n"
                   "select 'R|' || n from run_log;\n"
                   "select 'D|' || n || '|' || count(*) || '|' ||\n"
                   "  sum(iif(s starting with 'x', 1, 0)) from data group by n;\n"
                   "select 'T|' || trim(rdb$relation_name) from rdb$relations\n"
                   "  where rdb$relation_name starting with 'T_';\n"
                   "select 'I|' || trim(rdb$index_name) from rdb$indices\n"
                   "  where rdb$index_name starting with 'T_';\n"
                   "select 'P|' || trim(rdb$procedure_name) from rdb$procedures\n"
                   "  where rdb$procedure_name starting with 'P_';\n"
                   "select 'M|' || n || '|' || mark from progress;\n"
                   "select 'K|' || trim(rdb$relation_name) || '|' || trim(rdb$constraint_type)\n"
                   "  from rdb$relation_constraints where rdb$relation_name starting with 'T_'\n"
                   "  and rdb$constraint_type in ('PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY');\n"
                   # first pages of a table number that RDB$RELATIONS does not hold, or twice
                   "select distinct 'U|' || p.rdb$relation_id from rdb$pages p\n"
                   "  where p.rdb$page_type in (4, 6) and (not exists (select 1 from\n"
                   "  rdb$relations r where r.rdb$relation_id = p.rdb$relation_id) or\n"
                   "  (select count(*) from rdb$pages d where d.rdb$relation_id =\n"
                   "  p.rdb$relation_id and d.rdb$page_type = p.rdb$page_type and\n"
                   "  d.rdb$page_sequence = p.rdb$page_sequence) > 1);\n"
                   "select 'G|' || rdb$page_number || '|' || rdb$relation_id || '|' ||\n"
                   "  rdb$page_type || '|' || rdb$page_sequence from rdb$pages;\n", path)
        self.versions, self.run_log, self.data = [], [], {}
        self.tables, self.indexes, self.procedures = set(), set(), set()
        self.starts, self.ends = set(), set()
        self.keys, self.unfinished, self.pages = [], [], []
        for raw in out.splitlines():
            line = raw.strip()
            if "|" not in line:
                continue
            kind, *fields = [f.strip() for f in line.split("|")]
            if kind == "V":
                self.versions.append(int(fields[0]))
            elif kind == "R":
                self.run_log.append(int(fields[0]))
            elif kind == "D":
                self.data[int(fields[0])] = (int(fields[1]), int(fields[2]))
            elif kind == "T":
                self.tables.add(fields[0])
            elif kind == "I":
                self.indexes.add(fields[0])
            elif kind == "P":
                self.procedures.add(fields[0])
            elif kind == "M":
                (self.starts if fields[1] == "S" else self.ends).add(int(fields[0]))
            elif kind == "K":
                self.keys.append(f"{fields[0]} {fields[1]}")
            elif kind == "U":
                self.unfinished.append(int(fields[0]))
            elif kind == "G":
                self.pages.append("|".join(fields))
        self.keys.sort()
        self.unfinished.sort()
        self.pages.sort()
        self.version = self.versions[0] if len(self.versions) == 1 else None

    def facts(self):
        """Everything read, for telling whether a run changed the database."""
        return (self.versions, sorted(self.run_log), self.data, self.tables, self.indexes,
                self.procedures, self.starts, self.ends, self.keys, self.unfinished, self.pages)


def applied_exactly(state, scripts, version):
    """The faults found when the database does not hold exactly the effects of the scripts up to
    and including `version`, each once, and nothing of the later ones."""
    faults = []
    if len(state.versions) != 1:
        faults.append(f"OPT holds {len(state.versions)} rows")
    elif state.version != version:
        faults.append(f"stored version {state.version}, expected {version}")
    done = [s for s in scripts if s.number <= version]
    counts = {}
    for n in state.run_log:
        counts[n] = counts.get(n, 0) + 1
    twice = sorted(n for n, c in counts.items() if c > 1)
    if twice:
        faults.append(f"applied more than once (RUN_LOG): {twice}")
    expected_log = {s.number for s in done}
    if set(counts) != expected_log:
        missing = sorted(expected_log - set(counts))
        extra = sorted(set(counts) - expected_log)
        faults.append(f"RUN_LOG missing {missing}, beyond the version {extra}")
    expected_data = {s.number: (s.lines + s.rows, s.rows) for s in done if s.lines + s.rows}
    if state.data != expected_data:
        wrong = sorted(n for n in set(state.data) | set(expected_data)
                       if state.data.get(n) != expected_data.get(n))
        faults.append("DATA rows (count, updated) differ for "
                      + ", ".join(f"{n}: {state.data.get(n)} not {expected_data.get(n)}"
                                  for n in wrong[:5]))
    for what, found, expected in (
            ("tables", state.tables, {f"T_{s.number}" for s in done}),
            ("indexes", state.indexes, {f"T_{s.number}_ID" for s in done if s.rows}),
            ("procedures", state.procedures, {f"P_{s.number}" for s in done if s.procedure})):
        if found != expected:
            faults.append(f"{what}: missing {sorted(expected - found)}, "
                          f"beyond the version {sorted(found - expected)}")
    expected_keys = sorted(f"T_{s.number} {kind}" for s in done for kind in s.key_kinds())
    if state.keys != expected_keys:
        faults.append(f"keys: {state.keys} where {expected_keys} were expected")
    return faults


def holds_socket(pid):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def classify(state, scripts, ended_before_kill, killed_running, socket_held):
    if ended_before_kill or not killed_running:
        return "too-late"
    v = state.version
    later = [s.number for s in scripts if s.number > v]
    if not later:
        return "after-last"
    n = later[0]
    if n in state.ends:
        return "commit"
    if n in state.starts:
        return "during"
    if v > 0:
        return "between"
    return "before-first" if socket_held else "before-connect"


# ---- a round

class ServerKiller:
    """Kills the server as a crash would, and counts who started it again and when it answered."""

    def __init__(self, args):
        self.args = args
        self.kills = {"server": 0, "zarvic": 0}
        self.restarts = {"guardian": 0, "script": 0}
        self.back_times = []

    def kill_server(self, path):
        """Kills the server as a crash would and waits until it answers again (with an attachment
        to the database at `path`). With the guardian running, only the server is killed and the
        guardian starts it again, as after a real crash; otherwise (or when the guardian fails
        to) the start script starts it."""
        mode = self.args.restart
        guardians = processes_running(GUARDIAN_PROGRAM)
        servers = processes_running(SERVER_PROGRAM)
        if mode == "script" or not guardians:
            kill_processes(guardians, GUARDIAN_PROGRAM)
        kill_processes(servers, SERVER_PROGRAM)
        killed = time.monotonic()
        if mode == "guardian" and guardians and wait_for_server(path, SERVER_BACK_SECONDS):
            self.restarts["guardian"] += 1
        else:
            kill_processes(processes_running(GUARDIAN_PROGRAM), GUARDIAN_PROGRAM)
            start_server()
            if not wait_for_server(path, SERVER_BACK_SECONDS):
                raise SystemExit("the server does not answer after scripts/start-firebird.sh")
            self.restarts["script"] += 1
        self.back_times.append(time.monotonic() - killed)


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
        print()
        print(CLASS_RULES)
        print()
        print(f"Machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}")
        print(f"Rounds: {rounds} (seed {self.args.seed}), elapsed {elapsed:.0f} s "
              f"({elapsed/max(rounds, 1):.1f} s per round)")
        back = (f", back after {min(self.back_times):.1f} to {max(self.back_times):.1f} s"
                if self.back_times else "")
        print(f"Kills: server {self.kills['server']} (restarted by the guardian "
              f"{self.restarts['guardian']}, by scripts/start-firebird.sh "
              f"{self.restarts['script']}{back}), zarvic {self.kills['zarvic']} "
              f"({self.sent} sent to a running process" + (
                  f"; its attachments gone after at most {max(self.stale_times)*1000:.0f} ms"
                  if self.stale_times else "") + ")")
        print("Kill moment:")
        for key, label in CLASSES:
            print(f"  {label:<38} {self.classes[key]}")
        named = ", ".join(f"{label} {count}" for label, count in self.log_named.items())
        print(f"Error logs of killed-server runs naming the {named}")
        print(f"Rounds whose kill left the first pages of an unfinished table: "
              f"{self.left_pages} (the next run refused the database unchanged in "
              f"{self.refused}; the run with -bkp -res then finished the update)")
        if self.disturbed:
            print(f"Rounds in which the server was restarted from outside: {self.disturbed}")
        print(f"Failures: {len(self.failures)}")
        for number, fault in self.failures:
            print(f"  round {number}: {fault}")


# ---- restore rounds

RESTORE_GROUP = "R"
OLD_ROWS = 120000          # about 50 MB of rows that do not compress
BACKUP_ROWS = 100000       # the other database, whose backup -res restores
OLD_VERSION, BACKUP_VERSION = 1, 5
QUIET_SECONDS = 60         # the server ends what a killed zarvic had asked of it
HARMLESS_SQL = "harmless.sql"
SIDE_INFIX = ".zarvic-restore-"
MARK_SUFFIX = ".zarvic-swap"

# The update scripts that -bkp -res -upd runs on the restored database: each leaves a trace in
# UPD_LOG and changes rows, so that every version has figures of its own.
RESTORE_UPDATES = {
    2: ["INSERT INTO UPD_LOG (N) VALUES (2)",
        "UPDATE ROWS_DATA SET S = UPPER(S) WHERE MOD(ID, 5) = 0"],
    3: ["INSERT INTO UPD_LOG (N) VALUES (3)",
        "INSERT INTO ROWS_DATA (ID, S)\n"
        "  SELECT ID + 1000000, REVERSE(S) FROM ROWS_DATA WHERE ID <= 20000",
        "DELETE FROM ROWS_DATA WHERE MOD(ID, 101) = 7"],
}
LAST_UPDATE = max(RESTORE_UPDATES)

RESTORE_CLASSES = [
    ("old", "old database kept, in service"),
    ("new", "new database in place"),
    ("mended", "swap stopped half-way, mended by the next run"),
    ("too-late", "after the run ended (kill too late)"),
]

RESTORE_MOMENTS = [
    ("before-swap", "before the swap mark was written"),
    ("swap", "swap mark standing, the old file in place"),
    ("exchanged", "swap mark standing, another file in place"),
    ("after-swap", "after the swap mark was removed"),
    ("too-late", "after the run ended"),
]

RESTORE_RULES = """\
Restore rounds: a database of about 50 MB is restored by `-res=FILE` (the backup of another
database) or by `-bkp=NAME -res -upd=R` (its own backup, then two update scripts), and the server
or zarvic is killed at a random moment (some aimed at the swap, found by its mark, or at the
moment another file stands at the path while the mark stands). Before any further run, the
file at the database's path must be the old database (same file, every row) or the new one
(another file: the backup's rows, or the old rows with the updates up to its stored version),
in service; or the old one in full shutdown with the swap mark and the side file that it names
beside it. Where a swap mark stands, the side file it names is the new database while the old
one is at the path, and the old file once the two names were exchanged. Then one more zarvic
run (-sql of a harmless statement, or the same restore) must leave the database in service and
complete, and no side file and no swap mark.
Outcome classes:
  old database kept        the same file as before the run, in service, no swap mark left
  new database in place    another file, in service, no swap mark left
  mended by the next run   a swap mark stood after the kill: the old database out of service (or
                           still in service, before its shutdown) with the side file; or the new
                           one in place, with the old file under the side file's name (the two
                           names were exchanged) or with the mark alone
  kill too late            the zarvic process had exited before the kill was sent (a server kill
                           is still sent: the new database must survive it)"""


def restore_zarvic_args(zarvic, path):
    return [zarvic, f"-node={HOST}", "-usr=SYSDBA", f"-pas={PASSWORD}", f"-dbf={path}"]


def create_rows_database(path, origin, version, rows):
    """A database whose rows can be counted and summed: ORIGIN names it, OPT holds its version,
    ROWS_DATA holds `rows` rows of 300 to 500 characters that the server cannot compress."""
    drop_database(path)
    isql(f"create database '{HOST}:{path}' default character set WIN1250;\n"
         "create table opt (dbversion integer);\n"
         "create table origin (name varchar(10) not null);\n"
         "create table upd_log (n integer not null);\n"
         "create table rows_data (id integer not null constraint pk_rows_data primary key,\n"
         "  s varchar(500));\n"
         f"commit;\ninsert into opt values ({version});\n"
         f"insert into origin values ('{origin}');\n"
         "set term ^;\n"
         "execute block as declare i integer = 1; begin\n"
         f"  while (i <= {rows}) do begin\n"
         "    insert into rows_data (id, s) values (:i, rpad(uuid_to_char(gen_uuid()),\n"
         "      300 + mod(:i * 7, 201), uuid_to_char(gen_uuid())));\n"
         "    i = i + 1;\n  end\nend^\n"
         "set term ;^\ncommit;\n")


def holding(path):
    """What a restore round's database holds, read in one isql-fb call: its origin, version and
    update log, the count, the sum of the ids and of the text lengths and a checksum of every
    row (read through the table and through its primary key index), and its indexes."""
    out = isql("set heading off;\n"
               "select 'O|' || name from origin;\n"
               "select 'V|' || coalesce(dbversion, -1) from opt;\n"
               "select 'L|' || n from upd_log;\n"
               "select 'F|' || count(*) || '|' || coalesce(sum(id), 0) || '|' ||\n"
               "  coalesce(sum(char_length(s)), 0) || '|' ||\n"
               "  coalesce(sum(mod(hash(id || ':' || s), 1000000007)), 0) from rows_data;\n"
               "select 'P|' || count(*) || '|' || coalesce(sum(id), 0) from rows_data\n"
               "  where id >= 0 plan (rows_data index (pk_rows_data));\n"
               "select 'X|' || trim(rdb$index_name) || '|' || coalesce(rdb$index_inactive, 0)\n"
               "  from rdb$indices where rdb$relation_name = 'ROWS_DATA';\n", path)
    found = {"O": [], "V": [], "L": [], "F": [], "P": [], "X": []}
    for raw in out.splitlines():
        line = raw.strip()
        if "|" in line and line[0] in found:
            kind, rest = line.split("|", 1)
            found[kind].append(rest)
    found["L"] = sorted(found["L"], key=int)
    found["X"].sort()
    return tuple((kind, tuple(values)) for kind, values in found.items())


def holding_text(facts):
    d = dict(facts)
    figures = d["F"][0].split("|") if d["F"] else ["?"]
    return (f"origin {','.join(d['O']) or '-'}, version {','.join(d['V']) or '-'}, "
            f"log {','.join(d['L']) or '-'}, {figures[0]} rows")


def fbsvcmgr(*args):
    r = subprocess.run(["fbsvcmgr", f"{HOST}:service_mgr", *args], env=ISQL_ENV,
                       capture_output=True, timeout=ISQL_SECONDS)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def read_header(path):
    """The attributes and the creation date on the database's header page, read by the server
    (which reads the header of a database in full shutdown too); None when it cannot."""
    status, out = fbsvcmgr("action_db_stats", "dbname", path, "sts_hdr_pages")
    if status != 0 or "Database header page information" not in out:
        return None
    header = {"attributes": "", "created": None}
    for raw in out.splitlines():
        line = raw.strip()
        if line.startswith("Attributes"):
            header["attributes"] = line[len("Attributes"):].strip()
        elif line.startswith("Creation date"):
            header["created"] = line[len("Creation date"):].strip()
    return header


def databases_in_use():
    """The database files the server has open (its own attachments and those of the services
    it runs), or None when it does not answer."""
    status, out = fbsvcmgr("info_svr_db_info")
    if status != 0:
        return None
    return [line.split(":", 1)[1].strip() for line in out.splitlines()
            if line.strip().startswith("Database in use:")]


def file_identity(info):
    return info.st_dev, info.st_ino


def hold_file(path):
    """Opens a file for as long as a round compares files by their inodes: the file system gives
    the inode of a removed file to a new one only once nothing holds it open. Returns the
    descriptor and the file's identity."""
    fd = os.open(path, os.O_RDONLY)
    return fd, file_identity(os.fstat(fd))


def is_file(path, identity):
    """Whether the file at `path` is the one with that identity."""
    try:
        return file_identity(os.stat(path)) == identity
    except FileNotFoundError:
        return False


def is_side_file(name, database_name):
    tag = name[len(database_name) + len(SIDE_INFIX):]
    return (name.startswith(database_name + SIDE_INFIX) and len(tag) == 16
            and all(c in "0123456789abcdef" for c in tag))


class Look:
    """The database's path and directory as a run left them: the file (its device and inode, and
    its header), what it holds when it is in service, the side files and the swap mark beside
    it."""

    def __init__(self, path, contents):
        directory, name = os.path.split(path)
        self.side = sorted(n for n in os.listdir(directory) if is_side_file(n, name))
        self.side_files = {}  # the identity of each side file
        for n in self.side:
            try:
                self.side_files[n] = file_identity(os.stat(os.path.join(directory, n)))
            except FileNotFoundError:
                pass
        self.mark = None
        try:
            with open(path + MARK_SUFFIX) as f:
                self.mark = f.read().splitlines()
        except FileNotFoundError:
            pass
        try:
            self.inode = file_identity(os.stat(path))
        except FileNotFoundError:
            self.inode = None
        self.header = read_header(path) if self.inode is not None else None
        self.facts, self.content, self.error = None, None, None
        if self.online():
            try:
                self.facts = holding(path)
                self.content = next((key for key, facts in contents.items()
                                     if facts == self.facts), None)
            except (FbError, subprocess.TimeoutExpired) as e:
                self.error = " / ".join(line for line in str(e).splitlines() if line.strip())

    def online(self):
        return self.header is not None and "shutdown" not in self.header["attributes"]

    def marked_side(self):
        """The side file that the swap mark names, when it stands."""
        if self.mark and self.mark[0] in self.side:
            return self.mark[0]
        return None

    def unmarked_sides(self):
        return [n for n in self.side if n != self.marked_side()]

    def describe(self, contents_text, inode):
        """What stands at the path, told against the file that stood there before the run."""
        which = "the same file" if self.inode == inode else "another file"
        if self.inode is None:
            what = "no file at the path"
        elif self.header is None:
            what = f"{which}, whose header the server cannot read"
        elif not self.online():
            what = f"{which}, attributes '{self.header['attributes']}'"
        elif self.error:
            what = f"{which}, which cannot be read ({self.error})"
        else:
            what = f"{which}, " + (contents_text.get(self.content) if self.content is not None
                                   else f"holding none of them ({holding_text(self.facts)})")
        beside = []
        if self.side:
            beside.append("side file(s) " + ", ".join(
                n + (" (the old file)" if self.side_files.get(n) == inode else "")
                for n in self.side))
        if self.mark is not None:
            beside.append(f"swap mark {self.mark}")
        return what + (", beside it " + " and ".join(beside) if beside else "")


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
        print()
        print(RESTORE_RULES)
        print()
        print(f"Machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}")
        print(f"Restore rounds: {rounds} (seed {self.args.seed}; {self.modes['res']} "
              f"-res=FILE, {self.modes['bkp']} -bkp -res -upd), elapsed {elapsed:.0f} s "
              f"({elapsed/max(rounds, 1):.1f} s per round)")
        back = (f", back after {min(self.back_times):.1f} to {max(self.back_times):.1f} s"
                if self.back_times else "")
        print(f"Kills: server {self.kills['server']} (restarted by the guardian "
              f"{self.restarts['guardian']}, by scripts/start-firebird.sh "
              f"{self.restarts['script']}{back}), zarvic {self.kills['zarvic']}")
        print(f"{'Kill moment':<48} server zarvic")
        for key, label in RESTORE_MOMENTS:
            counts = self.moments[key]
            print(f"  {label:<46} {counts['server']:>6} {counts['zarvic']:>6}")
        print(f"{'Outcome':<48} server zarvic")
        for key, label in RESTORE_CLASSES:
            counts = self.classes[key]
            print(f"  {label:<46} {counts['server']:>6} {counts['zarvic']:>6}")
        for state, count in sorted(self.states.items()):
            print(f"    of which {state}: {count}")
        print(f"Rounds whose kill left a side file for the next restore: {self.stale}")
        if self.quiet_times:
            print(f"The server had ended a killed run's work after at most "
                  f"{max(self.quiet_times):.1f} s")
        print(f"Killed-server -res runs that failed with the new database in place: "
              f"{self.failed_new}")
        print(f"Next runs: -sql {self.next_runs['sql']}, the same restore "
              f"{self.next_runs['restore']}")
        print(f"Failures: {len(self.failures)}")
        for number, fault in self.failures:
            print(f"  restore round {number}: {fault}")


def run_rounds(torture, prepare, first, count, finish=None):
    """Runs `prepare`, then the rounds `first` to `first + count - 1` of `torture` (a Torture or
    a RestoreTorture); whatever ends them, the server answers again and `finish` has run before
    the figures of the rounds done are printed. Returns whether any round failed."""
    begin = time.monotonic()
    done = 0
    try:
        prepare()
        for number in range(first, first + count):
            torture.round(number)
            done += 1
    finally:
        if not server_answers_port():
            start_server()
        if finish:
            finish()
    torture.report(time.monotonic() - begin, done)
    return bool(torture.failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--restore-rounds", type=int, default=0,
                        help="restore rounds, run after the update rounds (default 0)")
    parser.add_argument("--first-round", type=int, default=1,
                        help="number of the first round of each kind (a round's scripts and "
                             "kill follow from the seed and its number)")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--kill", choices=["both", "server", "zarvic"], default="both")
    parser.add_argument("--restart", choices=["guardian", "script"], default="guardian",
                        help="who starts a killed server: its guardian (a crash), or "
                             "scripts/start-firebird.sh after the guardian was killed too")
    parser.add_argument("--zarvic", default=os.path.join(ROOT, "build-bench", "zarvic"))
    args = parser.parse_args()
    if args.rounds < 0 or args.restore_rounds < 0:
        parser.error("a number of rounds cannot be negative")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1, 10**6)
    args.zarvic = os.path.abspath(args.zarvic)
    if not os.access(args.zarvic, os.X_OK):
        raise SystemExit(f"no zarvic at {args.zarvic} (bash bench/run.sh --torture builds one)")
    print(f"seed {args.seed}, {args.rounds} rounds, kills: {args.kill}"
          + (f", {args.restore_rounds} restore rounds" if args.restore_rounds else ""),
          flush=True)

    failed = False
    first = args.first_round
    try:
        if not server_answers_port():
            start_server()
        # Without restore rounds the update rounds run as ever, none at all included.
        if args.rounds or not args.restore_rounds:
            torture = Torture(args)
            failed |= run_rounds(torture, torture.calibrate, first, args.rounds)
        if args.restore_rounds:
            if args.rounds:
                print()
            restore = RestoreTorture(args)
            failed |= run_rounds(restore, restore.prepare, first, args.restore_rounds,
                                 restore.finish)
    finally:
        if not server_answers_port():
            start_server()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
