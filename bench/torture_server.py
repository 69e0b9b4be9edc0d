"""The local server under the crash torture: its processes, its start, its answers, isql-fb,
fresh databases, and killing it as a crash would."""

import os
import signal
import subprocess
import time

from run import HOST, PORT, firebird_program
from torture_client import PASSWORD, FbError, try_connect


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_SCRIPT = os.path.join(ROOT, "scripts", "start-firebird.sh")
SERVER_PROGRAM = firebird_program("firebird")
GUARDIAN_PROGRAM = firebird_program("fbguard")
ISQL_ENV = dict(os.environ, ISC_USER="SYSDBA", ISC_PASSWORD=PASSWORD)

ISQL_SECONDS = 60          # any one isql-fb call
RUN_SECONDS = 120          # an update run that nobody kills
AFTER_KILL_SECONDS = 60    # a run ends by itself after the server under it was killed
SERVER_BACK_SECONDS = 30   # the guardian starts a killed server again
START_SCRIPT_SECONDS = 90  # scripts/start-firebird.sh
STALE_SECONDS = 30         # the server drops the attachment of a killed zarvic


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
