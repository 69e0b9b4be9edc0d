#!/usr/bin/env python3
"""Zarvic against the tools an installer would otherwise use, on the local Firebird server.

Every row is a ratio of medians over alternating runs of Zarvic and its peer, measured in the
same run on the same kind of fresh database; Zarvic's own figures are printed for context.
Prints figures only: nothing here passes or fails."""

import argparse
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZARVIC = os.path.join(ROOT, "build-bench", "zarvic")


def server_setting(name):
    """A value that scripts/firebird-env.sh exports (bench/run.sh sources it)."""
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"{name} is not set: run the bench through bash bench/run.sh, which "
                         "takes the local server's settings from scripts/firebird-env.sh")
    return value


# The local server that scripts/firebird-env.sh chose: its version, its directories, its password
# file, the host name it answers on and its port.
FIREBIRD = server_setting("ZARVIC_FIREBIRD")
DATA = server_setting("ZARVIC_TEST_DATA_DIR")
BACKUP = server_setting("ZARVIC_TEST_BACKUP_DIR")
HOST = server_setting("ZARVIC_TEST_HOST")
PORT = server_setting("ZARVIC_TEST_PORT")
PASSWORD_FILE = server_setting("ZARVIC_TEST_PASSWORD_FILE")


def firebird_program(name):
    """A server program's path as its running process shows it: Debian 13 keeps each version's
    programs in /usr/lib/firebird/VERSION/bin behind wrappers in /usr/sbin."""
    versioned = f"/usr/lib/firebird/{FIREBIRD}/bin/{name}"
    return versioned if os.path.exists(versioned) else f"/usr/sbin/{name}"


def sysdba_password():
    with open(PASSWORD_FILE) as f:
        for line in f:
            if line.startswith("ISC_PASSWORD="):
                return line.split("=", 1)[1].strip().strip('"')
    raise SystemExit("no SYSDBA password")


PASSWORD = sysdba_password()
ISQL_ENV = dict(os.environ, ISC_USER="SYSDBA", ISC_PASSWORD=PASSWORD)


def isql(sql, database=None, check=True):
    args = ["isql-fb", "-q"]
    if database:
        args.append(f"{HOST}:{database}")
    r = subprocess.run(args, input=sql.encode(), env=ISQL_ENV, capture_output=True)
    if check and (r.returncode != 0 or b"Statement failed" in r.stderr):
        raise SystemExit(f"isql-fb failed: {r.stderr.decode(errors='replace')}")
    return r.stdout.decode(errors="replace")


def drop(path):
    if os.path.exists(path):
        isql(f"connect '{HOST}:{path}'; drop database;", check=False)
    if os.path.exists(path):
        os.remove(path)


def create_db(name, setup_sql=""):
    path = os.path.join(DATA, name)
    drop(path)
    isql(f"create database '{HOST}:{path}' default character set WIN1250;\n"
         "create table opt (dbversion integer);\ncommit;\n"
         "insert into opt values (0);\ncommit;\n" + setup_sql)
    return path


