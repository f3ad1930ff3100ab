#!/usr/bin/env python3
"""Runs the cloud test bed: moto's server application behind our WSGI layer, on loopback.

Prints exactly one line, KESTRO_TESTBED_URL=http://HOST:PORT, once it accepts connections, then serves
until SIGTERM or SIGINT, or until its standard input closes (so a test that dies never leaves it
running; --ignore-stdin turns that off for shells that start it in the background).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kestro_testbed import server  # noqa: E402  (needs the path above)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--ignore-stdin", action="store_true",
                        help="keep serving when standard input closes")
    parser.add_argument("--verbose", action="store_true", help="log every request to stderr")
    args = parser.parse_args()
    return server.run(args.host, args.port, watch_stdin=not args.ignore_stdin, verbose=args.verbose)


if __name__ == "__main__":
    sys.exit(main())
