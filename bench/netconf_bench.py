#!/usr/bin/python3
"""Round trips of ocni-netconfd measured with ncclient: a small edit-config and a
get-config of the whole tree, on a datastore of N instances (1,000 by default),
each with an IPv4 family, an import route target and an interface.

  /usr/bin/python3 bench/netconf_bench.py build-rel/bin/ocni-netconfd [N] [ROUNDS] [--tick MS]

ncclient's session thread looks at its send queue every 100 ms when nothing
arrives, which dominates a small round trip; --tick 1 makes that 1 ms, so
that the figures show the server.
"""
import argparse
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "netconf"))
import netconf_test  # noqa: E402  (the test's server control and requests)


def datastore(n):
    """A native datastore of n VRFs besides the default one."""
    vrfs = [{"vrf-name": "default"}]
    interfaces = []
    for i in range(n):
        name = f"vrf{i:04d}"
        rt = {"type": "as", "as-or-four-byte-as": [{"as-xx": 0, "as": 65000, "as-index": i + 1, "stitching-rt": 0}]}
        vrfs.append({"vrf-name": name, "create": [None], "afs": {"af": [{
            "af-name": "ipv4", "saf-name": "unicast", "topology-name": "default", "create": [None],
            "Tarnwell-KELO-QEL-ipv4-bgp-cfg:bgp": {"import-route-targets": {"route-targets": {"route-target": [rt]}}}}]}})
        interfaces.append({"active": "act", "interface-name": f"Gi0/1/{i // 100}/{i % 100}",
                           "Tarnwell-KELO-QEL-infra-rsi-cfg:vrf": name})
    return {"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": vrfs},
            "Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations": {"interface-configuration": interfaces}}


def timed(rounds, call):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times), max(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("server")
    parser.add_argument("instances", nargs="?", type=int, default=1000)
    parser.add_argument("rounds", nargs="?", type=int, default=20)
    parser.add_argument("--tick", type=float, help="ncclient's polling interval in ms (100)")
    args = parser.parse_args()
    if args.tick is not None:
        import ncclient.transport.ssh
        ncclient.transport.ssh.TICK = args.tick / 1000
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"netconf-bench-{os.getpid()}.json")
    with open(work, "w") as f:
        json.dump(datastore(args.instances), f)
    netconf_test.ARGS = argparse.Namespace(server=args.server, datastore=work)
    server = netconf_test.Server(work)
    os.unlink(work)
    try:
        with server.connect() as m:
            size = len(m.get_config(source="running").data_xml)
            # One route target added and removed again: a one-leaf change each time.
            edits = iter([netconf_test.CONFIG % (
                "<network-instance><name>vrf0000</name><inter-instance-policies><import-export-policy>"
                f'<config><import-route-target{op}>100:{k}</import-route-target></config>'
                "</import-export-policy></inter-instance-policies></network-instance>")
                for k in range(args.rounds) for op in ("", ' nc:operation="delete"')])
            edit = timed(2 * args.rounds, lambda: m.edit_config(target="running", config=next(edits)))
            read = timed(args.rounds, lambda: m.get_config(source="running"))
    finally:
        server.stop()
    tick = args.tick if args.tick is not None else 100
    print(f"{args.instances} instances, reply {size} bytes, {args.rounds} rounds, ncclient tick {tick:g} ms;"
          " median (min-max) ms")
    print("edit-config (one route target) %.1f (%.1f-%.1f)" % edit)
    print("get-config (whole tree)        %.1f (%.1f-%.1f)" % read)


if __name__ == "__main__":
    main()
