#!/usr/bin/python3
"""FTP server for the update tests.

Serves a folder to one account on 127.0.0.1 and a free port, which it prints
on the first line of its standard output. Options make it send data in small,
slowed pieces or report a wrong size for every file.
"""
import argparse
import logging

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--user", default="zolupdate")
    ap.add_argument("--password", default="zolupdate")
    ap.add_argument("--throttle", type=int, default=0, help="bytes per second sent, in 100-byte pieces")
    ap.add_argument("--size", type=int, default=None, help="size reported for every file")
    args = ap.parse_args()
    logging.basicConfig(level=logging.WARNING)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")

    class Handler(FTPHandler):
        def ftp_SIZE(self, path):
            if args.size is None:
                return super().ftp_SIZE(path)
            self.respond("213 %d" % args.size)
            return None

    Handler.authorizer = authorizer
    if args.throttle:
        class Throttled(ThrottledDTPHandler):
            ac_out_buffer_size = 100
            write_limit = args.throttle
        Handler.dtp_handler = Throttled

    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
