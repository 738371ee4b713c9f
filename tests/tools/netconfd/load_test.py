#!/usr/bin/python3
"""ocni-netconfd under load, on a server of its own: while many sessions sit idle, silent connections are
open, 300 connections send their SSH banner a byte a second, clients never read their replies, clients end
their input after a request and one client sends garbage in a loop, a well-behaved client logs in within 1 s
and its edit-config and get-config each answer within 1 s; once those clients are gone and the login timeout
has passed, the parent is back to the file descriptors and child processes it started with.

Every client of this test runs on this host; the slow and the silent connections come from loopback addresses
of their own (127.0.0.2, 127.0.0.3), as they would from other hosts, so that the per-address bound on
connections not yet logged in holds them and not the well-behaved clients of 127.0.0.1."""
import argparse
import os
import select
import shutil
import socket
import statistics
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import paramiko

import ncclient.transport.ssh

import netconf_test
from netconf_test import CONFIG, NC, RawSession, Server, connect_from, ended, get_instance, instance, replies_to_the_end

# 40 idle sessions: each is a process of the server (an ASan build's is tens of MB) and a paramiko transport
# with a thread of its own in this test, on the small machine CI runs on; 40 is well past a handful of
# operators, and --max-sessions is set above everything the test opens at once.
IDLE = 40
SILENT = 20
SLOW = 300        # connections that send their SSH banner a byte a second
HALF_CLOSED = 5   # clients that end their input after a request
UNREAD = 5
LOGIN_TIMEOUT = 2
MAX_SESSIONS = 100
ROUNDS = 5        # measured edit-config and get-config pairs
BOUND = 1.0       # seconds, for each measured request
SETTLE = 10       # seconds past the login timeout for the parent to come back to its start figures
LOGINS_AT_ONCE = 4  # parallel logins while setting up: each must finish within the login timeout
LOGINS = 5        # measured logins under the load
# Each of the two addresses of the slow and the silent connections may hold this many not logged in; below
# the start of random drops, so that what they hold together leaves the well-behaved clients undropped.
PER_SOURCE = 20
STARTUPS = "64:30:256"


def figures(pid):
    """The parent's open file descriptors, and its child processes but the reverter (zombies too: a child not
    reaped counts)."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    children = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The reverter of confirmed commits, which every server has all its life, is no session's.
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid and "(ocni-reverter)" not in stat:
            children += 1
    return fds, children


def settled(pid, expected, timeout):
    """Polls the parent's figures until they are expected (or the timeout passes); the last figures."""
    deadline = time.time() + timeout
    now = figures(pid)
    while now != expected and time.time() < deadline:
        time.sleep(0.1)
        now = figures(pid)
    return now


def spread(seconds):
    ms = sorted(s * 1000 for s in seconds)
    return f"median {statistics.median(ms):.0f} ms, min {ms[0]:.0f}, max {ms[-1]:.0f} (n={len(ms)})"


class Slow(threading.Thread):
    """Keeps `count` TCP connections from `address` that send an SSH banner a byte a second: each one the
    server closes (at once past its bounds, else at the login timeout) is opened again a second later."""

    BANNER = b"SSH-2.0-slow_client_sending_a_byte_a_second_" + b"x" * 200

    def __init__(self, server, address, count):
        super().__init__(daemon=True)
        self.server, self.address, self.count = server, address, count
        self.stop = threading.Event()
        self.closed = 0
        self.most_open = 0  # most of them the server served at once (its banner came)
        self.error = None

    def run(self):
        sockets = {}  # socket: bytes of the banner sent
        served = set()
        try:
            for _ in range(self.count):
                s = connect_from(self.server, self.address)
                s.setblocking(False)
                sockets[s] = 0
            while not self.stop.is_set():
                tick = time.time()
                for s in list(sockets):
                    try:
                        while True:
                            data = s.recv(65536)
                            if not data:
                                raise ConnectionResetError
                            served.add(s)
                    except BlockingIOError:
                        pass
                    except OSError:
                        s.close()
                        del sockets[s]
                        served.discard(s)
                        self.closed += 1
                        continue
                    try:
                        s.send(self.BANNER[sockets[s]:sockets[s] + 1])
                        sockets[s] = min(sockets[s] + 1, len(self.BANNER) - 1)
                    except OSError:
                        pass
                self.most_open = max(self.most_open, len(served))
                for _ in range(self.count - len(sockets)):
                    try:
                        s = connect_from(self.server, self.address)
                    except OSError:
                        break
                    s.setblocking(False)
                    sockets[s] = 0
                self.stop.wait(max(0.0, 1 - (time.time() - tick)))
        except Exception as e:  # reported by the test
            self.error = e
        finally:
            for s in sockets:
                s.close()


