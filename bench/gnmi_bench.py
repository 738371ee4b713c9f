#!/usr/bin/python3
"""Round trips of ocni-gnmid measured with a gRPC client over TLS, on router
databases of N instances (100 and 10,000 by default), each with an IPv4
family, an import route target and an interface (the datastore of
netconf_bench.py).

  /usr/bin/python3 bench/gnmi_bench.py build-rel/bin/ocni-gnmid [N[,N...]] [ROUNDS]
      [--ocni-map build-rel/bin/ocni-map] [--stubs build-rel/gnmi_python]

Rows:
  set rt on one VRF   a Set that updates the import route targets of one VRF
                      (the middle one) with a new target, committed
  get one (config)    a Get of one instance, CONFIG
  get one (all)       a Get of one instance, configuration and state
  update after set    a Set that replaces the export route targets of the middle VRF: from its reply
                      to the ON_CHANGE update of a subscriber of that leaf-list
  set to update       the same from the start of the Set

With --whole-tree N (10,000 by default, 0 for none), on a router of N VRFs: the time a client takes to get
every leaf of a STREAM of "/" up to its sync_response, and the server's RSS before it and with it synced; then, while another client reads the whole tree again
and again (ONCE of "/"), the Sets of one VRF's route targets and the ON_CHANGE updates of them to a third
client, timed (median, 99th percentile, max).

With --idle SUBSCRIBERS (1,4 by default, 0 for none), on a router of 100 VRFs: SAMPLE subscribers of "/"
every 10 ms that never read, the server's resident memory (RSS) at their start, after --idle-seconds (20) and
once they are gone.

With --writers CLIENTS,SETS (20,10 by default, 0 for none), on a router of each size: CLIENTS clients at once,
each replacing its own VRF's export route targets SETS times (Sets computed from what exists), timed.

With --rt-out COUNTS (1000,4000 by default, 0 for none), on a router of 10 VRFs: a Set that adds COUNT import
route targets to one VRF, and a Set that replaces them with one (removing the others), each timed once.

Then (--fan-out SUBSCRIBERS,CHANGES; 100,1000 by default, 0 for none) SUBSCRIBERS ON_CHANGE streams of
every instance's import route targets (updates_only, spread over --processes client processes) on a router
of CHANGES VRFs, and one Set per VRF: the time the Sets took, the time from the first Set to the last
update, and how many subscribers got every change.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "tools", "gnmid"))
import gnmi_test  # noqa: E402  (the test's server control)
import netconf_bench  # noqa: E402  (the timing, and through its netconf_test the datastore)


def server_on(pki, n):
    """A server of the test's on a router of n VRFs (the datastore file is needed only to make its database)."""
    with tempfile.TemporaryDirectory(prefix="gnmi-bench-") as work:
        source = os.path.join(work, "datastore.json")
        with open(source, "w") as f:
            json.dump(netconf_bench.netconf_test.native_datastore(n), f)
        return gnmi_test.Server(pki, datastore=source)


def run(n, rounds, pki):
    server = server_on(pki, n)
    g = gnmi_test.g
    rows = {}
    try:
        stub = server.stub()
        stub.Capabilities(g.CapabilityRequest())  # the TLS handshake, once
        middle = f"/network-instances/network-instance[name=vrf{n // 2:04d}]"
        rt = gnmi_test.path(middle + "/inter-instance-policies/import-export-policy/config/import-route-target")
        targets = iter(f"200:{k}" for k in range(rounds))
        rows["set rt on one VRF"] = netconf_bench.timed(rounds, lambda: stub.Set(g.SetRequest(
            update=[g.Update(path=rt, val=gnmi_test.ietf([next(targets)]))])))
        one = gnmi_test.path(middle)
        rows["get one (config)"] = netconf_bench.timed(rounds, lambda: stub.Get(g.GetRequest(
            path=[one], type=g.GetRequest.CONFIG, encoding=g.JSON_IETF)))
        rows["get one (all)"] = netconf_bench.timed(rounds, lambda: stub.Get(g.GetRequest(
            path=[one], type=g.GetRequest.ALL, encoding=g.JSON_IETF)))
        rows["update after set"], rows["set to update"] = on_change(stub, middle, rounds)
        peak = netconf_bench.peak_memory_mb(server.proc.pid)
    finally:
        server.stop()
    return rows, peak


