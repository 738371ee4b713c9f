#!/usr/bin/python3
"""ocni-gnmid under the router's access-control rules: each client is the user its certificate's CN names,
and Get, Subscribe, Set and the Commit extension's actions answer as the rules say for that user.  The server,
its certificates and the stubs are gnmi_test.py's."""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

import grpc

import gnmi_test as base
from gnmi_test import path, ietf, text_of

g = None  # gnmi_pb2
ext = None  # gnmi_ext_pb2
NI = "/network-instances/network-instance"
RT = "inter-instance-policies/import-export-policy/config/import-route-target"
OK, DENIED, NOT_FOUND = grpc.StatusCode.OK, grpc.StatusCode.PERMISSION_DENIED, grpc.StatusCode.NOT_FOUND

# alice may do everything; bob (ops) may not read or change red, nor green's policies, nor cancel a commit;
# carol is in no group: the defaults (read permit, write deny, exec permit).
RULES = {"ietf-netconf-acm:nacm": {
    "read-default": "permit", "write-default": "deny", "exec-default": "permit",
    "groups": {"group": [{"name": "admin", "user-name": ["alice"]}, {"name": "ops", "user-name": ["bob"]}]},
    "rule-list": [
        {"name": "admin", "group": ["admin"],
         "rule": [{"name": "all", "module-name": "*", "access-operations": "*", "action": "permit"}]},
        {"name": "ops", "group": ["ops"], "rule": [
            {"name": "no-red", "module-name": "openconfig-network-instance",
             "path": "/openconfig-network-instance:network-instances/network-instance[name='red']",
             "access-operations": "*", "action": "deny"},
            {"name": "no-green-policies", "module-name": "openconfig-network-instance",
             "path": "/openconfig-network-instance:network-instances/network-instance[name='green']"
                     "/inter-instance-policies",
             "access-operations": "*", "action": "deny"},
            {"name": "no-cancel", "module-name": "gnmi", "rpc-name": "Commit.cancel",
             "access-operations": "exec", "action": "deny"},
            {"name": "instances", "module-name": "openconfig-network-instance",
             "path": "/openconfig-network-instance:network-instances",
             "access-operations": "create update delete", "action": "permit"}]}]}}


def hidden_from_bob(text):
    """Whether a leaf's path (with keys as text_of writes them) is one the rules hide from bob."""
    return f"{NI}[name=red]" in text or f"{NI}[name=green]/inter-instance-policies" in text


def leaf_paths(notification):
    """The full path of each update of a notification, and of each leaf of its JSON values."""
    out = []
    prefix = text_of(notification.prefix) if notification.prefix.elem else ""
    for u in notification.update:
        at = prefix + text_of(u.path)
        value = json.loads(u.val.json_ietf_val or u.val.json_val or "null")
        out.extend(json_paths(at, value))
    return out


def json_paths(at, value):
    """Paths below at of an RFC 7951 value: list entries keyed by their "name" (instances) or "id"."""
    if isinstance(value, dict):
        paths = [at]
        for k, v in value.items():
            name = k.split(":")[-1]
            if isinstance(v, list) and v and isinstance(v[0], dict):
                for e in v:
                    key = next((f"[{kk}={e[kk]}]" for kk in ("name", "id") if kk in e), "")
                    paths.extend(json_paths(f"{at}/{name}{key}", e))
            else:
                paths.extend(json_paths(f"{at}/{name}", v))
        return paths
    return [at]


def set_rt(instance, values, *extensions):
    return g.SetRequest(update=[g.Update(path=path(f"{NI}[name={instance}]/{RT}"), val=ietf(values))],
                        extension=list(extensions))


def commit_ext(id, action, seconds=None):
    c = ext.Commit(id=id)
    if action == "commit":
        c.commit.SetInParent()
        c.commit.rollback_duration.seconds = seconds or 60
    elif action == "set_rollback_duration":
        c.set_rollback_duration.SetInParent()
        c.set_rollback_duration.rollback_duration.seconds = seconds or 60
    else:
        getattr(c, action).SetInParent()
    return ext.Extension(commit=c)


def code_of(call):
    try:
        return call(), OK
    except grpc.RpcError as e:
        return e, e.code()


class AccessCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="ocni-gnmi-pki-")
        base.make_ca(cls.pki, "ca")
        for user in ("alice", "bob", "carol"):
            base.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                         f"/CN={user}", "-keyout", f"{user}.key", "-out", f"{user}.csr", cwd=cls.pki)
            base.openssl("x509", "-req", "-in", f"{user}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-days", "2", "-out", f"{user}.pem", cwd=cls.pki)
        base.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/O=none",
                     "-keyout", "nocn.key", "-out", "nocn.csr", cwd=cls.pki)
        base.openssl("x509", "-req", "-in", "nocn.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-days", "2", "-out", "nocn.pem", cwd=cls.pki)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        self.server = base.Server(self.pki)
        self.addCleanup(self.server.stop)
        self.calls = []
        self.stubs = {u: self.server.stub(client=u) for u in ("alice", "bob", "carol", "nocn")}

    def tearDown(self):
        for c in self.calls:
            c.close()

    def nacm(self, rules):
        f = os.path.join(self.server.dir, "rules.json")
        with open(f, "w") as out:
            json.dump(rules, out)
        subprocess.run([base.ARGS.ocni_map, "nacm", "set", "--datastore", self.server.datastore, f], check=True,
                       stdout=subprocess.DEVNULL)

    def open(self, user, subscription_list):
        c = base.Call(self.stubs[user], subscription_list)
        self.calls.append(c)
        return c

    def get(self, user, text, kind=None):
        request = g.GetRequest(path=[path(text)], type=kind or g.GetRequest.ALL, encoding=g.JSON_IETF)
        return self.stubs[user].Get(request)

    def test_start_line_and_capabilities(self):
        self.assertIn("access control off", self.server.log())
        before = self.stubs["bob"].Capabilities(g.CapabilityRequest())
        self.nacm(RULES)
        # Capabilities tells every client the same, rules or not.
        self.assertEqual(self.stubs["nocn"].Capabilities(g.CapabilityRequest()), before)
        restarted = base.Server(self.pki, database=self.server.datastore)
        try:
            self.assertIn("access control on", restarted.log())
        finally:
            restarted.stop()

    def test_cases(self):
        green, red, orange = f"{NI}[name=green]", f"{NI}[name=red]", f"{NI}[name=orange]"
        # Without rules every client may do everything, a client without a CN too.
        self.stubs["nocn"].Set(set_rt("orange", ["9:1"]))
        self.nacm(RULES)
        get = lambda p: lambda user, line: self.get(user, p)
        # Each Set a value of its own: a value already there is no change, and nothing to judge.
        set_ = lambda instance: lambda user, line: self.stubs[user].Set(set_rt(instance, [f"9:{line}"]))
        # A Set's own checks read what exists whatever the rules let its user read.
        delete = lambda p: lambda user, line: self.stubs[user].Set(g.SetRequest(delete=[path(p)]))
        replace = lambda name, interface=None: lambda user, line: self.stubs[user].Set(g.SetRequest(replace=[
            g.Update(path=path(f"{NI}[name={name}]"),
                     val=ietf(base.instance(name, rt=f"8:{line}", interface=interface or f"if{line}")))]))
        for line, user, what, call, code in [
            (1, "alice", "Get of red", get(red), OK),
            (2, "bob", "Get of red: as if nothing were there", get(red), NOT_FOUND),
            (3, "bob", "Get of red's config", get(red + "/config/name"), NOT_FOUND),
            (4, "bob", "Get of green's policies", get(f"{green}/{RT}"), NOT_FOUND),
            (5, "bob", "Get of green", get(green), OK),
            (6, "bob", "Get of every name (a wildcard)", get(f"{NI}[name=*]/config/name"), OK),
            (7, "carol", "Get of red: read-default permit", get(red), OK),
            (8, "nocn", "Get of orange: no CN is nobody", get(orange), NOT_FOUND),
            (9, "nocn", "Get of everything: nothing there", get("/"), NOT_FOUND),
            (16, "bob", "Get of everything", get("/"), OK),
            (10, "alice", "Set of red", set_("red"), OK),
            (11, "bob", "Set of orange", set_("orange"), OK),
            (12, "bob", "Set of red", set_("red"), DENIED),
            (13, "bob", "Set of green's policies", set_("green"), DENIED),
            (14, "carol", "Set: write-default deny", set_("orange"), DENIED),
            (15, "nocn", "Set of orange", set_("orange"), DENIED),
            (17, "alice", "Replace of red", replace("red"), OK),
            (18, "bob", "Replace of orange", replace("orange"), OK),
            (22, "bob", "Replace of orange taking red's interface", replace("orange", "if17"), DENIED),
            (19, "bob", "Delete of red", delete(red), DENIED),
            (20, "alice", "Delete of red", delete(red), OK),
            (21, "bob", "Delete of red's config, now gone", delete(red + "/config"), OK),
        ]:
            with self.subTest(line=line, user=user, what=what):
                answer, got = code_of(lambda: call(user, line))
                self.assertEqual(got, code, answer.details() if got != OK else "")
                if got == DENIED:
                    self.assertIn("network-instance[name='", answer.details())
                if got == OK and user == "bob":
                    for n in answer.notification if hasattr(answer, "notification") else []:
                        self.assertEqual([p for p in leaf_paths(n) if hidden_from_bob(p)], [])
                if got == OK and user == "nocn" and hasattr(answer, "notification"):
                    self.assertEqual([p for n in answer.notification for p in leaf_paths(n) if NI in p], [])
        # The wildcard names every instance but red.
        found = {p for n in self.get("bob", f"{NI}[name=*]/config/name").notification for p in leaf_paths(n)}
        self.assertIn(f"{green}/config/name", found)
        self.assertNotIn(f"{red}/config/name", found)

    def test_set_with_a_denied_node_is_refused_whole(self):
        self.nacm(RULES)
        before = self.server.export()
        request = g.SetRequest(update=[
            g.Update(path=path(f"{NI}[name=orange]/{RT}"), val=ietf(["5:5"])),
            g.Update(path=path(f"{NI}[name=red]/{RT}"), val=ietf(["5:5"]))])
        with self.assertRaises(grpc.RpcError) as e:
            self.stubs["bob"].Set(request)
        self.assertEqual(e.exception.code(), DENIED, e.exception.details())
        self.assertIn("network-instance[name='red']", e.exception.details())
        self.assertEqual(self.server.export(), before)
        # A delete of the instance that holds a denied node is refused too.
        with self.assertRaises(grpc.RpcError) as e:
            self.stubs["bob"].Set(g.SetRequest(delete=[path(f"{NI}[name=red]")]))
        self.assertEqual(e.exception.code(), DENIED, e.exception.details())
        self.assertEqual(self.server.export(), before)

    def test_subscription_to_a_parent_of_denied_nodes(self):
        self.nacm(RULES)
        for user in ("bob", "alice"):
            with self.subTest(user=user):
                c = self.open(user, base.stream_list("/network-instances"))
                first = [p for n in c.until_sync() for p in leaf_paths(n)]
                self.assertTrue(any(f"{NI}[name=green]/config/name" in p for p in first))
                self.assertEqual(any(hidden_from_bob(p) for p in first), user == "alice")
        # POLL and ONCE: the same parent, the permitted nodes alone.
        for mode in (g.SubscriptionList.POLL, g.SubscriptionList.ONCE):
            c = self.open("bob", base.stream_list(f"{NI}[name=green]", list_mode=mode))
            first = [p for n in c.until_sync() for p in leaf_paths(n)]
            self.assertTrue(first)
            self.assertEqual([p for p in first if hidden_from_bob(p)], [])
            if mode == g.SubscriptionList.POLL:
                self.stubs["alice"].Set(set_rt("green", ["6:6"]))
                c.send(g.SubscribeRequest(poll=g.Poll()))
                polled = [p for n in c.until_sync() for p in leaf_paths(n)]
                self.assertTrue(polled)
                self.assertEqual([p for p in polled if hidden_from_bob(p)], [])

    def test_rules_set_under_running_subscriptions(self):
        # Calls opened before the rules: once they are set, the nodes now hidden are deleted on ON_CHANGE, and
        # neither a later commit of them nor a SAMPLE carries them.
        changes = self.open("bob", base.stream_list("/network-instances"))
        samples = self.open("bob", base.stream_list("/network-instances", mode=g.SAMPLE,
                                                    sample_interval=500_000_000))
        self.assertTrue(any(hidden_from_bob(p) for n in changes.until_sync() for p in leaf_paths(n)))
        samples.until_sync()
        self.nacm(RULES)
        self.stubs["alice"].Set(set_rt("red", ["9:9"]))
        got = changes.quiet(1, first=5)
        self.assertIn(f"{NI}[name=red]", [text_of(d) for n in got for d in n.delete])
        self.assertEqual([p for n in got for p in leaf_paths(n) if hidden_from_bob(p)], [])
        samples.quiet(0.1, first=2)  # what was due before the rules came
        got = [p for n in samples.quiet(0.2, first=2) for p in leaf_paths(n)]
        self.assertTrue(got)
        self.assertEqual([p for p in got if hidden_from_bob(p)], [])

    def test_random_reads_and_updates_carry_no_denied_node(self):
        # 1,000 reads and updates of a restricted user: Gets of random paths, the first values of random
        # subscriptions, and ON_CHANGE updates after random commits of an administrator.
        self.nacm(RULES)
        rng = random.Random(8341)
        instances = ["red", "green", "orange", "yellow", "default", "*"]
        tails = ["", "/config", "/config/name", "/state", "/" + RT, "/inter-instance-policies",
                 "/interfaces", "/interfaces/interface[id=*]/state/id"]
        seen = 0
        leaked = []

        def check(notifications, what):
            nonlocal seen
            for n in notifications:
                for p in leaf_paths(n):
                    seen += 1
                    if hidden_from_bob(p):
                        leaked.append((what, p))

        streams = [self.open("bob", base.stream_list("/network-instances")),
                   self.open("bob", base.stream_list(f"{NI}[name=*]/" + RT)),
                   self.open("bob", base.stream_list(f"{NI}[name=green]"))]
        watch = self.open("alice", base.stream_list(f"{NI}[name=*]/" + RT))
        for c in streams + [watch]:
            check(c.until_sync(), "first values") if c is not watch else c.until_sync()
        for i in range(80):
            p = f"{NI}[name={rng.choice(instances)}]{rng.choice(tails)}"
            answer, code = code_of(lambda: self.get("bob", p))
            self.assertIn(code, (OK, NOT_FOUND), p)
            if code == OK:
                check(answer.notification, "Get " + p)
            sub = self.open("bob", base.stream_list(p, list_mode=g.SubscriptionList.ONCE))
            check(sub.until_sync(), "ONCE " + p)
            # An administrator's commit of one instance's route targets; alice sees it, bob only where he may.
            target = rng.choice(["red", "green", "orange"])
            self.stubs["alice"].Set(set_rt(target, [f"{i + 1}:{rng.randrange(100)}"]))
            self.assertTrue(watch.quiet(0.3))
        before = seen
        for c in streams:
            check(c.quiet(1, first=2), "ON_CHANGE")
        self.assertGreater(seen - before, 0, "orange's commits come to bob")
        self.assertEqual(leaked, [])
        self.assertGreaterEqual(seen, 1000)

    def test_commit_actions_by_exec_rules(self):
        self.nacm(RULES)
        bob, alice = self.stubs["bob"], self.stubs["alice"]
        for line, stub, request, code, words in [
            (1, bob, set_rt("orange", ["7:1"], commit_ext("c1", "commit", 60)), OK, ""),
            (3, bob, g.SetRequest(extension=[commit_ext("c1", "set_rollback_duration", 90)]), OK, ""),
            (4, bob, g.SetRequest(extension=[commit_ext("c1", "cancel")]), DENIED, "Commit.cancel"),
            (5, bob, g.SetRequest(extension=[commit_ext("c1", "confirm")]), OK, ""),
            (6, alice, set_rt("orange", ["7:3"], commit_ext("c2", "commit", 60)), OK, ""),
            (7, alice, g.SetRequest(extension=[commit_ext("c2", "cancel")]), OK, ""),
        ]:
            with self.subTest(line=line):
                answer, got = code_of(lambda: stub.Set(request))
                self.assertEqual(got, code, answer.details() if got != OK else "")
                if words:
                    self.assertIn(words, answer.details())
                    self.assertIn("module gnmi", answer.details())
        # Denying the commit action itself: nothing is committed.
        rules = json.loads(json.dumps(RULES))
        rules["ietf-netconf-acm:nacm"]["rule-list"][1]["rule"].insert(0, {
            "name": "no-commit", "module-name": "gnmi", "rpc-name": "*", "access-operations": "exec",
            "action": "deny"})
        self.nacm(rules)
        before = self.server.export()
        answer, got = code_of(lambda: bob.Set(set_rt("orange", ["7:4"], commit_ext("c3", "commit", 60))))
        self.assertEqual(got, DENIED)
        self.assertIn("Commit.commit", answer.details())
        self.assertEqual(self.server.export(), before)
        # A Set without the extension is judged by the write rules alone.
        bob.Set(set_rt("orange", ["7:5"]))


def main():
    global g, ext
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--stubs", required=True)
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