def timed(args, cwd=None, env=None, stdin=None):
    """Wall seconds, child CPU seconds, and the exit status of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    r = subprocess.run(args, cwd=cwd, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, r.returncode


def zarvic_args(database, *options):
    return [ZARVIC, f"-node={HOST}", "-usr=SYSDBA", f"-pas={PASSWORD}", f"-dbf={database}",
            *options]


def alternate(runs, prepare, run_zarvic, run_peer):
    """Alternating runs; returns the Zarvic and peer samples of (wall, cpu)."""
    z, p = [], []
    for _ in range(runs):
        prepare()
        z.append(run_zarvic())
        prepare()
        p.append(run_peer())
    return z, p


def median(samples, index=0):
    return statistics.median(s[index] for s in samples)


ROWS = []


def report(number, work, peer, z, p, target, extra=""):
    zw, pw = median(z), median(p)
    ROWS.append((number, work, peer, zw, pw, zw / pw if pw else float("inf"), target, extra))
    print(f"  row {number}: zarvic {zw*1000:.1f} ms, peer {pw*1000:.1f} ms, ratio {zw/pw:.3f}",
          flush=True)


def check(status, expected, what):
    if status != expected:
        raise SystemExit(f"{what}: exit status {status}, expected {expected}")


def single_line_script(count, table="T"):
    return "/*!S\r\n" + "".join(
        f"INSERT INTO {table} (ID, S) VALUES ({i}, 'row {i}')\r\n" for i in range(count))


def row_single_line_inserts(work, runs):
    count = 5000
    with open(os.path.join(work, "ins.sql"), "w", newline="") as f:
        f.write(single_line_script(count))
    with open(os.path.join(work, "ins_isql.sql"), "w") as f:
        f.write("".join(f"INSERT INTO T (ID, S) VALUES ({i}, 'row {i}');\n" for i in range(count)))
        f.write("COMMIT;\n")
    db = {}

    def prepare():
        db["path"] = create_db("bench_row1.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")

    def z():
        w, c, s = timed(zarvic_args(db["path"], "-sql=ins.sql"), cwd=work)
        check(s, 1, "row 1 zarvic")
        return w, c

    def p():
        w, c, s = timed(["isql-fb", "-q", "-i", "ins_isql.sql", f"{HOST}:{db['path']}"], cwd=work,
                        env=ISQL_ENV)
        check(s, 0, "row 1 isql-fb")
        return w, c

    z_, p_ = alternate(runs, prepare, z, p)
    drop(db["path"])
    report(1, "5,000 single-line inserts, -sql", "isql-fb -i", z_, p_, 0.25,
           f"{median(z_)/count*1e6:.0f} us/statement")


def row_block_statements(work, runs):
    count = 1000
    zs, ps = [], []
    for i in range(count):
        if i % 3 == 0:
            stmt = f"CREATE TABLE B{i} (\n  ID INTEGER NOT NULL,\n  NAME VARCHAR(40)\n)"
        elif i % 3 == 1:
            stmt = f"INSERT INTO T (ID, S)\n  VALUES ({i}, 'row {i}')"
        else:
            stmt = f"UPDATE T\n  SET S = 'changed {i}'\n  WHERE ID = {i - 1}"
        zs.append(stmt + "\n/*!\n")
        ps.append(stmt + ";\n")
    with open(os.path.join(work, "block.sql"), "w") as f:
        f.write("".join(zs))
    with open(os.path.join(work, "block_isql.sql"), "w") as f:
        f.write("SET AUTODDL OFF;\n" + "".join(ps) + "COMMIT;\n")
    db = {}

    def prepare():
        db["path"] = create_db("bench_row2.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")

    def z():
        w, c, s = timed(zarvic_args(db["path"], "-sql=block.sql"), cwd=work)
        check(s, 1, "row 2 zarvic")
        return w, c

    def p():
        w, c, s = timed(["isql-fb", "-q", "-i", "block_isql.sql", f"{HOST}:{db['path']}"],
                        cwd=work, env=ISQL_ENV)
        check(s, 0, "row 2 isql-fb")
        return w, c

    z_, p_ = alternate(runs, prepare, z, p)
    drop(db["path"])
    report(2, "1,000 block statements, a third DDL", "isql-fb -i", z_, p_, 0.8)


def row_mixed_failing(work, runs):
    # 40 groups of a CREATE TABLE and 99 inserts, then an insert whose value is too long: both
    # tools run everything in one transaction, stop at the failing statement and roll back.
    zs, ps = ["/*!S\r\n"], ["SET AUTODDL OFF;\n"]
    for group in range(40):
        zs.append(f"CREATE TABLE M{group} (A INTEGER)\r\n")
        ps.append(f"CREATE TABLE M{group} (A INTEGER);\n")
        for i in range(99):
            n = group * 100 + i
            zs.append(f"INSERT INTO T (ID, S) VALUES ({n}, 'row {n}')\r\n")
            ps.append(f"INSERT INTO T (ID, S) VALUES ({n}, 'row {n}');\n")
    failing = "INSERT INTO T (ID, S) VALUES (-1, '" + "x" * 50 + "')"
    zs.append(failing + "\r\n")
    ps.append(failing + ";\nCOMMIT;\n")
    with open(os.path.join(work, "mixed.sql"), "w", newline="") as f:
        f.write("".join(zs))
    with open(os.path.join(work, "mixed_isql.sql"), "w") as f:
        f.write("".join(ps))
    db = {}

    def prepare():
        db["path"] = create_db("bench_row7.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")

    def z():
        w, c, s = timed(zarvic_args(db["path"], "-sql=mixed.sql"), cwd=work)
        check(s, 255, "row 7 zarvic")
        return w, c

    def p():
        w, c, s = timed(["isql-fb", "-q", "-b", "-i", "mixed_isql.sql", f"{HOST}:{db['path']}"],
                        cwd=work, env=ISQL_ENV)
        check(s, 1, "row 7 isql-fb")
        return w, c

    z_, p_ = alternate(runs, prepare, z, p)
    drop(db["path"])
    report(7, "3,960 inserts among 40 CREATE TABLEs, the last statement fails, -sql",
           "isql-fb -b -i", z_, p_, 0.75)


def row_update_files(work, runs):
    count = 200
    upd = os.path.join(work, "upd")
    peer = os.path.join(work, "peer")
    os.makedirs(upd)
    os.makedirs(peer)
    for n in range(1, count + 1):
        with open(os.path.join(upd, f"updatedb_B{n}.sql"), "w") as f:
            f.write(f"INSERT INTO T (ID, S) VALUES ({n}, 'file {n}')\n")
        with open(os.path.join(peer, f"{n:04d}.sql"), "w") as f:
            f.write(f"INSERT INTO T (ID, S) VALUES ({n}, 'file {n}');\n"
                    f"UPDATE OPT SET DBVERSION = {n};\nCOMMIT;\n")
    loop = os.path.join(work, "peer.sh")
    with open(loop, "w") as f:
        f.write('#!/bin/sh\nset -e\nfor f in "$2"/*.sql; do isql-fb -q -i "$f" "$1"; done\n')
    db = {}

    def prepare():
        db["path"] = create_db("bench_row3.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")

    def z():
        w, c, s = timed(zarvic_args(db["path"], "-upd=B"), cwd=upd)
        check(s, 200, "row 3 zarvic")
        return w, c

    def p():
        w, c, s = timed(["sh", loop, f"{HOST}:{db['path']}", peer], env=ISQL_ENV)
        check(s, 0, "row 3 peer loop")
        return w, c

    z_, p_ = alternate(runs, prepare, z, p)
    drop(db["path"])
    report(3, "200 update files of one insert, -upd", "isql-fb per file + version + commit",
           z_, p_, 0.25, f"{median(z_)/count*1000:.1f} ms/file")


def big_database(megabytes):
    path = create_db("bench_big.fdb", "create table big (id integer, s varchar(200));\ncommit;\n")
    # The server compresses runs of equal bytes, so each row holds text without such runs (the
    # characters of random identifiers): about 4,000 rows fill a megabyte of pages.
    rows = megabytes * 4000
    isql("set term ^;\nexecute block as declare i integer = 0; begin\n"
         f"while (i < {rows}) do begin\n"
         "insert into big values (:i, rpad(uuid_to_char(gen_uuid()), 180, "
         "uuid_to_char(gen_uuid()))); i = i + 1; end end^\n"
         "set term ;^\ncommit;\n", path)
    return path


def rows_backup_restore(runs, megabytes):
    path = big_database(megabytes)
    size = os.path.getsize(path) / 1e6
    zfile = os.path.join(BACKUP, "bench_zarvic.fbk")
    pfile = os.path.join(BACKUP, "bench_gbak.fbk")

    def nothing():
        pass

    def zb():
        w, c, s = timed(zarvic_args(path, f"-bkp={zfile}"))
        check(s, 0, "row 4 zarvic")
        return w, c

    def pb():
        w, c, s = timed(["gbak", "-b", "-se", f"{HOST}:service_mgr", path, pfile], env=ISQL_ENV)
        check(s, 0, "row 4 gbak")
        return w, c

    z_, p_ = alternate(runs, nothing, zb, pb)
    cpu_share = median(z_, 1) / median(z_)
    report(4, f"backup of a {size:.0f} MB database, -bkp", "gbak -b -se", z_, p_, 1.05,
           f"zarvic CPU {cpu_share*100:.2f}% of wall (target 2%)")

    # The check alone: Zarvic reads the backup through (-chk) against reading every byte of the
    # same file (cat to /dev/null); both from the page cache after the backups above.
    backup_mb = os.path.getsize(zfile) / 1e6

    def zc():
        w, c, s = timed([ZARVIC, f"-chk={zfile}"])
        check(s, 0, "row 10 zarvic")
        return w, c

    def pc():
        w, c, s = timed(["sh", "-c", 'cat "$0" > /dev/null', zfile])
        check(s, 0, "row 10 cat")
        return w, c

    z_, p_ = alternate(runs, nothing, zc, pc)
    report(10, f"check of that {backup_mb:.0f} MB backup, -chk", "cat FILE > /dev/null", z_, p_,
           "figures", f"zarvic {backup_mb/median(z_):.0f} MB/s, cat {backup_mb/median(p_):.0f} MB/s")

    # Zarvic restores at the replaced database's own page size when it is above 4096 (the
    # default 8192 here); the peer is asked for the same.
    page_size = isql("set list on; select mon$page_size from mon$database;", path).split()[-1]

    def zr():
        w, c, s = timed(zarvic_args(path, f"-res={zfile}"))
        check(s, 0, "row 5 zarvic")
        return w, c

    def pr():
        w, c, s = timed(["gbak", "-c", "-rep", "-se", f"{HOST}:service_mgr", "-page_size",
                         page_size, pfile, path], env=ISQL_ENV)
        check(s, 0, "row 5 gbak")
        return w, c

    z_, p_ = alternate(runs, nothing, zr, pr)
    report(5, "restore of that backup, -res", f"gbak -c -rep -se, page size {page_size}", z_, p_,
           1.05)
    drop(path)
    for f in (zfile, pfile):
        if os.path.exists(f):
            os.remove(f)


def row_restore_through_input(runs, megabytes):
    """A backup Zarvic cannot read through (its format number set to 9, as a backup brought from
    an older server has) is sent to the server as the restore's input; the peer is the server
    opening the same file itself."""
    path = os.path.join(DATA, "bench_input.fdb")
    drop(path)
    # Columns of the server's own domains: a format 9 backup holds no domain of its own the way
    # later formats write them.
    rows = megabytes * 4000
    isql(f"create database '{HOST}:{path}';\n"
         "create table big (id RDB$PAGE_NUMBER, s RDB$MESSAGE);\ncommit;\n"
         "set term ^;\nexecute block as declare i integer = 0; begin\n"
         f"while (i < {rows}) do begin\n"
         "insert into big values (:i, rpad(uuid_to_char(gen_uuid()), 180, "
         "uuid_to_char(gen_uuid()))); i = i + 1; end end^\n"
         "set term ;^\ncommit;\n")
    made = os.path.join(BACKUP, "bench_input_made.fbk")
    labelled = os.path.join(BACKUP, "bench_input.fbk")
    w, c, s = timed(["gbak", "-b", "-se", f"{HOST}:service_mgr", path, made], env=ISQL_ENV)
    check(s, 0, "row 11 backup")
    with open(made, "rb") as f:
        data = bytearray(f.read())
    data[3] = 9
    with open(labelled, "wb") as f:
        f.write(data)
    os.chmod(labelled, 0o644)
    size = len(data) / 1e6

    def nothing():
        pass

    def zr():
        w, c, s = timed(zarvic_args(path, f"-res={labelled}"))
        check(s, 0, "row 11 zarvic")
        return w, c

    def pr():
        w, c, s = timed(["gbak", "-c", "-rep", "-se", f"{HOST}:service_mgr", labelled, path],
                        env=ISQL_ENV)
        check(s, 0, "row 11 gbak")
        return w, c

    z_, p_ = alternate(runs, nothing, zr, pr)
    report(11, f"restore of a {size:.0f} MB backup not read through, -res (sent as the server's "
           "input)", "gbak -c -rep -se (the server opens the file)", z_, p_, "figures",
           "the price of an early end being the server's error")
    drop(path)
    for f in (made, labelled):
        if os.path.exists(f):
            os.remove(f)


def row_no_phase(work, runs):
    with open(os.path.join(work, "conn.ini"), "w") as f:
        f.write("Server=127.0.0.1\r\nFileName=/x.fdb\r\nUserName=SYSDBA\r\nPasswd=abcQUJD\r\n")
    n = max(runs, 50)

    def nothing():
        pass

    def z():
        w, c, s = timed([ZARVIC, "-ini=conn.ini"], cwd=work)
        check(s, 0, "row 6 zarvic")
        return w, c

    def p():
        w, c, _ = timed(["/bin/true"], cwd=work)
        return w, c

    z_, p_ = alternate(n, nothing, z, p)
    # Whether the client library was loaded: the run's memory map, seen through ltrace-free
    # means: LD_DEBUG lists every object the loader opens.
    r = subprocess.run([ZARVIC, "-ini=conn.ini"], cwd=work, env=dict(os.environ, LD_DEBUG="files"),
                       capture_output=True)
    loaded = b"libfbclient" in r.stderr
    report(6, "valid settings, no phase", "/bin/true", z_, p_, None,
           f"median {median(z_)*1000:.2f} ms (target 3 ms); client library loaded: "
           f"{'yes' if loaded else 'no'}")


def growth(work, runs):
    print("growth:", flush=True)
    results = []
    for count in (1000, 10000, 100000):
        name = f"grow{count}.sql"
        with open(os.path.join(work, name), "w", newline="") as f:
            f.write(single_line_script(count))
        samples = []
        for _ in range(max(3, runs // 2)):
            db = create_db("bench_grow.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")
            w, c, s = timed(zarvic_args(db, f"-sql={name}"), cwd=work)
            check(s, 1, f"growth {count}")
            samples.append((w, c))
        per = median(samples) / count
        results.append((count, per))
        print(f"  {count} statements: {per*1e6:.1f} us/statement", flush=True)
    drop(os.path.join(DATA, "bench_grow.fdb"))

    # A 100 MB script: one long block statement would be refused by the server, so the file is
    # a comment-heavy script whose statements are few: the memory is the reader's own.
    big = os.path.join(work, "big.sql")
    line = "/* " + "x" * 93 + " */\r\n"
    with open(big, "w", newline="") as f:
        f.write("/*!S\r\n")
        for i in range(100 * 1024 * 1024 // len(line)):
            f.write(line)
        f.write("INSERT INTO T (ID, S) VALUES (1, 'end')\r\n")
    size = os.path.getsize(big)
    db = create_db("bench_mem.fdb", "create table t (id integer, s varchar(40));\ncommit;\n")
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + zarvic_args(db, "-sql=big.sql"), cwd=work,
                       capture_output=True)
    peak_kb = int(r.stderr.decode().strip().splitlines()[-1])
    drop(db)
    return results, size, peak_kb, r.returncode


WIDE_STRING = 900


def write_wide_scripts(work, megabytes):
    """A -sql script of single-line inserts of rows with a 900-character string, about
    `megabytes` MiB, and the same inserts for isql-fb (each ended by ";", a COMMIT at the end).
    Returns both names and the number of inserts."""
    zname, pname = f"wide{megabytes}.sql", f"wide{megabytes}_isql.sql"
    target = megabytes * 2**20
    count = 0
    with open(os.path.join(work, zname), "w", newline="") as z, \
            open(os.path.join(work, pname), "w", newline="") as p:
        z.write("/*!S\r\n")
        written = 6
        while written < target:
            lines = []
            for _ in range(1000):
                text = f"{count:09d}" + "x" * (WIDE_STRING - 9)
                lines.append(f"INSERT INTO W (ID, S) VALUES ({count}, '{text}')")
                count += 1
            chunk = "\r\n".join(lines) + "\r\n"
            z.write(chunk)
            p.write(";\n".join(lines) + ";\n")
            written += len(chunk)
        p.write("COMMIT;\n")
    return zname, pname, count


def wide_db():
    return create_db("bench_wide.fdb", "create table w (id integer, s varchar(1000));\ncommit;\n")


def peak_run(args, cwd, env=None):
    """Wall seconds, peak resident KiB and exit status of one run under /usr/bin/time."""
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + args, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    return wall, int(r.stderr.decode().strip().splitlines()[-1]), r.returncode


MEMORY = []


def row_memory(work, sizes):
    """Row 8: the peak resident size of a -sql run of wide-row inserts, beside isql-fb's."""
    for megabytes in sizes:
        zname, pname, count = write_wide_scripts(work, megabytes)
        db = wide_db()
        zw, zkb, zs = peak_run(zarvic_args(db, f"-sql={zname}"), work)
        check(zs, 1, f"row 8 zarvic {megabytes} MiB")
        db = wide_db()
        pw, pkb, ps = peak_run(["isql-fb", "-q", "-i", pname, f"{HOST}:{db}"], work, ISQL_ENV)
        check(ps, 0, f"row 8 isql-fb {megabytes} MiB")
        drop(db)
        size = os.path.getsize(os.path.join(work, zname))
        for name in (zname, pname):
            os.remove(os.path.join(work, name))
        MEMORY.append((megabytes, size, count, zkb, pkb, zw, pw))
        print(f"  row 8: {size/2**20:.0f} MiB, {count} inserts: zarvic {zkb/1024:.1f} MiB "
              f"in {zw:.1f} s, isql-fb {pkb/1024:.1f} MiB in {pw:.1f} s", flush=True)


