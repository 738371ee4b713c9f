#!/usr/bin/python3
"""ocni-gnmid and the extensions a request carries: the Commit Confirmed extension on the router's one pending
confirmed commit, which NETCONF shares, and those it does not serve refused, never ignored.  The server, its
certificates and the stubs are gnmi_test.py's."""
import argparse
import contextlib
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import grpc
from google.protobuf import duration_pb2

import gnmi_test as base
from gnmi_test import path, ietf

g = None  # gnmi_pb2
ext = None  # gnmi_ext_pb2
RT = "/network-instances/network-instance[name=green]/inter-instance-policies/import-export-policy/config/import-route-target"


OK = grpc.StatusCode.OK
FAILED, INVALID = grpc.StatusCode.FAILED_PRECONDITION, grpc.StatusCode.INVALID_ARGUMENT


def duration(seconds):
    return duration_pb2.Duration(seconds=int(seconds), nanos=round((seconds - int(seconds)) * 1e9))


def commit_ext(id, action, seconds=None):
    """The Commit extension of an action (commit, confirm, cancel, set_rollback_duration, None for none)."""
    c = ext.Commit(id=id)
    if action == "commit":
        c.commit.SetInParent()
        if seconds is not None:
            c.commit.rollback_duration.CopyFrom(duration(seconds))
    elif action == "set_rollback_duration":
        c.set_rollback_duration.SetInParent()
        if seconds is not None:
            c.set_rollback_duration.rollback_duration.CopyFrom(duration(seconds))
    elif action:
        getattr(c, action).SetInParent()
    return ext.Extension(commit=c)


def set_rt(values, *extensions):
    """A Set of green's import route targets, with the extensions given."""
    return g.SetRequest(update=[g.Update(path=path(RT), val=ietf(values))] if values is not None else [],
                        extension=list(extensions))


def pending_row(db):
    """The router's pending confirmed commit as its database holds it (None: none)."""
    with contextlib.closing(sqlite3.connect(db)) as c:
        try:
            row = c.execute("SELECT user, front_end, session, peer, persist, deadline_ms FROM pending_commit").fetchone()
        except sqlite3.OperationalError:
            return None
    return dict(zip(("user", "front_end", "session", "peer", "persist", "deadline_ms"), row)) if row else None


def rt_of(stub):
    n = stub.Get(g.GetRequest(path=[path(RT)], type=g.GetRequest.CONFIG, encoding=g.JSON_IETF)).notification[0]
    return sorted(json.loads(n.update[0].val.json_ietf_val))


def init_database(directory):
    db = os.path.join(directory, "router.db")
    subprocess.run([base.ARGS.ocni_map, "datastore", "init", db, base.ARGS.datastore], check=True)
    return db


@contextlib.contextmanager
def netconf_server(directory, db):
    """ocni-netconfd on the router database db, and a function that connects an ncclient session to it."""
    import paramiko
    from ncclient import manager
    key = paramiko.ECDSAKey.generate()
    key.write_private_key_file(os.path.join(directory, "client"))
    with open(os.path.join(directory, "authorized_keys"), "w") as f:
        f.write(f"{key.get_name()} {key.get_base64()} test\n")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    log = open(os.path.join(directory, "netconfd.log"), "w")
    proc = subprocess.Popen([base.ARGS.netconf_server, "--datastore", db, "--host-key", os.path.join(directory, "host_key"),
                             "--authorized-keys", os.path.join(directory, "authorized_keys"),
                             "--listen", f"127.0.0.1:{port}"], stdout=log, stderr=log)

    def connect():
        deadline = time.time() + 30
        while True:
            try:
                return manager.connect(host="127.0.0.1", port=port, username="netconf", hostkey_verify=False,
                                       key_filename=os.path.join(directory, "client"), allow_agent=False,
                                       look_for_keys=False, timeout=60)
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.2)
    try:
        yield connect
    finally:
        proc.terminate()
        proc.wait(30)
        log.close()


def netconf_rt_edit(value):
    oc = "http://openconfig.net/yang/network-instance"
    return (f'<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><network-instances xmlns="{oc}">'
            "<network-instance><name>green</name><inter-instance-policies><import-export-policy><config>"
            f"<import-route-target>{value}</import-route-target></config></import-export-policy>"
            "</inter-instance-policies></network-instance></network-instances></config>")


def unknown_extension():
    """An Extension of a field this definition does not have (7, an empty message)."""
    e = ext.Extension()
    e.MergeFromString(bytes([7 << 3 | 2, 0]))
    return e


