#!/usr/bin/env python3
"""A unit that babbles: random bytes into a pseudo-terminal as fast as it takes them.

    python3 scripts/bench/babbler.py LINK SECONDS

Makes LINK a symbolic link to the side the console opens, writes for SECONDS, reads and drops
whatever the console sends (so that its writes never wait), then removes the link and prints how
many bytes went out."""
import os
import pty
import select
import sys
import time


def main():
    link, seconds = sys.argv[1], float(sys.argv[2])
    master, slave = pty.openpty()
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    print(link, flush=True)
    os.set_blocking(master, False)
    noise = os.urandom(1 << 20)
    sent = 0
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            readable, writable, _ = select.select([master], [master], [], 0.1)
            if readable:
                try:
                    os.read(master, 1 << 16)
                except OSError:
                    pass
            if writable:
                offset = sent % len(noise)
                try:
                    sent += os.write(master, noise[offset:offset + (1 << 16)])
                except (BlockingIOError, OSError):
                    pass
    finally:
        os.unlink(link)
    print("sent", sent, "bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
