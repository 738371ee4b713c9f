#!/usr/bin/python3
"""Both servers under load at once, on one router database of a generated router (1,000 VRFs unless --vrfs):
300 connections that send their SSH banner a byte a second, clients that end their input after a request,
NETCONF sessions that never read their replies, gNMI subscribers that never read, and a client that reads the
whole tree again and again over gNMI.  Throughout, a well-behaved NETCONF client and a well-behaved gNMI client
log in and have each request answered within 1 s.  Once the load is gone, the NETCONF parent is back to the
descriptors and child processes it started with, and the gNMI server to its descriptors, threads and, within a
margin, its memory.

The slow connections come from a loopback address of their own (127.0.0.2), as from another host, so that the
per-address bound on connections not yet logged in holds them and not the measured clients of 127.0.0.1.

  servers_load_test.py --netconfd BIN --gnmid BIN --ocni-map BIN --stubs DIR [--vrfs N] [--sanitized]
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "netconfd"))
sys.path.insert(0, os.path.join(HERE, "..", "gnmid"))
import gnmi_test  # noqa: E402  (the gNMI server's control and client)
import load_test  # noqa: E402  (the slow connections, the NETCONF parent's figures)
import netconf_test  # noqa: E402  (the NETCONF server's control and client)

import ncclient.transport.ssh  # noqa: E402

ARGS = None
SLOW = 300           # connections that send their SSH banner a byte a second
HALF_CLOSED = 5      # NETCONF clients that end their input after a request
UNREAD = 5           # NETCONF sessions that never read their replies
NOT_READING = 4      # gNMI subscribers that never read
ROUNDS = 10          # measured request pairs of each well-behaved client
BOUND = 1.0          # seconds, for each measured request and login
LOGIN_TIMEOUT = 2
PER_SOURCE = 20
STARTUPS = "64:30:256"
CALL_BYTES = 4 << 20   # what one gNMI call may hold unsent
TOTAL_BYTES = 16 << 20  # what all gNMI calls together may hold unsent
MEMORY_MARGIN_MB = 32  # what the gNMI server may keep past its start once the load is gone (allocator caches)
# A sanitizer build's allocator keeps freed memory in caches of its own, which no trim gives back; its leak check
# at the server's exit says that nothing was lost.
SANITIZED_MEMORY_MARGIN_MB = 128
PEAK_MARGIN_MB = 150  # what the gNMI server's calls may know of their leaves, besides what waits unsent
SETTLE = 15


def gnmi_figures(pid):
    """The gNMI server's open descriptors, its own threads (gRPC's pools, named by gRPC, grow and shrink on
    their own) and its resident megabytes."""
    own = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as f:
            own += f.read().strip() == "ocni-gnmid"
    with open(f"/proc/{pid}/status") as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024
    return len(os.listdir(f"/proc/{pid}/fd")), own, rss


def gnmi_settled(pid, start, timeout):
    """Polls until the descriptors and threads are the start's and the memory within the margin."""
    deadline = time.time() + timeout
    now = gnmi_figures(pid)
    while time.time() < deadline and not (now[0] <= start[0] and now[1] <= start[1] and now[2] <= start[2] + MEMORY_MARGIN_MB):
        time.sleep(0.2)
        now = gnmi_figures(pid)
    return now


class WholeTree(threading.Thread):
    """Polls the whole tree over gNMI again and again, reading every response, and counts the polls synced."""

    def __init__(self, stub):
        super().__init__(daemon=True)
        self.call = gnmi_test.Call(stub, gnmi_test.stream_list("/", list_mode=gnmi_test.g.SubscriptionList.POLL))
        self.stop = threading.Event()
        self.polls = 0  # polls synced after the first values
        self.synced = None  # seconds from the call to its first values' sync
        self.error = None
        self.begin = time.time()

    def run(self):
        try:
            self.call.until_sync(timeout=120)
            self.synced = time.time() - self.begin
            while not self.stop.is_set():
                self.call.send(gnmi_test.g.SubscribeRequest(poll=gnmi_test.g.Poll()))
                self.call.until_sync(timeout=120)
                self.polls += 1
        except Exception as e:  # reported by the test
            self.error = e


