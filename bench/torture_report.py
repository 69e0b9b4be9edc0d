"""The figures the crash torture prints at the end of its update and restore rounds."""

import os
import platform

from torture_scripts import CLASSES, CLASS_RULES
from torture_restore_look import RESTORE_CLASSES, RESTORE_MOMENTS, RESTORE_RULES


def report_update_rounds(self, elapsed, rounds):
    """The figures of the update rounds done (`self`: a Torture)."""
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


def report_restore_rounds(self, elapsed, rounds):
    """The figures of the restore rounds done (`self`: a RestoreTorture)."""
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
