#!/usr/bin/python3
"""Round trips of ocni-netconfd measured with ncclient, on router databases of
N instances (1,000 by default; several sizes as "100,1000,10000"), each with
an IPv4 family, an import route target and an interface.  The database is
made with ocni-map datastore init from the native JSON written here.

  /usr/bin/python3 bench/netconf_bench.py build-rel/bin/ocni-netconfd [N[,N...]] [ROUNDS] [--tick MS]
      [--ocni-map build-rel/bin/ocni-map]

Rows:
  rt on one VRF     one route target merged into one VRF (the middle one) and
                    committed, a new target each round
  rt added/deleted  one route target added and deleted again on the first
                    VRF, a one-leaf change each time (a delete has its
                    instance read first: it must exist)
  get-config one    the get-config of one instance by a subtree filter
  get-config all    the get-config of the whole tree
  20 sessions       --writers SESSIONS,EDITS (20,5): sessions at once, each adding and deleting a route
                    target of its own VRF EDITS times, each edit timed (and the edits that failed counted)
  peak memory       the peak resident memory (VmHWM) of the server and its session
                    processes, the largest, after the rows

ncclient's session thread looks at its send queue every 100 ms when nothing
arrives, which dominates a small round trip; --tick 1 makes that 1 ms, so
that the figures show the server.
"""
import argparse
import json
import os
import statistics
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools", "netconfd"))
import netconf_test  # noqa: E402  (the test's server control and requests)
from ncclient.operations.rpc import RPCError  # noqa: E402


def timed(rounds, call):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times), max(times)


def route_target(vrf, target, op=""):
    return netconf_test.CONFIG % (
        f"<network-instance><name>{vrf}</name><inter-instance-policies><import-export-policy>"
        f"<config><import-route-target{op}>{target}</import-route-target></config>"
        "</import-export-policy></inter-instance-policies></network-instance>")


def peak_memory_mb(pid):
    """The peak resident memory (VmHWM) of the server and of each session's process, the largest."""
    pids = [pid]
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            pids += [int(c) for c in f.read().split()]
    except OSError:
        pass
    peak = float("nan")
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        mb = int(line.split()[1]) / 1024
                        peak = mb if peak != peak else max(peak, mb)
        except OSError:
            pass
    return peak


def at_once(server, n, clients, edits):
    """CLIENTS sessions (each a process of the server's) at once, each adding and deleting a route target of its
    own VRF EDITS times (a delete checks that its node exists, in the commit's transaction): each edit timed,
    and those that failed counted (printed)."""
    sessions = [server.connect() for _ in range(clients)]
    times, failed = [], []

    def client(i):
        vrf = f"vrf{i * (n // clients):04d}"
        for k in range(edits):
            for op in ("", ' nc:operation="delete"'):
                start = time.perf_counter()
                try:
                    sessions[i].edit_config(target="running", config=route_target(vrf, f"300:{k}", op))
                except RPCError as e:
                    failed.append(e.message)
                times.append((time.perf_counter() - start) * 1000)

    try:
        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        for m in sessions:
            m.close_session()
    print(f"{clients} sessions at once on {n} VRFs: {len(failed)} of {len(times)} edits failed"
          + "".join(f"; {m}" for m in sorted(set(failed))))
    return statistics.median(times), min(times), max(times)


def run(n, rounds, writers=None):
    """The rows at one size: {row: (median, min, max)}, and the reply's size."""
    with tempfile.TemporaryDirectory(prefix="netconf-bench-") as work:
        source = os.path.join(work, "datastore.json")
        with open(source, "w") as f:
            json.dump(netconf_test.native_datastore(n), f)
        server = netconf_test.Server(source)
    rows = {}
    try:
        with server.connect() as m:
            middle = f"vrf{n // 2:04d}"
            targets = iter(f"200:{k}" for k in range(rounds))
            rows["rt on one VRF"] = timed(rounds, lambda: m.edit_config(
                target="running", config=route_target(middle, next(targets))))
            edits = iter([route_target("vrf0000", f"100:{k}", op)
                          for k in range(rounds) for op in ("", ' nc:operation="delete"')])
            rows["rt added/deleted"] = timed(2 * rounds, lambda: m.edit_config(target="running", config=next(edits)))
            one = (f'<network-instances xmlns="{netconf_test.OC}"><network-instance><name>{middle}</name>'
                   "</network-instance></network-instances>")
            rows["get-config one"] = timed(rounds, lambda: m.get_config(source="running", filter=("subtree", one)))
            size = len(m.get_config(source="running").data_xml)
            rows["get-config all"] = timed(max(1, rounds // 4), lambda: m.get_config(source="running"))
            # Read while the session's process is there: it ends with its session.
            peak = peak_memory_mb(server.proc.pid)
        if writers:
            rows[f"{writers[0]} sessions"] = at_once(server, n, *writers)
    finally:
        server.stop()
        shutil.rmtree(server.dir, ignore_errors=True)
    return rows, size, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("instances", nargs="?", default="1000")
    parser.add_argument("rounds", nargs="?", type=int, default=20)
    parser.add_argument("--tick", type=float, help="ncclient's polling interval in ms (100)")
    parser.add_argument("--ocni-map", help="ocni-map, which makes the database (beside the server)")
    parser.add_argument("--writers", default="20,5", help="SESSIONS,EDITS: sessions at once, each adding and "
                        "deleting a route target EDITS times (0 for none)")
    args = parser.parse_args()
    if args.tick is not None:
        import ncclient.transport.ssh
        ncclient.transport.ssh.TICK = args.tick / 1000
    ocni_map = args.ocni_map or os.path.join(os.path.dirname(os.path.abspath(args.server)), "ocni-map")
    netconf_test.ARGS = argparse.Namespace(server=args.server, ocni_map=ocni_map)
    sizes = [int(s) for s in args.instances.split(",")]
    writers = [int(x) for x in args.writers.split(",")] if args.writers != "0" else None
    results = {n: run(n, args.rounds, writers) for n in sizes}
    tick = args.tick if args.tick is not None else 100
    print(f"{args.rounds} rounds, ncclient tick {tick:g} ms; median (min-max) ms")
    names = list(next(iter(results.values()))[0])
    print("%-18s" % "instances" + "".join("%24d" % n for n in sizes))
    for name in names:
        print("%-18s" % name + "".join("%24s" % ("%.1f (%.1f-%.1f)" % results[n][0][name]) for n in sizes))
    print("%-18s" % "reply all (bytes)" + "".join("%24d" % results[n][1] for n in sizes))
    print("%-18s" % "peak memory (MB)" + "".join("%24.1f" % results[n][2] for n in sizes))
    if len(sizes) > 1:
        first, last = sizes[0], sizes[-1]
        ratio = results[last][0]["rt on one VRF"][0] / results[first][0]["rt on one VRF"][0]
        print(f"rt on one VRF at {last} over {first}: {ratio:.2f}x")


if __name__ == "__main__":
    main()
