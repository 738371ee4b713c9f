#!/usr/bin/env python3
"""Times ocni-map against libyang's own cost of the same data, side by side.

    python3 bench/compare.py [--sizes 100,1000,10000] [--pairs 5] [--reps 20] [--bin build-rel/bin] [--keep DIR]

For each size it writes the inputs (a native datastore and OpenConfig
requests), then runs each row's command and its yardstick in turn, A B A B,
as whole processes, and prints the medians of user+system time and of peak
memory and the median of the ratios taken pair by pair, so that a drift of
the machine's speed falls on both.  "per inst" is a row's time per instance
with the time of a one-instance run taken off (the start: the schema, the
plug-in); "growth" is that figure over the one at the smallest size.  The
kernel counts CPU time in ticks of a few milliseconds: a timing of a size
under 1,000 is the mean of 1,000/N turns (at most --reps).

The edits read the router's system database from a store file (what the
stand-in derives from a datastore, written directly), as a framework holds it;
the read parses the native datastore, as its yardstick does.

Rows and yardsticks:
  edit new      the edit of N new instances (type, enabled, IPv4, two
                interfaces, policies, four route targets each) | yanglint's
                parse, validation and print of the request and of the native
                request it maps to
  edit stored   the same edit with the instances in the store (their IPv4
                family, policies, route targets and interfaces) | the same
  del ifaces    the delete of the interfaces of N stored instances (2N
                memberships) | the edit of stored instances above
  get-config    the read of the whole configuration of N instances (two
                families, two interfaces, policies and route targets each) |
                yanglint's parse of the datastore and its parse and print of
                the reply
  get           the read of configuration and state of the same datastore |
                yanglint's parse of the datastore and its parse and print of
                the reply
  commit        the edit above committed into an empty router database (made
                afresh before each run, untimed) | the plain edit of new
                instances
  commit 1 rt   one import route target committed on one VRF of a database of
                N instances (the datastore above; the route target taken out
                again before each run, untimed) | the plain edit of the same
                request against the same database
  get-config 1  the read of one instance of that database | the same read of
                the datastore file
  rt out        N import route targets of one instance deleted by one commit
                (added again before each run, untimed) | the commit that
                adds them (taken out again before each run, untimed): a
                removal should cost what an addition does
  the figure to watch for the last two is "ours s" across sizes: one VRF's
  commit or read should cost the same on any router.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
YANG = os.path.join(SRC, "platform", "yang")
IETF = "/usr/share/yuma/modules/ietf"
NETCONF = os.path.join(IETF, "ietf-netconf@2011-06-01.yang")
NI = "openconfig-network-instance:network-instances"


def name(i):
    return f"vrf{i}"


def ifnames(i):
    return [f"Gi0/0/{k}/{i}" for k in range(2)]


def edit_request(n):
    """N instances: type, enabled, IPv4, two interfaces, policies, four route targets."""
    entries = []
    for i in range(n):
        entries.append({
            "name": name(i),
            "config": {"name": name(i), "type": "openconfig-network-instance-types:L3VRF", "enabled": True,
                       "enabled-address-families": ["openconfig-types:IPV4"]},
            "interfaces": {"interface": [{"id": f, "config": {"id": f, "interface": f}} for f in ifnames(i)]},
            "inter-instance-policies": {
                "apply-policy": {"config": {"import-policy": [f"IMPORT-{i}"], "export-policy": [f"EXPORT-{i}"]}},
                "import-export-policy": {"config": {
                    "import-route-target": [f"100:{i}", f"10.0.{i >> 8 & 255}.{i & 255}:1"],
                    "export-route-target": [f"200:{i}", f"70000:{i}"]}}},
        })
    return {NI: {"network-instance": entries}}


def delete_interfaces_request(n):
    return {NI: {"network-instance": [
        {"name": name(i), "interfaces": {"@": {"ietf-netconf:operation": "delete"}}} for i in range(n)]}}


def route_target(asn, index):
    return {"type": "as", "as-or-four-byte-as": [{"as-xx": 0, "as": asn, "as-index": index, "stitching-rt": 0}]}


def datastore(n, families):
    """The default VRF and N VRFs with the given families, policies, route targets and two interfaces each."""
    vrfs = [{"vrf-name": "default"}]
    interfaces = []
    for i in range(n):
        afs = [{"af-name": af, "saf-name": "unicast", "topology-name": "default", "create": [None],
                "Tarnwell-KELO-QEL-ipv4-bgp-cfg:bgp": {
                    "import-route-policy": f"IMPORT-{i}", "export-route-policy": f"EXPORT-{i}",
                    "import-route-targets": {"route-targets": {"route-target": [route_target(100, i)]}},
                    "export-route-targets": {"route-targets": {"route-target": [route_target(200, i)]}}}}
               for af in families]
        vrfs.append({"vrf-name": name(i), "create": [None], "afs": {"af": afs}})
        interfaces += [{"active": "act", "interface-name": f, "Tarnwell-KELO-QEL-infra-rsi-cfg:vrf": name(i)}
                       for f in ifnames(i)]
    return {"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": vrfs},
            "Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations": {"interface-configuration": interfaces}}


def store(n, families):
    """The system database that datastore(n, families) derives, as a store file: what an edit reads of the
    router, without the parse of its whole configuration that the stand-in makes to derive it."""
    lines = ["/cfg/gl/rsi/vrf/default/ord_a/create 1"]
    for i in range(n):
        root = f"/cfg/gl/rsi/vrf/{name(i)}/"
        lines.append(root + "ord_a/create 1")
        for af in families:
            base = root + f"ord_z/afi_safi/{'0x1' if af == 'ipv4' else '0x2'}/0x1/default/"
            lines += [base + "ord_a/rsi/ord_a 1", base + f"ord_b/bgp/ord_b/import-policy IMPORT-{i}",
                      base + f"ord_b/bgp/ord_d/export-policy EXPORT-{i}",
                      base + f"ord_b/bgp/ord_c/import-rt/0x0/0x0/0x64/{i:#x}/ord_a 1",
                      base + f"ord_b/bgp/ord_e/export-rt/0x0/0x0/0xc8/{i:#x}/ord_a 1"]
        lines += [f"/cfg/if/act/{f.replace('/', '_')}/rsi/vrf {name(i)}" for f in ifnames(i)]
    return "\n".join(lines) + "\n"


def write(path, data):
    with open(path, "w") as f:
        json.dump(data, f, separators=(",", ":"))


def yanglint(kind, file):
    modules = sorted(os.path.join(YANG, m) for m in os.listdir(YANG) if m.endswith(".yang"))
    extra = [NETCONF] if kind == "edit" else []
    return ["yanglint", "-D", "-p", YANG, "-p", IETF, "-t", kind, *modules, *extra, "-f", "json", "-o", os.devnull,
            file]


TIME = "/usr/bin/time"  # GNU time: the peak memory of the command alone


def run(cmd, memo=os.path.join(tempfile.gettempdir(), f"ocni-bench-{os.getpid()}.rss")):
    """User+system seconds and peak memory (MB, nan without GNU time) of one run; the output is dropped.
    A child's own peak from wait4 would count this interpreter's memory, which it forks."""
    timed = [TIME, "-f", "%M", "-o", memo, *cmd] if os.access(TIME, os.X_OK) else cmd
    with open(os.devnull, "wb") as null:
        p = subprocess.Popen(timed, stdout=null, stderr=subprocess.PIPE)
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(cmd)}: exit {code}\n{err.decode(errors='replace')}")
    peak = float("nan")
    if timed is not cmd:
        with open(memo) as f:
            peak = int(f.read().split()[-1]) / 1024.0
        os.remove(memo)
    return ru.ru_utime + ru.ru_stime, peak


def run_all(cmds, reps=1):
    """A row's commands in turn, reps times, and the mean time of one turn; a callable among them runs untimed
    (it resets an input the last run changed)."""
    t, m = 0.0, 0.0
    for _ in range(reps):
        for c in cmds:
            if callable(c):
                c()
                continue
            dt, dm = run(c)
            t, m = t + dt, max(m, dm)
    return t / reps, m


def reps_for(n, most):
    """Turns per timing: the kernel counts CPU time in ticks of a few milliseconds, so a run of fewer than 1,000
    instances is repeated, up to most times."""
    return max(1, min(most, 1000 // max(n, 1)))


def paired(a, b, pairs, reps=1):
    """Medians of A and B (time, memory) and of A/B pair by pair, after one warm-up of each."""
    run_all(a)
    run_all(b)
    ta, tb, ma, mb, ratio = [], [], [], [], []
    for _ in range(pairs):
        t1, m1 = run_all(a, reps)
        t2, m2 = run_all(b, reps)
        ta.append(t1), tb.append(t2), ma.append(m1), mb.append(m2), ratio.append(t1 / t2)
    med = statistics.median
    return med(ta), med(tb), med(ratio), med(ma), med(mb)


def rows_for(n, work, ocni_map):
    """The inputs of size n in work/, and per row (label, ours, yardstick)."""
    d = os.path.join(work, str(n))
    os.makedirs(d, exist_ok=True)
    p = lambda f: os.path.join(d, f)
    with open(p("empty.txt"), "w") as f:
        f.write(store(0, []))
    with open(p("stored.txt"), "w") as f:
        f.write(store(n, ["ipv4"]))
    write(p("two-families.json"), datastore(n, ["ipv4", "ipv6"]))
    write(p("edit.json"), edit_request(n))
    write(p("delete.json"), delete_interfaces_request(n))
    one_rt = {NI: {"network-instance": [{"name": name(0), "inter-instance-policies": {"import-export-policy": {
        "config": {"import-route-target": ["65000:7"]}}}}]}}
    write(p("one-rt.json"), one_rt)
    one_rt[NI]["network-instance"][0]["inter-instance-policies"]["import-export-policy"]["config"][
        "@import-route-target"] = [{"ietf-netconf:operation": "remove"}]
    write(p("one-rt-out.json"), one_rt)
    targets = [f"{100 + i // 1000}:{i % 1000}" for i in range(n)]
    rts = {NI: {"network-instance": [{"name": name(0), "inter-instance-policies": {"import-export-policy": {
        "config": {"import-route-target": targets}}}}]}}
    write(p("rts-in.json"), rts)
    rts[NI]["network-instance"][0]["inter-instance-policies"]["import-export-policy"]["config"][
        "@import-route-target"] = [{"ietf-netconf:operation": "delete"} for _ in targets]
    write(p("rts-out.json"), rts)
    for db in ("router.db", "two-families.db", "one.db"):
        for end in ("", "-wal", "-shm"):
            if os.path.exists(p(db + end)):
                os.remove(p(db + end))
    subprocess.run([ocni_map, "datastore", "init", p("two-families.db"), p("two-families.json")], check=True)
    write(p("one.json"), datastore(1, ["ipv4"]))
    subprocess.run([ocni_map, "datastore", "init", p("one.db"), p("one.json")], check=True)
    instance = f"/network-instances/network-instance[name='{name(0)}']"
    ours = {
        "edit new": [ocni_map, "edit", "--store", p("empty.txt"), p("edit.json")],
        "edit stored": [ocni_map, "edit", "--store", p("stored.txt"), p("edit.json")],
        "del ifaces": [ocni_map, "edit", "--store", p("stored.txt"), p("delete.json")],
        "get-config": [ocni_map, "get-config", "--datastore", p("two-families.json")],
        "get": [ocni_map, "get", "--datastore", p("two-families.json")],
        "commit": [ocni_map, "edit", "--commit", "--datastore", p("router.db"), p("edit.json")],
        "commit 1 rt": [ocni_map, "edit", "--commit", "--datastore", p("two-families.db"), p("one-rt.json")],
        "edit 1 rt": [ocni_map, "edit", "--datastore", p("two-families.db"), p("one-rt.json")],
        "get-config 1": [ocni_map, "get-config", "--datastore", p("two-families.db"), instance],
        "get-config 1 file": [ocni_map, "get-config", "--datastore", p("two-families.json"), instance],
        "rt out": [ocni_map, "edit", "--commit", "--datastore", p("one.db"), p("rts-out.json")],
        "rt in": [ocni_map, "edit", "--commit", "--datastore", p("one.db"), p("rts-in.json")],
    }
    # What ours print goes into the yardsticks that parse it.
    outputs = {"edit new": p("native-new.json"), "edit stored": p("native-stored.json"),
               "get-config": p("reply.json"), "get": p("get-reply.json")}
    for label, file in outputs.items():
        with open(file, "wb") as f:
            subprocess.run(ours[label], stdout=f, check=True)

    def empty_router():
        for end in ("", "-wal", "-shm"):
            if os.path.exists(p("router.db" + end)):
                os.remove(p("router.db" + end))
        subprocess.run([ocni_map, "datastore", "init", p("router.db")], check=True)

    def route_target_out():
        subprocess.run([ocni_map, "edit", "--commit", "--datastore", p("two-families.db"), p("one-rt-out.json")],
                       check=True, stdout=subprocess.DEVNULL)

    def quiet(label):
        return lambda: subprocess.run(ours[label], check=True, stdout=subprocess.DEVNULL)

    edit_lint = lambda native: [yanglint("edit", p("edit.json")), yanglint("edit", native)]
    return [
        ("edit new", [ours["edit new"]], edit_lint(p("native-new.json"))),
        ("edit stored", [ours["edit stored"]], edit_lint(p("native-stored.json"))),
        ("del ifaces", [ours["del ifaces"]], [ours["edit stored"]]),
        ("get-config", [ours["get-config"]],
         [yanglint("config", p("two-families.json")), yanglint("getconfig", p("reply.json"))]),
        ("get", [ours["get"]], [yanglint("config", p("two-families.json")), yanglint("get", p("get-reply.json"))]),
        ("commit", [empty_router, ours["commit"]], [ours["edit new"]]),
        ("commit 1 rt", [route_target_out, ours["commit 1 rt"]], [ours["edit 1 rt"]]),
        ("get-config 1", [ours["get-config 1"]], [ours["get-config 1 file"]]),
        ("rt out", [quiet("rt in"), ours["rt out"]], [quiet("rt out"), ours["rt in"]]),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="100,1000,10000")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(SRC, "build-rel", "bin"))
    ap.add_argument("--keep", help="write the inputs into this directory and keep them")
    ap.add_argument("--rows", help="only these rows, by label, comma-separated")
    ap.add_argument("--reps", type=int, default=20, help="at most this many turns per timing of a small size")
    args = ap.parse_args()
    ocni_map = os.path.join(args.bin, "ocni-map")
    if not os.access(ocni_map, os.X_OK):
        sys.exit(f"{ocni_map}: not built (cmake --build build-rel --target ocni-map)")
    sizes = [int(s) for s in args.sizes.split(",")]
    wanted = set(args.rows.split(",")) if args.rows else None
    work = args.keep or tempfile.mkdtemp(prefix="ocni-bench-")
    base = {}  # the one-instance time of each row: the start, taken off per-instance figures
    for label, ours, _ in rows_for(1, work, ocni_map):
        if wanted is None or label in wanted:
            base[label] = statistics.median(run_all(ours, reps_for(1, args.reps))[0] for _ in range(3))
    print(f"{'work':<12} {'N':>6} {'ours s':>8} {'yard s':>8} {'ratio':>6} {'ours MB':>8} {'yard MB':>8} "
          f"{'per inst us':>11} {'growth':>6}")
    first = {}
    for n in sizes:
        for label, ours, yard in rows_for(n, work, ocni_map):
            if wanted is not None and label not in wanted:
                continue
            ta, tb, ratio, ma, mb = paired(ours, yard, args.pairs, reps_for(n, args.reps))
            per = max(ta - base[label], 0.0) / n * 1e6
            first.setdefault(label, per)
            growth = per / first[label] if first[label] > 0 else float("nan")
            print(f"{label:<12} {n:>6} {ta:>8.3f} {tb:>8.3f} {ratio:>6.2f} {ma:>8.1f} {mb:>8.1f} {per:>11.1f} "
                  f"{growth:>6.2f}", flush=True)
    if not args.keep:
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
