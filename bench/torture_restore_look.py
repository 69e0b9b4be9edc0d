"""What the restore rounds know and look at: their constants and classes, the rows of a database
(origin, version, figures), the server's header of a file, and what stands at and beside the
database's path after a kill."""

import os
import subprocess

from run import HOST
from torture_client import PASSWORD, FbError
from torture_server import ISQL_ENV, ISQL_SECONDS, drop_database, isql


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
