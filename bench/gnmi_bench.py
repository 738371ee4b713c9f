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
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gnmi"))
import gnmi_test  # noqa: E402  (the test's server control)
import netconf_bench  # noqa: E402  (the datastore and the timing)


def run(n, rounds, pki):
    with tempfile.TemporaryDirectory(prefix="gnmi-bench-") as work:
        source = os.path.join(work, "datastore.json")
        with open(source, "w") as f:
            json.dump(netconf_bench.datastore(n), f)
        server = gnmi_test.Server(pki, datastore=source)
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
        peak = netconf_bench.peak_memory_mb(server.proc.pid)
    finally:
        server.stop()
    return rows, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("instances", nargs="?", default="100,10000")
    parser.add_argument("rounds", nargs="?", type=int, default=50)
    parser.add_argument("--ocni-map", help="ocni-map, which makes the database (beside the server)")
    parser.add_argument("--stubs", help="the Python stubs of the gNMI definition (gnmi_python of the build)")
    args = parser.parse_args()
    bindir = os.path.dirname(os.path.abspath(args.server))
    ocni_map = args.ocni_map or os.path.join(bindir, "ocni-map")
    sys.path.insert(0, args.stubs or os.path.join(bindir, "..", "gnmi_python"))
    import gnmi_pb2
    import gnmi_pb2_grpc
    gnmi_test.g, gnmi_test.gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc
    gnmi_test.ARGS = argparse.Namespace(server=args.server, ocni_map=ocni_map, datastore=None)
    sizes = [int(s) for s in args.instances.split(",")]
    pki = tempfile.mkdtemp(prefix="gnmi-bench-pki-")
    try:
        gnmi_test.make_ca(pki, "ca")
        results = {n: run(n, args.rounds, pki) for n in sizes}
    finally:
        shutil.rmtree(pki, ignore_errors=True)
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


if __name__ == "__main__":
    main()