def on_change(stub, instance, rounds):
    """Sets of the instance's export route targets, each timed to the ON_CHANGE update of a subscriber:
    from the Set's reply, and from its start (median, min, max ms of each)."""
    g = gnmi_test.g
    rt = instance + "/inter-instance-policies/import-export-policy/config/export-route-target"
    call = gnmi_test.Call(stub, gnmi_test.stream_list(rt, updates_only=True))
    try:
        call.until_sync()
        after, whole = [], []
        for k in range(rounds):
            start = time.perf_counter()
            stub.Set(g.SetRequest(replace=[g.Update(path=gnmi_test.path(rt), val=gnmi_test.ietf([f"300:{k}"]))]))
            replied = time.perf_counter()
            update = call.next(timeout=30)
            arrived = time.perf_counter()
            if json.loads(update.update.update[0].val.json_ietf_val) != [f"300:{k}"]:
                raise RuntimeError(f"an update of another value: {update}")
            after.append((arrived - replied) * 1000)
            whole.append((arrived - start) * 1000)
        return tuple((statistics.median(t), min(t), max(t)) for t in (after, whole))
    finally:
        call.close()


def writers(pki, n, clients, sets):
    """CLIENTS clients at once on a router of N VRFs, each its own VRF's export route targets replaced SETS
    times (a Set computed from what exists, its read and commit one transaction): the wall time of all, and
    the median, 99th percentile and max ms of one Set."""
    server = server_on(pki, n)
    g = gnmi_test.g
    try:
        stubs = [server.stub() for _ in range(clients)]
        for stub in stubs:
            stub.Capabilities(g.CapabilityRequest())
        times = []

        def client(i):
            rt = gnmi_test.path(f"/network-instances/network-instance[name=vrf{i * (n // clients):04d}]"
                                "/inter-instance-policies/import-export-policy/config/export-route-target")
            for k in range(sets):
                start = time.perf_counter()
                stubs[i].Set(g.SetRequest(replace=[g.Update(path=rt, val=gnmi_test.ietf([f"500:{k}"]))]))
                times.append((time.perf_counter() - start) * 1000)

        start = time.perf_counter()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - start
    finally:
        server.stop()
    times.sort()
    return wall, statistics.median(times), times[int(len(times) * 0.99) - 1], times[-1]


ROUTE_TARGETS = ("/network-instances/network-instance[name=*]/inter-instance-policies/import-export-policy/config/"
                 "import-route-target")


def route_targets_out(pki, counts):
    """Per count: the seconds of a Set adding that many import route targets to one VRF, and of a Set replacing
    them with one."""
    server = server_on(pki, 10)
    g = gnmi_test.g
    out = {}
    try:
        stub = server.stub()
        stub.Capabilities(g.CapabilityRequest())
        rt = gnmi_test.path("/network-instances/network-instance[name=vrf0005]/inter-instance-policies/"
                            "import-export-policy/config/import-route-target")
        for count in counts:
            targets = [f"{300 + k // 1000}:{k % 1000}" for k in range(count)]
            start = time.monotonic()
            stub.Set(g.SetRequest(update=[g.Update(path=rt, val=gnmi_test.ietf(targets))]), timeout=3600)
            added = time.monotonic() - start
            start = time.monotonic()
            stub.Set(g.SetRequest(replace=[g.Update(path=rt, val=gnmi_test.ietf(["65000:1"]))]), timeout=3600)
            out[count] = (added, time.monotonic() - start)
    finally:
        server.stop()
    return out


def use_stubs(stubs):
    sys.path.insert(0, stubs)
    import gnmi_pb2
    import gnmi_pb2_grpc
    gnmi_test.g, gnmi_test.gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc


def subscribers(stubs, server, streams, changes, ready, results):
    """A client process of `streams` subscribers: ready once each has its sync_response; then how many got
    every change (VRF k's route targets become ["400:k"]), and when the last of them had them all."""
    use_stubs(stubs)
    stub = gnmi_test.gnmi_grpc.gNMIStub(gnmi_test.Server.channel(server))
    calls = [gnmi_test.Call(stub, gnmi_test.stream_list(ROUTE_TARGETS, updates_only=True)) for _ in range(streams)]
    for c in calls:
        c.until_sync(timeout=300)
    ready.put(True)
    complete, last = 0, 0.0
    for c in calls:
        seen = set()
        while len(seen) < changes:
            try:
                r = c.next(timeout=120)
            except AssertionError:
                break  # some change never came
            for u in r.update.update:
                k = int(u.path.elem[1].key["name"][3:])
                if json.loads(u.val.json_ietf_val) == [f"400:{k}"]:
                    seen.add(k)
        last = max(last, time.time())
        complete += len(seen) == changes
        c.close()
    results.put((complete, last))


