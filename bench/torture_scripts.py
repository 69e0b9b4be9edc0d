"""The update rounds' scripts and runs: the scripts a round generates, an update run to its end,
the error log it leaves, what the database holds after a kill, and how the moment of a kill is
classed."""

import os
import subprocess
import time

from run import HOST
from torture_client import PASSWORD
from torture_server import RUN_SECONDS, isql


GROUP = "T"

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