class Silent(threading.Thread):
    """Keeps `count` TCP connections open that never send a byte: each one the server drops at its login
    timeout is opened again."""

    def __init__(self, port, count, address="127.0.0.3"):
        super().__init__(daemon=True)
        self.port, self.count, self.address = port, count, address
        self.stop = threading.Event()
        self.sockets = []
        self.dropped = 0
        self.error = None

    def run(self):
        try:
            self.sockets = [self.connect() for _ in range(self.count)]
            while not self.stop.is_set():
                readable, _, _ = select.select(self.sockets, [], [], 0.1)
                for s in readable:
                    try:
                        data = s.recv(65536)  # the server's SSH banner, then its end
                    except OSError:
                        data = b""
                    if not data:
                        self.dropped += 1
                        s.close()
                        self.sockets[self.sockets.index(s)] = self.connect()
        except Exception as e:  # reported by the test
            self.error = e
        finally:
            for s in self.sockets:
                s.close()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(self.address, 0))


class Garbage(threading.Thread):
    """Logs in and sends a bad frame, over and over: an empty base:1.0 message (refused, the session goes on),
    a negative base:1.1 chunk size (it ends the session), a truncated message and a dropped connection."""

    FRAMES = [("1.0", b"]]>]]>", False), ("1.1", b"\n#-5\n", True),
              ("1.1", b"\n#400\n<rpc message-id=\"1\" xmlns=\"" + NC.encode() + b"\"><get-con", False)]

    def __init__(self, server):
        super().__init__(daemon=True)
        self.server = server
        self.stop = threading.Event()
        self.sent = 0
        self.not_ended = 0  # sessions the server did not end within 10 s of a frame that ends them
        self.error = None

    def run(self):
        try:
            while not self.stop.is_set():
                for version, frame, ends in self.FRAMES:
                    raw = RawSession(self.server, version)
                    try:
                        raw.channel.sendall(frame)
                        if ends and not ended(raw.channel):
                            self.not_ended += 1
                    finally:
                        raw.close()
                    self.sent += 1
        except Exception as e:  # reported by the test
            self.error = e