def row_wide_inserts(work, runs, megabytes):
    """Row 9: wide-row inserts against isql-fb -i."""
    zname, pname, count = write_wide_scripts(work, megabytes)
    db = {}

    def prepare():
        db["path"] = wide_db()

    def z():
        w, c, s = timed(zarvic_args(db["path"], f"-sql={zname}"), cwd=work)
        check(s, 1, "row 9 zarvic")
        return w, c

    def p():
        w, c, s = timed(["isql-fb", "-q", "-i", pname, f"{HOST}:{db['path']}"], cwd=work,
                        env=ISQL_ENV)
        check(s, 0, "row 9 isql-fb")
        return w, c

    z_, p_ = alternate(runs, prepare, z, p)
    drop(db["path"])
    for name in (zname, pname):
        os.remove(os.path.join(work, name))
    report(9, f"{megabytes} MiB of wide-row single-line inserts ({count:,}, "
           f"{WIDE_STRING} characters each), -sql", "isql-fb -i", z_, p_, 0.2,
           f"{median(z_)/count*1e6:.0f} us/statement")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=220, help="size of the backup database")
    parser.add_argument("--rows", default="1,2,3,4,6,7,growth")
    parser.add_argument("--memory-sizes", default="50,200",
                        help="script sizes in MiB of row 8 (e.g. 50,200,1000)")
    parser.add_argument("--wide-megabytes", type=int, default=200, help="script size of row 9")
    parser.add_argument("--wide-runs", type=int, default=3, help="alternating runs of row 9")
    args = parser.parse_args()
    wanted = args.rows.split(",")
    work = tempfile.mkdtemp(prefix="zarvic-bench-")
    try:
        if "1" in wanted:
            row_single_line_inserts(work, args.runs)
        if "2" in wanted:
            row_block_statements(work, args.runs)
        if "3" in wanted:
            row_update_files(work, args.runs)
        if "4" in wanted:
            rows_backup_restore(args.runs, args.megabytes)
        if "6" in wanted:
            row_no_phase(work, args.runs)
        if "11" in wanted:
            row_restore_through_input(args.runs, args.megabytes)
        if "7" in wanted:
            row_mixed_failing(work, args.runs)
        if "8" in wanted:
            row_memory(work, [int(m) for m in args.memory_sizes.split(",")])
        if "9" in wanted:
            row_wide_inserts(work, args.wide_runs, args.wide_megabytes)
        grow = growth(work, args.runs) if "growth" in wanted else None
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"Machine: {platform.node()}, {os.cpu_count()} cores, {platform.platform()}")
    print(f"Runs: {args.runs} alternating (row 6: at least 50); ratios are Zarvic / peer medians")
    print()
    print("| # | Work | Peer | Zarvic (median) | Peer (median) | Ratio | Target | Notes |")
    print("|---|---|---|---|---|---|---|---|")
    for number, work_, peer, zw, pw, ratio, target, extra in ROWS:
        t = target if isinstance(target, str) else f"<= {target}" if target else "3 ms"
        print(f"| {number} | {work_} | {peer} | {zw*1000:.1f} ms | {pw*1000:.1f} ms | "
              f"{ratio:.3f} | {t} | {extra} |")
    if MEMORY:
        print()
        print("Row 8: peak resident size of a -sql run of wide-row single-line inserts "
              "(target: zarvic <= 32 MiB at every size, and within 4 MiB of the smallest)")
        print()
        print("| Script | Inserts | Zarvic peak | isql-fb peak | Zarvic time | isql-fb time |")
        print("|---|---|---|---|---|---|")
        for megabytes, size, count, zkb, pkb, zw, pw in MEMORY:
            print(f"| {size/2**20:.0f} MiB | {count:,} | {zkb/1024:.1f} MiB | {pkb/1024:.1f} MiB | "
                  f"{zw:.1f} s | {pw:.1f} s |")
        spread = (max(m[3] for m in MEMORY) - min(m[3] for m in MEMORY)) / 1024
        print(f"\nZarvic's peak spread over the sizes: {spread:.1f} MiB")
    if grow:
        results, size, peak_kb, status = grow
        base = results[0][1]
        print()
        print("| Statements | Time per statement | vs 1,000 (target <= 1.2) |")
        print("|---|---|---|")
        for count, per in results:
            print(f"| {count:,} | {per*1e6:.1f} us | {per/base:.2f} |")
        print()
        print(f"100 MB script ({size/2**20:.0f} MiB): peak resident {peak_kb/1024:.1f} MiB, "
              f"limit 32 MiB (the script is read in pieces); exit status {status}")


if __name__ == "__main__":
    main()