class ServersUnderLoad(unittest.TestCase):
    def test_good_clients_are_answered_and_both_servers_come_back_to_their_start(self):
        g = gnmi_test.g
        t0 = time.time()
        work = tempfile.mkdtemp(prefix="ocni-servers-load-")
        self.addCleanup(shutil.rmtree, work, True)
        native = os.path.join(work, "datastore.json")
        with open(native, "w") as f:
            json.dump(netconf_test.native_datastore(ARGS.vrfs), f)
        nc = netconf_test.Server(native, ["--login-timeout", str(LOGIN_TIMEOUT), "--max-sessions", "100",
                                          "--per-source-max-startups", str(PER_SOURCE), "--max-startups", STARTUPS])
        self.addCleanup(nc.stop)
        pki = tempfile.mkdtemp(prefix="pki-", dir=work)
        gnmi_test.make_ca(pki, "ca")
        gn = gnmi_test.Server(pki, database=nc.datastore, extra=["--subscribe-call-bytes", str(CALL_BYTES),
                                                                 "--subscribe-total-bytes", str(TOTAL_BYTES)])
        self.addCleanup(gn.stop)
        nc_pid, gn_pid = nc.proc.pid, gn.proc.pid

        time.sleep(0.5)
        nc_start = load_test.settled(nc_pid, (load_test.figures(nc_pid)[0], 0), 10)
        channels = []

        def stub(**options):
            channels.append(gn.channel(**options))
            return gnmi_test.gnmi_grpc.gNMIStub(channels[-1])

        good_stub = stub()
        good_stub.Get(g.GetRequest(path=[gnmi_test.path("/network-instances/network-instance[name=vrf0000]")],
                                   encoding=g.JSON_IETF))  # the server's first call made, as every later one
        gn_start = gnmi_figures(gn_pid)
        print(f"[{time.time() - t0:.1f} s] {ARGS.vrfs} VRFs; NETCONF parent {nc_start[0]} fds, "
              f"gNMI {gn_start[0]} fds, {gn_start[1]} threads, {gn_start[2]:.0f} MB", flush=True)

        slow = load_test.Slow(nc, "127.0.0.2", SLOW)
        unread, half_closed, not_reading, good = [], [], [], None
        # A transport window that stays small: what a non-reading subscriber is owed waits in the server.
        lazy_stub = stub(options=[("grpc.http2.bdp_probe", 0)])
        whole = WholeTree(stub())
        try:
            slow.start()
            for _ in range(UNREAD):
                raw = netconf_test.RawSession(nc, "1.0")
                raw.channel.settimeout(30)
                raw.channel.sendall(f'<rpc message-id="1" xmlns="{netconf_test.NC}"><get/></rpc>]]>]]>'.encode() * 400)
                unread.append(raw)
            ms = 1000 * 1000
            for _ in range(NOT_READING):
                not_reading.append(gnmi_test.Call(lazy_stub, gnmi_test.stream_list("/", mode=g.SAMPLE,
                                                                                  sample_interval=10 * ms), read=False))
            whole.start()
            for i in range(HALF_CLOSED):
                raw = netconf_test.RawSession(nc, "1.1")
                raw.send(f'<rpc message-id="{i}" xmlns="{netconf_test.NC}"><get-config><source><running/></source>'
                         '</get-config></rpc>')
                raw.channel.shutdown_write()
                half_closed.append(raw)
            deadline = time.time() + 30
            while slow.closed < SLOW - PER_SOURCE and time.time() < deadline and not slow.error:
                time.sleep(0.05)
            self.assertIsNone(slow.error)

            # The well-behaved clients, while all of it goes on.
            ncclient.transport.ssh.TICK = 0.005
            logins, edits, reads, sets, gets = [], [], [], [], []
            # Rounds until the whole tree has been read again at least once while they ran.
            i = 0
            deadline = time.time() + 90
            while i < ROUNDS or (whole.polls == 0 and whole.error is None and time.time() < deadline):
                i += 1
                begin = time.time()
                good = nc.connect()
                logins.append(time.time() - begin)
                begin = time.time()
                good.edit_config(target="running",
                                 config=netconf_test.CONFIG % netconf_test.instance("loaded", f"100:{40 + i}", "if40"))
                edits.append(time.time() - begin)
                begin = time.time()
                got = netconf_test.get_instance(good, "loaded")
                reads.append(time.time() - begin)
                self.assertIn(f"100:{40 + i}", [e.text for e in got.iter("{*}import-route-target")])
                good.close_session()
                good = None
                name = "vrf%04d" % (i * 7 % ARGS.vrfs)
                p = gnmi_test.path(f"/network-instances/network-instance[name={name}]/inter-instance-policies/"
                                   "import-export-policy/config/export-route-target")
                begin = time.time()
                good_stub.Set(g.SetRequest(update=[g.Update(path=p, val=gnmi_test.ietf([f"200:{i}"]))]))
                sets.append(time.time() - begin)
                begin = time.time()
                got = good_stub.Get(g.GetRequest(path=[p], encoding=g.JSON_IETF))
                gets.append(time.time() - begin)
                self.assertIn(f"200:{i}", got.notification[0].update[0].val.json_ietf_val.decode())
            for i, raw in enumerate(half_closed):
                self.assertEqual(netconf_test.replies_to_the_end(raw), ([str(i)], True))
            self.assertIsNone(whole.error)
            self.assertGreater(whole.polls, 0, "the whole tree was read while the clients were measured")
            peak = gnmi_figures(gn_pid)
            print(f"[{time.time() - t0:.1f} s] under load (slow connections closed {slow.closed}, whole-tree polls "
                  f"{whole.polls}, the first synced in {whole.synced or 0:.1f} s, gNMI at {peak[2]:.0f} MB):\n"
                  f"  NETCONF login {load_test.spread(logins)}\n"
                  f"  NETCONF edit-config {load_test.spread(edits)}\n"
                  f"  NETCONF get-config {load_test.spread(reads)}\n"
                  f"  gNMI Set {load_test.spread(sets)}\n"
                  f"  gNMI Get {load_test.spread(gets)}", flush=True)
            for t in logins + edits + reads + sets + gets:
                self.assertLess(t, BOUND)
            # What the subscribers that never read hold is bounded by the calls' bytes, not by the router.
            self.assertLess(peak[2], gn_start[2] + TOTAL_BYTES / (1 << 20) + PEAK_MARGIN_MB)
        finally:
            slow.stop.set()
            whole.stop.set()
            for raw in unread + half_closed:
                raw.close()
            for c in not_reading:
                c.close()
            if good:
                good.close_session()
            whole.join(120)
            whole.call.close()
            slow.join(30)
            for c in channels:
                c.close()
        time.sleep(LOGIN_TIMEOUT)
        nc_after = load_test.settled(nc_pid, nc_start, SETTLE)
        gn_after = gnmi_settled(gn_pid, gn_start, SETTLE)
        print(f"[{time.time() - t0:.1f} s] after: NETCONF parent fds {nc_start[0]} -> {nc_after[0]}, children "
              f"{nc_start[1]} -> {nc_after[1]}; gNMI fds {gn_start[0]} -> {gn_after[0]}, threads {gn_start[1]} -> "
              f"{gn_after[1]}, {gn_start[2]:.0f} -> {gn_after[2]:.0f} MB", flush=True)
        self.assertEqual(nc_after, nc_start)
        self.assertLessEqual(gn_after[0], gn_start[0], "the gNMI server's descriptors")
        self.assertLessEqual(gn_after[1], gn_start[1], "the gNMI server's threads")
        self.assertLessEqual(gn_after[2], gn_start[2] + MEMORY_MARGIN_MB)
        self.assertEqual(gn.stop(), 0)
        self.assertEqual(nc.stop(), 0)
        self.assertEqual(nc.faults(), "")
        self.assertEqual(nc.log_text().count("by signal"), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--netconfd", required=True)
    parser.add_argument("--gnmid", required=True)
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--vrfs", type=int, default=1000)
    parser.add_argument("--sanitized", action="store_true", help="the servers are a sanitizer build")
    ARGS, rest = parser.parse_known_args()
    global MEMORY_MARGIN_MB
    if ARGS.sanitized:
        MEMORY_MARGIN_MB = SANITIZED_MEMORY_MARGIN_MB
    # A sanitizer build's allocator keeps what is freed in a quarantine and gives memory back to the system
    # only now and then: small and often, so that what the servers hold once the load is gone shows.
    os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16",
                                                        "allocator_release_to_os_interval_ms=100"]))
    netconf_test.ARGS = argparse.Namespace(server=ARGS.netconfd, ocni_map=ARGS.ocni_map, datastore=None)
    gnmi_test.ARGS = argparse.Namespace(server=ARGS.gnmid, ocni_map=ARGS.ocni_map, datastore=None,
                                        stubs=ARGS.stubs, netconf_server=ARGS.netconfd)
    sys.path.insert(0, ARGS.stubs)
    import gnmi_pb2
    import gnmi_pb2_grpc
    gnmi_test.g, gnmi_test.gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