class LoadTest(unittest.TestCase):
    def test_requests_answer_under_load_and_the_parent_comes_back_to_its_start(self):
        t0 = time.time()
        server = Server(netconf_test.ARGS.datastore,
                        ["--login-timeout", str(LOGIN_TIMEOUT), "--max-sessions", str(MAX_SESSIONS),
                         "--per-source-max-startups", str(PER_SOURCE), "--max-startups", STARTUPS])
        self.addCleanup(server.stop)
        pid = server.proc.pid
        idle, unread, good = [], [], None
        silent = Silent(server.port, SILENT)
        slow = Slow(server, "127.0.0.2", SLOW)
        garbage = Garbage(server)
        try:
            # The start: the parent alone (the listening probe's connection is taken, refused and reaped first).
            time.sleep(0.5)
            start = settled(pid, (figures(pid)[0], 0), 10)
            time.sleep(0.5)
            start = settled(pid, (figures(pid)[0], 0), 10)
            self.assertEqual(start[1], 0, "the parent forks a process for each connection it serves")

            def login(_):
                begin = time.time()
                raw = RawSession(server, "1.1")
                return raw, time.time() - begin

            setup = time.time()
            with ThreadPoolExecutor(LOGINS_AT_ONCE) as pool:
                results = list(pool.map(login, range(IDLE)))
            idle = [raw for raw, _ in results]
            idle_logins = [t for _, t in results]
            print(f"[{time.time() - t0:.1f} s] {IDLE} idle logins, {LOGINS_AT_ONCE} at once: {spread(idle_logins)}; "
                  f"all in {time.time() - setup:.1f} s", flush=True)

            silent.start()
            slow.start()
            for _ in range(UNREAD):
                raw = RawSession(server, "1.0")
                raw.channel.settimeout(30)
                raw.channel.sendall(f'<rpc message-id="1" xmlns="{NC}"><get/></rpc>]]>]]>'.encode() * 400)
                unread.append(raw)
            garbage.start()

            # The client measured: ncclient's sender wakes every TICK to look for a request to send,
            # 100 ms by default; 5 ms keeps that out of the figures.
            ncclient.transport.ssh.TICK = 0.005
            begin = time.time()
            good = server.connect()
            good_login = time.time() - begin
            deadline = time.time() + 30
            while (garbage.sent < 2 or len(silent.sockets) < SILENT or slow.closed < SLOW - PER_SOURCE) and \
                    time.time() < deadline and not garbage.error and not silent.error and not slow.error:
                time.sleep(0.05)
            self.assertIsNone(silent.error)
            self.assertIsNone(garbage.error)
            self.assertIsNone(slow.error)

            # Clients that end their input after a request, as batch clients do: each is answered, then its
            # session ends.
            half_closed = []
            for i in range(HALF_CLOSED):
                raw = RawSession(server, "1.1")
                raw.send(f'<rpc message-id="{i}" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>')
                raw.channel.shutdown_write()
                half_closed.append(raw)
            for i, raw in enumerate(half_closed):
                self.assertEqual(replies_to_the_end(raw), ([str(i)], True))
                raw.close()

            # Logins under the load, each timed from the connection to the session's hello.
            logins = []
            for _ in range(LOGINS):
                begin = time.time()
                RawSession(server, "1.0").close()
                logins.append(time.time() - begin)
            # Every session logged in has its process, and so has each silent or slow connection the server serves.
            self.assertGreaterEqual(figures(pid)[1], IDLE + UNREAD + 1)
            sampled, sampling = [], threading.Event()

            def sample():  # the parent's figures while the requests are measured
                while not sampling.is_set():
                    sampled.append(figures(pid))
                    time.sleep(0.02)

            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            edits, reads = [], []
            for i in range(ROUNDS):
                begin = time.time()
                good.edit_config(target="running", config=CONFIG % instance("loaded", f"100:{40 + i}", "if40"))
                edits.append(time.time() - begin)
                begin = time.time()
                got = get_instance(good, "loaded")
                reads.append(time.time() - begin)
                self.assertIn(f"100:{40 + i}", [e.text for e in got.iter("{*}import-route-target")])
            sampling.set()
            sampler.join()
            good.edit_config(target="running", config=CONFIG %
                             '<network-instance nc:operation="delete"><name>loaded</name></network-instance>')
            fds, children = [f for f, _ in sampled], [c for _, c in sampled]
            print(f"[{time.time() - t0:.1f} s] under load (parent while measured: {min(fds)}-{max(fds)} fds, {min(children)}-{max(children)} "
                  f"children; garbage frames sent so far {garbage.sent}, silent connections dropped at the login "
                  f"timeout and opened again {silent.dropped}; slow connections closed and opened again "
                  f"{slow.closed}, at most {slow.most_open} of them served at once):\n"
                  f"  login of the measured client {good_login * 1000:.0f} ms\n"
                  f"  logins {spread(logins)}\n"
                  f"  edit-config {spread(edits)}: {', '.join(f'{t * 1000:.0f}' for t in edits)}\n"
                  f"  get-config  {spread(reads)}: {', '.join(f'{t * 1000:.0f}' for t in reads)}", flush=True)
            for t in edits + reads + logins + [good_login]:
                self.assertLess(t, BOUND)
            self.assertLessEqual(slow.most_open, PER_SOURCE)
        finally:
            silent.stop.set()
            slow.stop.set()
            garbage.stop.set()
            for raw in idle + unread:
                raw.close()
            if good:
                good.close_session()
            silent.join(30)
            slow.join(30)
            garbage.join(30)
        gone = time.time()
        print(f"garbage frames sent {garbage.sent}, sessions not ended by one {garbage.not_ended}; "
              f"silent connections dropped by the server {silent.dropped}", flush=True)
        time.sleep(LOGIN_TIMEOUT)
        after = settled(pid, start, SETTLE)
        print(f"[{time.time() - t0:.1f} s] parent fds {start[0]} -> {after[0]}, children {start[1]} -> {after[1]} "
              f"({time.time() - gone:.1f} s after the clients were gone)", flush=True)
        status = server.stop()
        log = server.log_text()
        print(f"log: {log.count(' started: user ')} sessions, {log.count('did not log in in time')} dropped at the "
              f"login timeout, {log.count('by signal')} processes ended by a signal", flush=True)
        self.assertEqual(after, start, "the parent's fds and children return to their start figures")
        self.assertEqual(garbage.not_ended, 0)
        self.assertEqual(status, 0)
        self.assertEqual(log.count("by signal"), 0, "no session's process dies of what a client sends")
        self.assertEqual(server.faults(), "")
        shutil.rmtree(server.dir)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--ocni-map", required=True)
    netconf_test.ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
