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
import os
import random
import sys
import time

sys.dont_write_bytecode = True  # no cache files beside the sources

from torture_server import ROOT, server_answers_port, start_server
from torture_update import Torture
from torture_restore import RestoreTorture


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
