"""The Firebird client library through ctypes, for the samples the crash torture takes at the
moment of a kill: a connection, one integer query at a time."""

import ctypes

from run import HOST, sysdba_password


PASSWORD = sysdba_password()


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
