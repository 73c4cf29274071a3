#!/usr/bin/python3
"""A loopback FTP server for tests and benchmarks (pyftpdlib).

Usage: ftp_server.py ROOT USER PASSWORD

Serves ROOT read-only to one user on 127.0.0.1 and a free port, which it
prints as "PORT <n>" once it listens. Files named "hold-*" stop after
SPECIAL_OFFSET bytes, print "HELD <name>" and go on after the line "open"
arrives on standard input; files named "cut-*" end after SPECIAL_OFFSET
bytes although their size says more. The server exits when standard input
closes.
"""

import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

SPECIAL_OFFSET = 256 * 1024

released = threading.Event()


class SpecialFile:
    """A file whose reads stop at SPECIAL_OFFSET: for a while, or for good."""

    def __init__(self, path, hold):
        self._file = open(path, "rb")
        self._hold = hold
        self._held = False
        self.name = path
        self.closed = False

    def read(self, size=-1):
        position = self._file.tell()
        if position >= SPECIAL_OFFSET:
            if not self._hold:
                return b""
            if not self._held:
                self._held = True
                print("HELD", os.path.basename(self.name), flush=True)
                released.wait()
            return self._file.read(size)
        if size < 0 or position + size > SPECIAL_OFFSET:
            size = SPECIAL_OFFSET - position
        return self._file.read(size)

    def seek(self, *args):
        return self._file.seek(*args)

    def tell(self):
        return self._file.tell()

    def close(self):
        self.closed = True
        self._file.close()


class SpecialFS(AbstractedFS):
    def open(self, filename, mode):
        name = os.path.basename(filename)
        if "r" in mode and name.startswith(("hold-", "cut-")):
            return SpecialFile(filename, name.startswith("hold-"))
        return super().open(filename, mode)


def watch_input():
    for line in sys.stdin:
        if line.strip() == "open":
            released.set()
    os._exit(0)


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = SpecialFS
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=watch_input, daemon=True).start()
    print("PORT", server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
