#!/usr/bin/python3
"""Access control of ocni-netconfd, driven by ncclient: users from a directory of keys, reads pruned and writes
judged for the session's user by the router's rules, operations asked of the rules before they run, the rules
themselves readable only by a user a rule lets read them.  The server fixture is netconf_test's."""
import argparse
import json
import sys
import time
import unittest

from lxml import etree
from ncclient.operations import RPCError
from ncclient.transport.errors import AuthenticationError

import netconf_test
from netconf_test import CONFIG, NC, OC, Server, error_path, instance, oc_path

ARGS = None
NACM = "urn:ietf:params:xml:ns:yang:ietf-netconf-acm"
JOURNAL = "urn:ocni:yang:ocni-journal"
USERS = ("alice", "bob", "carol")
RED = "/oc:network-instances/oc:network-instance[oc:name='red']"


def rules(ops_rules=(), read_default="permit"):
    """alice is in admin (everything, the rules too), bob in ops (nothing of red; instances written; and
    ops_rules first), carol in no group (the defaults: read permitted, writes denied)."""
    return json.dumps({"ietf-netconf-acm:nacm": {
        "read-default": read_default, "write-default": "deny", "exec-default": "permit",
        "groups": {"group": [{"name": "admin", "user-name": ["alice"]}, {"name": "ops", "user-name": ["bob"]}]},
        "rule-list": [
            {"name": "admin", "group": ["admin"],
             "rule": [{"name": "all", "module-name": "*", "access-operations": "*", "action": "permit"}]},
            {"name": "ops", "group": ["ops"],
             "rule": [*ops_rules,
                      {"name": "no-red", "module-name": "openconfig-network-instance",
                       "path": "/openconfig-network-instance:network-instances/network-instance[name='red']",
                       "access-operations": "*", "action": "deny"},
                      {"name": "instances", "module-name": "openconfig-network-instance",
                       "path": "/openconfig-network-instance:network-instances",
                       "access-operations": "create update delete", "action": "permit"}]}]}})


def exec_rule(name, module, rpc, action):
    return {"name": name, "module-name": module, "rpc-name": rpc, "access-operations": "exec", "action": action}


def refused(call):
    try:
        call()
    except RPCError as e:
        return e
    raise AssertionError("not refused")


def names(data_xml):
    data = etree.fromstring(data_xml.encode())
    return sorted(e.text for e in data.iterfind(f".//{{{OC}}}network-instance/{{{OC}}}name"))


def as_read_with_blue(m):
    """The configuration m reads of running, with blue added: a whole configuration as its user sees it."""
    data = etree.fromstring(m.get_config(source="running").data_xml.encode())
    top = data.find(f"{{{OC}}}network-instances")
    top.append(etree.fromstring(f'<network-instance xmlns="{OC}"' + instance("blue")[len("<network-instance"):]))
    return etree.tostring(top).decode()


def rpc(m, xml):
    return m.dispatch(etree.fromstring(xml))


class Case(unittest.TestCase):
    def start(self, document=None):
        self.server = Server(ARGS.datastore, users=USERS, rules=document)
        self.sessions = []

    def tearDown(self):
        for m in self.sessions:
            try:
                m.close_session()
            except Exception:
                pass
        status = self.server.stop()
        if status != 0 or self.server.faults():
            raise AssertionError(f"the server ended with {status}:\n{self.server.log_text()}")

    def connect(self, user):
        m = self.server.connect(key_file=self.server.key_files[user], username=user)
        self.sessions.append(m)
        return m


class UsersTest(Case):
    def test_each_key_logs_in_as_its_own_user_alone(self):
        self.start()
        self.connect("alice")
        cases = [  # the user asked, whose key, what the log says
            ("bob", "alice", 'refused: user "bob" from 127.0.0.1 with a key not authorized for it'),
            ("dave", "alice", 'refused: user "dave" from 127.0.0.1: no such user'),
        ]
        for user, key, line in cases:
            with self.subTest(user=user, key=key):
                with self.assertRaises(AuthenticationError):
                    self.server.connect(key_file=self.server.key_files[key], username=user)
                self.assertIn(line, self.server.log_text())

    def test_the_start_line_says_whether_access_control_is_on(self):
        self.start()
        self.assertIn("access control: off, every authenticated user may do everything (no /nacm rules in the "
                      "database)", self.server.log_text())
        self.server.stop()
        self.start(rules())
        self.assertIn("access control: 3 rules for 2 groups", self.server.log_text())

    def test_the_session_lists_its_user(self):
        self.start()
        a, b = self.connect("alice"), self.connect("bob")
        mon = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"
        f = f'<netconf-state xmlns="{mon}"><sessions/></netconf-state>'
        data = etree.fromstring(a.get(filter=("subtree", f)).data_xml.encode())
        users = {s.findtext(f"{{{mon}}}session-id"): s.findtext(f"{{{mon}}}username")
                 for s in data.iter(f"{{{mon}}}session")}
        self.assertEqual(users, {a.session_id: "alice", b.session_id: "bob"})