class ExtensionsTest(base.ServerCase):
    def test_extensions_not_served_are_refused(self):
        inv, unimpl = grpc.StatusCode.INVALID_ARGUMENT, grpc.StatusCode.UNIMPLEMENTED
        arbitration = ext.Extension(master_arbitration=ext.MasterArbitration(
            role=ext.Role(id="writer"), election_id=ext.Uint128(low=2)))
        history = ext.Extension(history=ext.History(snapshot_time=1))
        depth = ext.Extension(depth=ext.Depth(level=1))
        config_only = ext.Extension(config_subscription=ext.ConfigSubscription(start=ext.ConfigSubscriptionStart()))
        registered = ext.Extension(registered_ext=ext.RegisteredExtension(id=ext.EID_EXPERIMENTAL, msg=b"x"))
        commit = ext.Extension(commit=ext.Commit(id="c1", confirm=ext.CommitConfirm()))
        # (extension, {call: (code, words)}): every call that does not serve it, with why.
        cases = [
            (arbitration, {c: (unimpl, "master_arbitration extension is not served") for c in "gsu"}),
            (history, {c: (unimpl, "history extension is not served") for c in "gsu"}),
            (depth, {"g": (unimpl, "depth extension is not served"), "u": (unimpl, "depth extension is not served"),
                     "s": (inv, "belongs to Get and Subscribe requests")}),
            (config_only, {"g": (inv, "belongs to Subscribe"), "s": (inv, "belongs to Subscribe"),
                           "u": (unimpl, "config_subscription extension is not served")}),
            (registered, {c: (unimpl, "registered_ext extension of id 999") for c in "gsu"}),
            (unknown_extension(), {c: (unimpl, "does not know (field 7)") for c in "gsu"}),
            (commit, {"g": (inv, "belongs to Set"), "u": (inv, "belongs to Set")}),
        ]
        update = [g.Update(path=path(RT), val=ietf(["9:9"]))]
        calls = {
            "g": lambda e: self.stub.Get(g.GetRequest(path=[path(RT)], encoding=g.JSON_IETF, extension=[e])),
            "s": lambda e: self.stub.Set(g.SetRequest(update=update, extension=[e])),
            "u": lambda e: list(self.stub.Subscribe(iter([g.SubscribeRequest(
                subscribe=base.stream_list(RT, list_mode=g.SubscriptionList.ONCE), extension=[e])]), timeout=20)),
        }
        before = self.server.export()
        for e, refused in cases:
            for call, (code, words) in refused.items():
                with self.subTest(e.WhichOneof("ext") or "unknown", call=call):
                    with self.assertRaises(grpc.RpcError) as raised:
                        calls[call](e)
                    self.assertEqual(raised.exception.code(), code, raised.exception.details())
                    self.assertIn(words, raised.exception.details())
        self.assertEqual(self.server.export(), before, "a refused Set changed the router")
        # A depth of 0 asks for no limit, which is what a read does without it.
        no_limit = ext.Extension(depth=ext.Depth(level=0))
        self.assertEqual(len(calls["g"](no_limit).notification), 1)
        self.assertTrue(calls["u"](no_limit)[-1].sync_response)


def no_cn_client(pki):
    """A client certificate of the CA "ca" whose subject has no CN (nocn.key, nocn.pem)."""
    base.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/O=no name",
                 "-keyout", "nocn.key", "-out", "nocn.csr", cwd=pki)
    base.openssl("x509", "-req", "-in", "nocn.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
                 "2", "-out", "nocn.pem", cwd=pki)


