#!/usr/bin/env python3
"""A line that takes no bytes: a pseudo-terminal with its output suspended, as a hung adapter.

    python3 scripts/bench/stalledline.py LINK [BYTES]

Makes LINK a symbolic link to the side the console opens. The first BYTES bytes sent into the
line (none by default) go through and are dropped; then the line's output is suspended (tcflow
TCOOFF), so a write into it never completes, until the script is ended with SIGTERM or SIGINT.
Then it lets the line move again, prints how many bytes came out within 300 ms (a write that
timed out must not go out late: 0) and removes the link."""
import os
import pty
import select
import signal
import sys
import termios
import time


def main():
    link = sys.argv[1]
    let_through = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    ending = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, ending)  # taken by sigwait below, never lost
    master, slave = pty.openpty()
    if let_through == 0:
        termios.tcflow(slave, termios.TCOOFF)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    print(link, flush=True)
    try:
        through = 0
        while through < let_through:
            if signal.sigtimedwait(ending, 0) is not None:
                return
            readable, _, _ = select.select([master], [], [], 0.02)
            if readable:
                through += len(os.read(master, 1 << 16))
        if let_through > 0:
            termios.tcflow(slave, termios.TCOOFF)
            print("stopped after", through, "bytes", flush=True)
        signal.sigwait(ending)
    finally:
        os.unlink(link)
        termios.tcflow(slave, termios.TCOON)
        late = 0
        end = time.monotonic() + 0.3
        while (left := end - time.monotonic()) > 0:
            readable, _, _ = select.select([master], [], [], left)
            if not readable:
                break
            try:
                late += len(os.read(master, 1 << 16))
            except OSError:
                break
        print("late bytes", late, flush=True)


if __name__ == "__main__":
    main()