class AccessTest(Case):
    def test_reads_never_carry_a_denied_node(self):
        self.start(rules())
        red = (f'<network-instances xmlns="{OC}"><network-instance><name>red</name></network-instance>'
               "</network-instances>")
        every = f'<network-instances xmlns="{OC}"><network-instance><name/></network-instance></network-instances>'
        sessions = {u: self.connect(u) for u in USERS}
        reads = [  # what is read, with which filter
            ("get-config running", lambda m, f: m.get_config(source="running", filter=f)),
            ("get-config candidate", lambda m, f: m.get_config(source="candidate", filter=f)),
            ("get", lambda m, f: m.get(filter=f)),
        ]
        for what, read in reads:
            for user in USERS:
                for f in (None, ("subtree", every), ("subtree", red)):
                    with self.subTest(read=what, user=user, filter=f):
                        got = names(read(sessions[user], f).data_xml)
                        self.assertEqual("red" in got, user != "bob")
                        if f is None or f[1] == every:
                            self.assertIn("DEFAULT", got)

    def test_writes_with_a_denied_node_are_refused_whole(self):
        self.start(rules())
        bob, alice = self.connect("bob"), self.connect("alice")
        touch_red = CONFIG % (instance("blue") + '<network-instance nc:operation="delete"><name>red</name>'
                              "</network-instance>")
        # The whole configuration as bob reads it, which has no red: written back, red would be deleted.
        whole = as_read_with_blue(bob)
        cases = [  # who, the write, the error-path of the node denied
            ("bob", lambda m: m.edit_config(target="running", config=touch_red), RED),
            ("bob", lambda m: m.edit_config(target="running", config=f'<config xmlns="{NC}">{whole}</config>',
                                           default_operation="replace"), RED),
            ("bob", lambda m: m.copy_config(source=f'<source xmlns="{NC}"><config>{whole}</config></source>',
                                            target="running"), RED),
            ("bob", lambda m: m.edit_config(target="candidate", config=touch_red), RED),
            ("carol", lambda m: m.edit_config(target="running", config=CONFIG % instance("blue")),
             "/oc:network-instances"),
        ]
        sessions = {"bob": bob, "carol": self.connect("carol")}
        before = self.server.exported()
        for user, write, path in cases:
            with self.subTest(user=user, path=path):
                e = refused(lambda: write(sessions[user]))
                self.assertEqual((e.tag, e.type), ("access-denied", "application"))
                self.assertTrue(error_path(e).startswith(oc_path(path)), error_path(e))
                self.assertEqual(self.server.exported(), before)
        # What bob may write is written; a candidate alice staged with red in it is refused whole to bob.
        bob.edit_config(target="running", config=CONFIG % instance("blue"))
        self.assertIn("blue", names(bob.get_config(source="running").data_xml))
        alice.edit_config(target="candidate", config=CONFIG % (
            instance("green", "100:7", "if4") + '<network-instance nc:operation="delete"><name>red</name>'
            "</network-instance>"))
        before = self.server.exported()
        before_xml = alice.get_config(source="running").data_xml
        e = refused(lambda: bob.commit())
        self.assertEqual((e.tag, error_path(e)), ("access-denied", oc_path(RED)))
        self.assertEqual(self.server.exported(), before)
        alice.commit()
        self.assertEqual(names(alice.get_config(source="running").data_xml),
                         sorted(set(names(before_xml)) - {"red"} | {"green"}))

    def test_operations_are_asked_of_the_rules(self):
        deny_rollback = exec_rule("no-rollback", "ocni-journal", "rollback", "deny")
        permit_kill = exec_rule("kill", "ietf-netconf", "kill-session", "permit")
        deny_lock = exec_rule("no-lock", "ietf-netconf", "lock", "deny")
        kill = lambda m, other: m.kill_session(other.session_id)
        delete = lambda m, other: rpc(m, f'<delete-config xmlns="{NC}"><target><running/></target></delete-config>')
        rollback = lambda m, other: rpc(m, f'<rollback xmlns="{JOURNAL}"><number>1</number></rollback>')
        lock = lambda m, other: m.lock("running")
        cases = [  # the rules of ops, who asks, the operation, the answer (None: done), its error-type
            ((), "bob", kill, "access-denied", "protocol"),
            ((), "carol", kill, "access-denied", "protocol"),
            ((permit_kill,), "bob", kill, None, None),
            ((), "alice", kill, None, None),
            ((), "bob", delete, "access-denied", "protocol"),
            # Permitted, and then refused for what it is: running is never deleted.
            ((), "alice", delete, "invalid-value", "protocol"),
            ((deny_rollback,), "bob", rollback, "access-denied", "protocol"),
            # Permitted to run, and the rollback's change judged: carol may write nothing.
            ((), "carol", rollback, "access-denied", "application"),
            ((), "bob", rollback, None, None),
            ((deny_lock,), "bob", lock, "access-denied", "protocol"),
            ((), "bob", lock, None, None),
        ]
        self.start()
        self.connect("alice").edit_config(target="running", config=CONFIG % instance("blue"))
        for ops, user, operation, tag, error_type in cases:
            with self.subTest(ops=[r["name"] for r in ops], user=user, operation=operation):
                self.server.set_rules(rules(ops))  # changed under the running server
                other, me = self.connect("alice"), self.connect(user)
                if tag is None:
                    operation(me, other)
                else:
                    e = refused(lambda: operation(me, other))
                    self.assertEqual((e.tag, e.type), (tag, error_type))
                for m in (me, other):
                    if m.connected:
                        m.close_session()
                self.sessions.clear()
        # Nobody may kill another's session while no rule permits it: its lock is never broken either.
        self.server.set_rules(rules())
        alice, bob = self.connect("alice"), self.connect("bob")
        alice.lock("running")
        self.assertEqual(refused(lambda: bob.kill_session(alice.session_id)).tag, "access-denied")
        self.assertEqual(refused(lambda: bob.lock("running")).tag, "lock-denied")

    def test_the_rules_are_read_only_by_a_user_a_rule_lets(self):
        self.start(rules())
        f = ("subtree", f'<nacm xmlns="{NACM}"/>')
        for user, sees in (("alice", True), ("bob", False), ("carol", False)):
            m = self.connect(user)
            for read in (lambda: m.get_config(source="running", filter=f), lambda: m.get_config(source="running"),
                         lambda: m.get()):
                with self.subTest(user=user):
                    data = etree.fromstring(read().data_xml.encode())
                    groups = [g.text for g in data.iterfind(f".//{{{NACM}}}group/{{{NACM}}}name")]
                    self.assertEqual(groups, ["admin", "ops"] if sees else [])

    def test_the_rules_are_changed_by_a_user_a_rule_lets(self):
        """An edit of /nacm alone is set as the rules: merged into them, or replacing them; judged (default-deny-all)
        and journaled as the router's rules commit."""
        self.start(rules())
        alice, bob = self.connect("alice"), self.connect("bob")
        audit = (f'<nacm xmlns="{NACM}"><groups><group><name>audit</name><user-name>carol</user-name></group>'
                 "</groups></nacm>")
        config = f'<config xmlns="{NC}" xmlns:nc="{NC}">%s</config>'
        red = f'<network-instances xmlns="{OC}"><network-instance><name>red</name></network-instance></network-instances>'

        def groups(m):
            data = etree.fromstring(m.get_config(source="running", filter=("subtree", f'<nacm xmlns="{NACM}"/>'))
                                    .data_xml.encode())
            return sorted(g.text for g in data.iterfind(f".//{{{NACM}}}group/{{{NACM}}}name"))

        cases = [  # who, the edit, its target, its default-operation, the error-tag
            ("bob", config % audit, "running", "merge", "access-denied"),
            ("alice", config % (audit + red), "running", "merge", "operation-not-supported"),
            ("alice", config % audit.replace("<group>", '<group nc:operation="delete">'), "running", "merge",
             "operation-not-supported"),
            ("alice", config % audit, "candidate", "merge", "operation-not-supported"),
            ("alice", config % audit, "running", "none", "operation-not-supported"),
        ]
        sessions = {"alice": alice, "bob": bob}
        for user, edit, target, operation, tag in cases:
            with self.subTest(user=user, edit=edit, target=target):
                e = refused(lambda: sessions[user].edit_config(target=target, config=edit,
                                                               default_operation=operation))
                self.assertEqual(e.tag, tag)
                self.assertEqual(groups(alice), ["admin", "ops"])
        e = refused(lambda: alice.copy_config(source=f'<source xmlns="{NC}"><config>{audit}</config></source>',
                                              target="running"))
        self.assertEqual(e.tag, "operation-not-supported")
        e = refused(lambda: alice.validate(source=etree.fromstring(config % audit)))
        self.assertEqual(e.tag, "operation-not-supported")
        alice.edit_config(target="running", config=config % audit)
        self.assertEqual(groups(alice), ["admin", "audit", "ops"])
        entry = self.server.history()[-1]
        self.assertEqual((entry[2], entry[3], entry[6]), ("alice", "netconf", "nacm"))
        # Replaced by rules without ops: bob is in no group, and the read default lets him read red.
        self.assertNotIn("red", names(bob.get_config(source="running").data_xml))
        alice.edit_config(target="running", default_operation="replace", config=config % (
            f'<nacm xmlns="{NACM}"><groups><group><name>admin</name><user-name>alice</user-name></group></groups>'
            '<rule-list><name>admin</name><group>admin</group><rule><name>all</name><module-name>*</module-name>'
            "<access-operations>*</access-operations><action>permit</action></rule></rule-list></nacm>"))
        self.assertEqual(groups(alice), ["admin"])
        self.assertIn("red", names(bob.get_config(source="running").data_xml))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--ocni-map", required=True)
    ARGS, rest = parser.parse_known_args()
    netconf_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