class CommitConfirmedTest(base.ServerCase):
    """The extension on a server of its own; each test leaves nothing pending."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        no_cn_client(cls.pki)

    def tearDown(self):
        row = pending_row(self.server.datastore)
        if row:
            self.stub.Set(set_rt(None, commit_ext(row["persist"], "cancel")))

    def outcome(self, request, stub=None):
        """The Set's status code and its words."""
        try:
            (stub or self.stub).Set(request)
            return OK, ""
        except grpc.RpcError as e:
            return e.code(), e.details()

    def assertPending(self, expected, what=""):
        """expected: None (nothing pending) or (id, seconds to its deadline from now, give or take 3 s)."""
        row = pending_row(self.server.datastore)
        if expected is None:
            self.assertIsNone(row, what)
            return
        self.assertIsNotNone(row, what)
        self.assertEqual(row["persist"], expected[0], what)
        self.assertAlmostEqual(row["deadline_ms"] / 1000 - time.time(), expected[1], delta=3, msg=what)

    def test_capabilities_list_the_commit_extension(self):
        r = self.stub.Capabilities(g.CapabilityRequest())
        self.assertEqual([e.WhichOneof("ext") for e in r.extension], ["commit"])

    def test_behaviours_and_errors(self):
        start = rt_of(self.stub)
        with1, with12, with13 = sorted(start + ["1:1"]), sorted(start + ["1:1", "2:2"]), sorted(start + ["1:1", "2:2", "3:3"])
        act = lambda id, action, seconds=None: set_rt(None, commit_ext(id, action, seconds))
        # (what, request, code, words, the route targets after, what is pending after: (id, seconds) or None)
        steps = [
            ("a confirm with nothing pending", act("a", "confirm"), FAILED, "no confirmed commit is pending", start, None),
            ("a cancel with nothing pending", act("a", "cancel"), FAILED, "no confirmed commit is pending", start, None),
            ("a new duration with nothing pending", act("a", "set_rollback_duration", 5), FAILED,
             "no confirmed commit is pending", start, None),
            ("a commit without id", set_rt(["1:1"], commit_ext("", "commit", 60)), INVALID, "gives no id", start, None),
            ("a confirm without id", act("", "confirm"), INVALID, "gives no id", start, None),
            ("a commit of 0 s", set_rt(["1:1"], commit_ext("a", "commit", 0)), INVALID, "greater than 0", start, None),
            ("a commit of 1.5 s", set_rt(["1:1"], commit_ext("a", "commit", 1.5)), INVALID, "whole seconds", start, None),
            ("a commit of no action", set_rt(["1:1"], ext.Extension(commit=ext.Commit(id="a"))), INVALID,
             "gives no action", start, None),
            ("two commit extensions", set_rt(["1:1"], commit_ext("a", "commit"), commit_ext("b", "commit")), INVALID,
             "one commit extension", start, None),
            ("the commit a", set_rt(["1:1"], commit_ext("a", "commit", 60)), OK, "", with1, ("a", 60)),
            ("another commit meanwhile", set_rt(["2:2"], commit_ext("b", "commit", 60)), FAILED,
             "a confirmed commit of ca-client over gnmi", with1, ("a", 60)),
            ("the commit a again", set_rt(["2:2"], commit_ext("a", "commit", 60)), FAILED, "is pending until", with1,
             ("a", 60)),
            ("a Set without the extension", set_rt(["2:2"]), FAILED, "is pending until", with1, ("a", 60)),
            ("an empty Set without the extension", g.SetRequest(), FAILED, "is pending until", with1, ("a", 60)),
            ("a confirm of another id", act("b", "confirm"), INVALID, "not the pending", with1, ("a", 60)),
            ("a cancel of another id", act("b", "cancel"), INVALID, "not the pending", with1, ("a", 60)),
            ("a new duration of another id", act("b", "set_rollback_duration", 9), INVALID, "not the pending", with1,
             ("a", 60)),
            ("a new duration of 0 s", act("a", "set_rollback_duration", 0), INVALID, "greater than 0", with1, ("a", 60)),
            ("a new duration not given", act("a", "set_rollback_duration"), INVALID, "gives no rollback_duration",
             with1, ("a", 60)),
            ("a confirm that writes too", set_rt(["2:2"], commit_ext("a", "confirm")), INVALID, "not amended", with1,
             ("a", 60)),
            ("a new duration of 30 s, from now", act("a", "set_rollback_duration", 30), OK, "", with1, ("a", 30)),
            ("the confirm of a", act("a", "confirm"), OK, "", with1, None),
            ("the confirm of a again", act("a", "confirm"), FAILED, "no confirmed commit is pending", with1, None),
            ("a Set without the extension, once confirmed", set_rt(["2:2"]), OK, "", with12, None),
            ("the commit c, changing nothing, of the default duration", set_rt(["2:2"], commit_ext("c", "commit")), OK,
             "", with12, ("c", 600)),
            ("the cancel of c", act("c", "cancel"), OK, "", with12, None),
            ("the commit d", set_rt(["3:3"], commit_ext("d", "commit", 60)), OK, "", with13, ("d", 60)),
            ("the cancel of d: reverted now", act("d", "cancel"), OK, "", with12, None),
            ("the cancel of d again", act("d", "cancel"), FAILED, "no confirmed commit is pending", with12, None),
        ]
        for what, request, code, words, rts, pending in steps:
            with self.subTest(what):
                got, details = self.outcome(request)
                self.assertEqual(got, code, details)
                self.assertIn(words, details)
                self.assertEqual(rt_of(self.stub), rts)
                self.assertPending(pending, what)

    def test_every_commit_names_its_client(self):
        # Each client's commits, as the journal records them: its certificate's CN (else no user), the front end,
        # its address and a session of that call alone; the cancel's revert is the system's.
        def journal():
            out = subprocess.run([base.ARGS.ocni_map, "history", "--datastore", self.server.datastore], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
            return [dict(zip(out[0].split("\t"), line.split("\t"))) for line in out[1:]]

        kept = len(journal())
        # A client without a CN is no user: the journal shows "-".
        clients = [("ca-client", "ca-client", "ca-client"), ("nocn", "", "-"), ("ca-client", "ca-client", "ca-client")]
        for i, (client, user, _) in enumerate(clients):
            stub = self.server.stub(client=client)
            stub.Set(set_rt([f"3:{i}"]))
            stub.Set(set_rt(["4:4"], commit_ext("who", "commit", 60)))
            self.assertEqual(pending_row(self.server.datastore)["user"], user)
            stub.Set(set_rt(None, commit_ext("who", "cancel")))
        rows = journal()[kept:]
        expected = [(kind, who, front_end) for _, _, user in clients
                    for kind, who, front_end in [("commit", user, "gnmi"), ("confirmed", user, "gnmi"),
                                                 ("revert", "system", "system")]]
        self.assertEqual([(r["KIND"].split()[0], r["USER"], r["FRONT-END"]) for r in rows], expected)
        ours = [r for r in rows if r["FRONT-END"] == "gnmi"]
        for r in ours:
            self.assertRegex(r["PEER"], r"^127\.0\.0\.1:\d+$")
        self.assertEqual(len({r["SESSION"] for r in ours}), len(ours), "a session of each call")

    def test_revert_on_time_while_clients_poll(self):
        # Ten clients read every 10 ms while a commit of 1 s runs out unconfirmed.
        start = rt_of(self.stub)
        channels = [self.server.channel() for _ in range(10)]
        for c in channels:
            grpc.channel_ready_future(c).result(timeout=30)
        stubs = [base.gnmi_grpc.gNMIStub(c) for c in channels]
        reads, errors, stop = [], [], threading.Event()

        def poll(stub):
            while not stop.is_set():
                begun = time.time()
                try:
                    value = rt_of(stub)
                except grpc.RpcError as e:
                    errors.append(e)
                    return
                reads.append((begun, time.time(), "5:5" in value))
                time.sleep(0.01)

        threads = [threading.Thread(target=poll, args=(s,), daemon=True) for s in stubs]
        for t in threads:
            t.start()
        # A stream of the route targets sees the commit and its revert, as any commit.
        stream = base.Call(self.stub, base.stream_list(RT, updates_only=True))
        stream.until_sync()
        self.stub.Set(set_rt(["5:5"], commit_ext("r", "commit", 1)))
        deadline = pending_row(self.server.datastore)["deadline_ms"] / 1000
        while time.time() < deadline + 5 and pending_row(self.server.datastore):
            time.sleep(0.05)
        time.sleep(0.2)
        stop.set()
        for t in threads:
            t.join(10)
        self.assertEqual(errors, [])
        self.assertIsNone(pending_row(self.server.datastore))
        self.assertEqual(rt_of(self.stub), start)
        streamed = [sorted(base.leaves([n])[0].get(RT, [])) for n in stream.quiet(1, first=5)]
        stream.close()
        self.assertEqual(streamed, [sorted(start + ["5:5"]), start])
        # The revert came between the last read that began before it and the first that ended after it.
        reverted = [end for begun, end, committed in reads if begun > deadline - 1 and not committed]
        still = [begun for begun, end, committed in reads if committed]
        self.assertTrue(reverted and still)
        late_at_most, late_at_least = min(reverted) - deadline, max(still) - deadline
        print(f"\nthe revert landed {late_at_least * 1000:.0f} to {late_at_most * 1000:.0f} ms after its deadline, "
              f"{len(reads)} reads by 10 clients", file=sys.stderr)
        self.assertGreaterEqual(min(reverted), deadline, "reverted before its deadline")
        self.assertLess(late_at_most, 0.5)


class RestartTest(unittest.TestCase):
    """A server killed (SIGKILL) while its confirmed commit is pending, then started again on the same database."""

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="ocni-gnmi-pki-")
        base.make_ca(cls.pki, "ca")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def test_reverted_after_a_kill_at_start_or_at_its_deadline(self):
        # (what, rollback seconds, seconds between the kill and the restart, reverted when the restart serves)
        cases = [("overdue at the restart", 1, 2.5, True), ("due after the restart", 6, 0, False)]
        for what, seconds, pause, reverted_at_start in cases:
            with self.subTest(what):
                d = tempfile.mkdtemp(prefix="ocni-gnmi-restart-")
                db = init_database(d)
                server = base.Server(self.pki, database=db)
                try:
                    start = rt_of(server.stub())
                    server.stub().Set(set_rt(["6:6"], commit_ext("k", "commit", seconds)))
                    deadline = pending_row(db)["deadline_ms"] / 1000
                    server.proc.kill()
                    server.proc.wait()
                    server.stop()
                    time.sleep(pause)
                    self.assertIsNotNone(pending_row(db), "the pending commit outlives its server")
                    server = base.Server(self.pki, database=db)
                    stub = server.stub()
                    first = rt_of(stub)
                    if reverted_at_start:
                        self.assertEqual(first, start)
                        self.assertIn("reverted", server.log())
                    else:
                        self.assertIn("6:6", first)
                        self.assertLess(time.time(), deadline)
                        while "6:6" in rt_of(stub) and time.time() < deadline + 5:
                            time.sleep(0.01)
                        late = time.time() - deadline
                        print(f"\nafter a restart the revert landed at most {late * 1000:.0f} ms after its deadline",
                              file=sys.stderr)
                        self.assertGreaterEqual(late, 0)
                        self.assertLess(late, 0.5)
                        self.assertEqual(rt_of(stub), start)
                    self.assertIsNone(pending_row(db))
                finally:
                    self.assertEqual(server.stop(), 0)
                    shutil.rmtree(d, ignore_errors=True)


