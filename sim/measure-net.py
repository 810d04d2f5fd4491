#!/usr/bin/env python3
"""How long the simulator takes to answer a read on the pseudo-terminal, over --tcp and through
--mbtcp (unpaced, and paced at 9600 bit/s against the line's physical need), and how long a sweep
of unit ids 1-247 through the gateway takes with one unit present. Three runs, min/median/max.

    python3 sim/measure-net.py build/dev/sim/kqt5706-sim
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

SIM = sys.argv[1]
READ = bytes.fromhex("010300000018 45C0".replace(" ", ""))
def start(args):
    p = subprocess.Popen([SIM] + args + ["--quiet", "--ai", "4,20,12.5,0,0,0,0,0"], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    return p, line
def recvn(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c: break
        b += c
    return b
def stats(xs): return "min %.2f median %.2f max %.2f ms" % (min(xs)*1e3, statistics.median(xs)*1e3, max(xs)*1e3)
def tcp_rtt(extra, mb=False, n=200):
    p, line = start((["--mbtcp"] if mb else ["--tcp"]) + ["127.0.0.1:0"] + extra)
    port = int(line.rsplit(":", 1)[1])
    s = socket.create_connection(("127.0.0.1", port)); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    req = (bytes([0, 1, 0, 0, 0, 6]) + READ[:-2]) if mb else READ
    size = 57 if mb else 53
    xs = []
    for i in range(n):
        t = time.perf_counter(); s.sendall(req); a = recvn(s, size); xs.append(time.perf_counter() - t)
        assert len(a) == size
    p.terminate(); p.wait(); return xs
def pty_rtt(n=200):
    link = os.path.join(tempfile.mkdtemp(), "tty")
    p, line = start(["--link", link])
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY); tty.setraw(fd)
    xs = []
    for i in range(n):
        t = time.perf_counter(); os.write(fd, READ); b = b""
        while len(b) < 53: b += os.read(fd, 53 - len(b))
        xs.append(time.perf_counter() - t)
    os.close(fd); p.terminate(); p.wait(); os.rmdir(os.path.dirname(link)); return xs
def scan(wait, extra=(), n=247):
    p, line = start(["--mbtcp", "127.0.0.1:0", "--gateway-wait", str(wait)] + list(extra))
    port = int(line.rsplit(":", 1)[1])
    s = socket.create_connection(("127.0.0.1", port)); s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    t = time.perf_counter(); found = []
    for u in range(1, n + 1):
        s.sendall(bytes([0, u, 0, 0, 0, 6, u, 3, 0, 0, 0, 1])); a = recvn(s, 9 if u != 1 else 11)
        if a[7] == 3: found.append(u)
    el = time.perf_counter() - t; p.terminate(); p.wait(); return el, found
for run in range(3):
    print("run", run + 1)
    print("  pty unpaced read      ", stats(pty_rtt()))
    print("  tcp unpaced read      ", stats(tcp_rtt([])))
    print("  mbtcp unpaced read    ", stats(tcp_rtt([], True)))
    need = (8 + 53 + 3.5) * 10 / 9600 + 0.005
    xs = tcp_rtt(["--pace", "--baud", "9600"], True, 40)
    print("  mbtcp paced 9600 read ", stats(xs), " physical need %.2f ms (8+53 chars, 3.5 turnaround, 5 ms gap)" % (need * 1e3))
    for w in (100, 5):
        el, found = scan(w)
        print("  mbtcp scan 1-247 unpaced, --gateway-wait %d: %.2f s, found %s" % (w, el, found))
    el, found = scan(5, ["--pace", "--baud", "9600"])
    print("  mbtcp scan 1-247 paced 9600, --gateway-wait 5: %.2f s, found %s" % (el, found))