def fan_out(pki, stubs, streams, changes, processes):
    """The time until every subscriber has its sync_response (their processes' start included), the Sets'
    time, the time to the last update of the last subscriber, how many got every change, and the server's
    peak memory."""
    g = gnmi_test.g
    server = server_on(pki, changes)
    try:
        spawn = multiprocessing.get_context("spawn")
        ready, results = spawn.Queue(), spawn.Queue()
        where = types.SimpleNamespace(port=server.port, cert=server.cert, pki=server.pki)
        shares = [streams // processes + (i < streams % processes) for i in range(processes)]
        clients = [spawn.Process(target=subscribers, args=(stubs, where, n, changes, ready, results))
                   for n in shares if n]
        began = time.time()
        for c in clients:
            c.start()
        for _ in clients:
            ready.get(timeout=600)
        synced = time.time() - began
        stub = server.stub()
        start = time.time()
        for k in range(changes):
            rt = gnmi_test.path(ROUTE_TARGETS.replace("name=*", f"name=vrf{k:04d}"))
            stub.Set(g.SetRequest(replace=[g.Update(path=rt, val=gnmi_test.ietf([f"400:{k}"]))]))
        sets = time.time() - start
        got = [results.get(timeout=900) for _ in clients]
        for c in clients:
            c.join()
        peak = netconf_bench.peak_memory_mb(server.proc.pid)
        return synced, sets, max(t for _, t in got) - start, sum(n for n, _ in got), peak
    finally:
        server.stop()


def percentiles(times):
    times = sorted(times)
    return statistics.median(times), times[max(0, -(-len(times) * 99 // 100) - 1)], times[-1]


def whole_tree(pki, n, rounds):
    """The sync time of a whole-tree stream, and Set and ON_CHANGE times (ms) while whole-tree reads run."""
    g = gnmi_test.g
    server = server_on(pki, n)
    calls = []
    try:
        stub = server.stub()
        stub.Capabilities(g.CapabilityRequest())
        rss_start = gnmi_test.rss_mb(server.proc.pid)
        start = time.perf_counter()
        c = gnmi_test.Call(stub, gnmi_test.stream_list("/"))
        calls.append(c)
        first = c.until_sync(timeout=900)
        sync = time.perf_counter() - start
        leaves = sum(len(u.update) for u in first)
        del first
        time.sleep(1)
        rss_held = gnmi_test.rss_mb(server.proc.pid)
        c.close()
        stop = [False]
        reads = [0]

        def read_again():
            while not stop[0]:
                once = gnmi_test.Call(server.stub(), gnmi_test.stream_list("/", list_mode=g.SubscriptionList.ONCE))
                once.until_sync(timeout=900)
                once.close()
                reads[0] += 1

        reader = __import__("threading").Thread(target=read_again, daemon=True)
        reader.start()
        rt = f"/network-instances/network-instance[name=vrf{n // 2:04d}]/inter-instance-policies/import-export-policy/config/export-route-target"
        watch = gnmi_test.Call(stub, gnmi_test.stream_list(rt, updates_only=True))
        calls.append(watch)
        watch.until_sync()
        time.sleep(1)  # the whole-tree read under way
        sets, updates = [], []
        for k in range(rounds):
            begin = time.perf_counter()
            stub.Set(g.SetRequest(replace=[g.Update(path=gnmi_test.path(rt), val=gnmi_test.ietf([f"500:{k}"]))]))
            replied = time.perf_counter()
            watch.next(timeout=60)
            updates.append((time.perf_counter() - replied) * 1000)
            sets.append((replied - begin) * 1000)
        stop[0] = True
        reader.join(900)
        return (sync, leaves, percentiles(sets), percentiles(updates), reads[0],
                netconf_bench.peak_memory_mb(server.proc.pid), rss_start, rss_held)
    finally:
        for c in calls:
            c.close()
        server.stop()


def idle(pki, subscribers, seconds):
    """The server's RSS (MB) at the start of that many non-reading SAMPLE subscribers, after seconds, and
    after they are gone; and how they ended (the status of each once read)."""
    g = gnmi_test.g
    server = server_on(pki, 100)
    try:
        stub = server.stub()
        stub.Capabilities(g.CapabilityRequest())
        start = gnmi_test.rss_mb(server.proc.pid)
        calls = [gnmi_test.Call(stub, gnmi_test.stream_list("/", mode=g.SAMPLE, sample_interval=10 * 1000 * 1000),
                                read=False) for _ in range(subscribers)]
        time.sleep(seconds)
        held = gnmi_test.rss_mb(server.proc.pid)
        for c in calls:
            c.close()
        time.sleep(2)
        return start, held, gnmi_test.rss_mb(server.proc.pid), server.log().count("RESOURCE_EXHAUSTED")
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("instances", nargs="?", default="100,10000")
    parser.add_argument("rounds", nargs="?", type=int, default=50)
    parser.add_argument("--ocni-map", help="ocni-map, which makes the database (beside the server)")
    parser.add_argument("--stubs", help="the Python stubs of the gNMI definition (gnmi_python of the build)")
    parser.add_argument("--fan-out", default="100,1000", help="SUBSCRIBERS,CHANGES (0 for none)")
    parser.add_argument("--processes", type=int, default=4, help="the client processes of the fan-out's subscribers")
    parser.add_argument("--whole-tree", type=int, default=10000, help="VRFS of the whole-tree rows (0 for none)")
    parser.add_argument("--idle", default="1,4", help="counts of non-reading SAMPLE subscribers (0 for none)")
    parser.add_argument("--idle-seconds", type=float, default=20)
    parser.add_argument("--rt-out", default="1000,4000", help="COUNTS of route targets added and removed (0 for none)")
    parser.add_argument("--writers", default="20,10", help="CLIENTS,SETS each, at once, on each size (0 for none)")
    args = parser.parse_args()
    bindir = os.path.dirname(os.path.abspath(args.server))
    ocni_map = args.ocni_map or os.path.join(bindir, "ocni-map")
    stubs = os.path.abspath(args.stubs or os.path.join(bindir, "..", "gnmi_python"))
    use_stubs(stubs)
    gnmi_test.ARGS = argparse.Namespace(server=args.server, ocni_map=ocni_map, datastore=None)
    sizes = [int(s) for s in args.instances.split(",")]
    pki = tempfile.mkdtemp(prefix="gnmi-bench-pki-")
    try:
        gnmi_test.make_ca(pki, "ca")
        results = {n: run(n, args.rounds, pki) for n in sizes if n}
        rt_out = route_targets_out(pki, [int(x) for x in args.rt_out.split(",")]) if args.rt_out != "0" else {}
        w = [int(x) for x in args.writers.split(",")] if args.writers != "0" else None
        written = {n: writers(pki, n, w[0], w[1]) for n in sizes if n} if w else {}
        tree = whole_tree(pki, args.whole_tree, 200) if args.whole_tree else None
        idles = {k: idle(pki, k, args.idle_seconds) for k in (int(x) for x in args.idle.split(",")) if k}
        fan = [int(x) for x in args.fan_out.split(",")] if args.fan_out != "0" else None
        spread = fan_out(pki, stubs, fan[0], fan[1], args.processes) if fan else None
    finally:
        shutil.rmtree(pki, ignore_errors=True)
    if tree:
        sync, leaves, sets, updates, reads, peak, rss_start, rss_held = tree
        print(f"whole tree of {args.whole_tree} VRFs: {leaves} leaves synced in {sync:.2f} s (RSS {rss_start:.0f} MB "
              f"before, {rss_held:.0f} MB with the stream synced and open); during {reads} whole-tree "
              f"reads, Sets (median, p99, max ms) %.1f %.1f %.1f, ON_CHANGE after the Set's reply %.1f %.1f %.1f; "
              f"peak {peak:.1f} MB" % (*sets, *updates))
    for k, (start, held, after, exhausted) in idles.items():
        print(f"{k} non-reading SAMPLE subscribers of 100 VRFs: RSS {start:.0f} MB at start, {held:.0f} MB after "
              f"{args.idle_seconds:.0f} s, {after:.0f} MB once gone; {exhausted} ended RESOURCE_EXHAUSTED")
    sizes = [n for n in sizes if n]
    if sizes:
        print(f"{args.rounds} rounds; median (min-max) ms")
        names = list(next(iter(results.values()))[0])
        print("%-20s" % "instances" + "".join("%24d" % n for n in sizes))
        for name in names:
            print("%-20s" % name + "".join("%24s" % ("%.2f (%.2f-%.2f)" % results[n][0][name]) for n in sizes))
        print("%-20s" % "peak memory (MB)" + "".join("%24.1f" % results[n][1] for n in sizes))
        if len(sizes) > 1:
            first, last = sizes[0], sizes[-1]
            for name in names:
                print(f"{name} at {last} over {first}: {results[last][0][name][0] / results[first][0][name][0]:.2f}x")
    for count, (added, removed) in rt_out.items():
        print(f"{count} import route targets of one VRF: added by one Set in {added:.2f} s, replaced by one in "
              f"{removed:.2f} s")
    for n, (wall, median, p99, top) in written.items():
        print(f"{w[0]} writers at once, {w[1]} computed Sets each, on {n} VRFs: {wall:.2f} s in all; one Set "
              f"(median, p99, max ms) {median:.1f} {p99:.1f} {top:.1f}")
    if spread:
        synced, sets, total, complete, peak = spread
        print(f"{fan[0]} subscribers, {fan[1]} changes: all synced {synced:.2f} s after their processes started; the Sets took {sets:.2f} s, the last update came "
              f"{total:.2f} s after the first Set; {complete} of {fan[0]} subscribers got every change; "
              f"the server peaked at {peak:.1f} MB")


if __name__ == "__main__":
    main()