class NetconfTest(unittest.TestCase):
    """ocni-gnmid and ocni-netconfd on one router database: one pending confirmed commit for both."""

    def setUp(self):
        self.pki = tempfile.mkdtemp(prefix="ocni-gnmi-pki-")
        base.make_ca(self.pki, "ca")
        self.dir = tempfile.mkdtemp(prefix="ocni-gnmi-netconf-")
        self.db = init_database(self.dir)
        self.server = base.Server(self.pki, database=self.db)
        self.stub = self.server.stub()

    def tearDown(self):
        self.assertEqual(self.server.stop(), 0)
        shutil.rmtree(self.pki, ignore_errors=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_a_gnmi_pending_commit_blocks_netconf(self):
        from ncclient.operations import RPCError
        with netconf_server(self.dir, self.db) as connect, connect() as m:
            self.stub.Set(set_rt(["7:7"], commit_ext("g", "commit", 60)))
            with self.assertRaises(RPCError) as e:
                m.edit_config(target="running", config=netconf_rt_edit("8:8"))
            self.assertIn("a confirmed commit of ca-client over gnmi", str(e.exception))
            self.assertNotIn("8:8", rt_of(self.stub))
            self.stub.Set(set_rt(None, commit_ext("g", "confirm")))
            m.edit_config(target="running", config=netconf_rt_edit("8:8"))
            self.assertTrue({"7:7", "8:8"} <= set(rt_of(self.stub)))

    def test_a_netconf_pending_commit_blocks_gnmi(self):
        with netconf_server(self.dir, self.db) as connect, connect() as m:
            m.edit_config(target="candidate", config=netconf_rt_edit("9:9"))
            m.commit(confirmed=True, timeout="60", persist="n1")
            holder = "over netconf"
            self.assertIn("9:9", rt_of(self.stub))
            for what, request, code, words in [
                ("a Set", set_rt(["10:10"]), FAILED, holder),
                ("a gNMI commit", set_rt(["10:10"], commit_ext("g", "commit", 60)), FAILED, holder),
                ("a confirm of another id", set_rt(None, commit_ext("g", "confirm")), INVALID, "not the pending"),
            ]:
                with self.subTest(what):
                    with self.assertRaises(grpc.RpcError) as e:
                        self.stub.Set(request)
                    self.assertEqual(e.exception.code(), code, e.exception.details())
                    self.assertIn(words, e.exception.details())
            self.assertNotIn("10:10", rt_of(self.stub))
            # The persist token is the commit's id for gNMI: a gNMI client that knows it confirms it.
            self.stub.Set(set_rt(None, commit_ext("n1", "confirm")))
            self.assertIsNone(pending_row(self.db))
            self.stub.Set(set_rt(["10:10"]))
            self.assertTrue({"9:9", "10:10"} <= set(rt_of(self.stub)))


def main():
    global g, ext
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--netconf-server", required=True)
    base.ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, base.ARGS.stubs)
    import gnmi_ext_pb2
    import gnmi_pb2
    import gnmi_pb2_grpc
    base.g, base.gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc
    g, ext = gnmi_pb2, gnmi_ext_pb2
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
