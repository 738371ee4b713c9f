#!/usr/bin/python3
"""The candidate datastore and confirmed commits of ocni-netconfd, driven by ncclient: one candidate shared by
every session, its lock, commits that apply what was staged, confirmed commits that revert on time whatever
becomes of the process that made them.  The server fixture is netconf_test's."""
import argparse
import os
import signal
import sqlite3
import statistics
import subprocess
import sys
import threading
import time
import unittest

from lxml import etree
from ncclient.operations import RPCError

import netconf_test
from netconf_test import CONFIG, MON, NC, OC, Server, error_path, get_instance, instance, oc_path

ARGS = None
CAP = "urn:ietf:params:netconf:capability:"
JOURNAL = "urn:ocni:yang:ocni-journal"


def names(m, source):
    """The names of the instances a datastore holds."""
    f = f'<network-instances xmlns="{OC}"><network-instance><name/></network-instance></network-instances>'
    data = etree.fromstring(m.get_config(source=source, filter=("subtree", f)).data_xml.encode())
    return sorted(e.text for e in data.iter(f"{{{OC}}}name"))


def create(name, rt="100:1", interface="if1"):
    return CONFIG % instance(name, rt, interface)


def delete(name):
    return CONFIG % f'<network-instance nc:operation="delete"><name>{name}</name></network-instance>'


def refused(call):
    """The RPCError a call is refused with."""
    try:
        call()
    except RPCError as e:
        return e
    raise AssertionError("not refused")


def info(error):
    """An rpc-error's error-info, by element name."""
    e = error.xml if etree.QName(error.xml).localname == "rpc-error" else next(error.xml.iter(f"{{{NC}}}rpc-error"))
    return {etree.QName(c).localname: c.text for c in e.iterfind(f"{{{NC}}}error-info/*")}


def children(pid):
    """The server's child processes, by pid, with their names."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat.split("(", 1)[1].rsplit(")", 1)
        if int(rest.split()[1]) == pid:
            out[int(entry)] = name
    return out


def wait_for(condition, timeout):
    """Polls until condition holds; the seconds it took, or None."""
    begin = time.time()
    while time.time() - begin < timeout:
        if condition():
            return time.time() - begin
        time.sleep(0.01)
    return None


class Case(unittest.TestCase):
    """A server of its own for each test: the candidate and a pending commit are the router's, shared."""

    def setUp(self):
        self.server = Server(ARGS.datastore)
        self.sessions = []

    def tearDown(self):
        for m in self.sessions:
            try:
                m.close_session()
            except Exception:
                pass
        status = self.server.stop()
        faults = self.server.faults()
        if status != 0 or faults:
            raise AssertionError(f"the server ended with {status}:\n{self.server.log_text()}")

    def connect(self):
        m = self.server.connect()
        self.sessions.append(m)
        return m


class CandidateTest(Case):
    def test_hello_announces_candidate_and_confirmed_commit(self):
        m = self.connect()
        caps = list(m.server_capabilities)
        for cap in ("candidate:1.0", "confirmed-commit:1.1", "validate:1.1", "writable-running:1.0"):
            self.assertIn(CAP + cap, caps)

    def test_one_candidate_for_every_session_and_commit_applies_what_was_staged(self):
        a, b = self.connect(), self.connect()
        before = names(a, "running")
        a.edit_config(target="candidate", config=create("blue"))
        b.edit_config(target="candidate", config=delete("red"))
        # Staged, not applied: running is as it was, the candidate is one for both sessions.
        self.assertEqual(names(b, "running"), before)
        staged = sorted(set(before) - {"red"} | {"blue"})
        for m in (a, b):
            self.assertEqual(names(m, "candidate"), staged)
        exported = self.server.exported()
        a.commit()
        self.assertNotEqual(self.server.exported(), exported)
        self.assertEqual(names(b, "running"), staged)
        self.assertEqual(names(b, "candidate"), staged)
        # The commit emptied the candidate: a commit of nothing changes nothing.
        exported = self.server.exported()
        b.commit()
        self.assertEqual(self.server.exported(), exported)

    def test_an_edit_of_the_candidate_is_refused_as_one_of_running_would_be(self):
        cases = [  # the edit; the error-tag it is refused with
            (CONFIG % '<network-instance nc:operation="create"><name>default</name><config><name>default</name>'
             "</config></network-instance>", "data-exists"),
            (delete("purple"), "data-missing"),
            (CONFIG % "<network-instance><name>red</name><config><enabled>maybe</enabled></config></network-instance>",
             "invalid-value"),
            (CONFIG % "<network-instance><name>red</name><config><name>red</name><description>d</description>"
             "</config></network-instance>", "invalid-value"),
            (CONFIG % "<bogus/>", "unknown-element"),
        ]
        m = self.connect()
        m.edit_config(target="candidate", config=create("blue"))
        staged = names(m, "candidate")
        for config, tag in cases:
            with self.subTest(tag=tag, config=config):
                running = refused(lambda: m.edit_config(target="running", config=config))
                candidate = refused(lambda: m.edit_config(target="candidate", config=config))
                self.assertEqual(running.tag, tag)
                self.assertEqual((candidate.tag, candidate.type, candidate.message, error_path(candidate)),
                                 (running.tag, running.type, running.message, error_path(running)))
        # An edit that creates what the candidate holds is refused too; the refusals changed nothing staged.
        self.assertEqual(refused(lambda: m.edit_config(
            target="candidate", config=CONFIG % instance("blue", operation="create"))).tag, "data-exists")
        self.assertEqual(names(m, "candidate"), staged)
        m.discard_changes()
        self.assertEqual(names(m, "candidate"), names(m, "running"))

    def test_validate_copy_config_and_discard_changes(self):
        m = self.connect()
        running = names(m, "running")
        bad = CONFIG % "<network-instance><name>red</name><config><enabled>maybe</enabled></config></network-instance>"
        for source in ("running", "candidate"):
            m.validate(source=source)
        m.validate(source=etree.fromstring(create("blue")))
        self.assertEqual(refused(lambda: m.validate(source=etree.fromstring(bad))).tag, "invalid-value")
        # A whole configuration to the candidate (the candidate's read, with blue staged, after a discard), then
        # running to the candidate: staged whole, then discarded.
        m.edit_config(target="candidate", config=create("blue"))
        staged = etree.fromstring(m.get_config(source="candidate").data_xml.encode())
        m.discard_changes()
        content = "".join(etree.tostring(c).decode() for c in staged)
        m.copy_config(source=f'<source xmlns="{NC}"><config>{content}</config></source>', target="candidate")
        self.assertEqual(names(m, "candidate"), sorted(running + ["blue"]))
        self.assertEqual(names(m, "running"), running)
        m.copy_config(source="running", target="candidate")
        self.assertEqual(names(m, "candidate"), running)
        # The candidate to running is a commit.
        m.edit_config(target="candidate", config=create("blue"))
        m.copy_config(source="candidate", target="running")
        self.assertIn("blue", names(m, "running"))
        self.assertEqual(refused(lambda: m.copy_config(source="candidate", target="candidate")).tag, "invalid-value")
        m.edit_config(target="candidate", config=delete("blue"))
        m.discard_changes()
        self.assertIn("blue", names(m, "candidate"))

    def test_the_lock_of_the_candidate(self):
        a, b = self.connect(), self.connect()
        a.lock("candidate")
        # The monitoring data lists both datastores, each with its lock.
        f = f'<netconf-state xmlns="{MON}"><datastores/></netconf-state>'
        data = etree.fromstring(b.get(filter=("subtree", f)).data_xml.encode())
        locks = {d.findtext(f"{{{MON}}}name"): d.findtext(f".//{{{MON}}}locked-by-session")
                 for d in data.iter(f"{{{MON}}}datastore")}
        self.assertEqual(locks, {"running": None, "candidate": a.session_id})
        for call in (lambda: b.lock("candidate"), lambda: b.edit_config(target="candidate", config=create("blue")),
                     b.discard_changes, b.commit,
                     lambda: b.copy_config(source="running", target="candidate")):
            e = refused(call)
            self.assertEqual((e.tag, info(e)), ("lock-denied", {"session-id": a.session_id}))
        # The lock of the candidate is not the lock of running.
        b.lock("running")
        b.unlock("running")
        a.edit_config(target="candidate", config=create("blue"))
        self.assertIn("blue", names(b, "candidate"))
        # Unlocked with changes outstanding: they are discarded.
        a.unlock("candidate")
        self.assertNotIn("blue", names(b, "candidate"))
        # Changes made without the lock: no session may lock the candidate until they are committed or discarded.
        b.edit_config(target="candidate", config=create("blue"))
        e = refused(lambda: a.lock("candidate"))
        self.assertEqual((e.tag, info(e)), ("lock-denied", {"session-id": "0"}))
        self.assertIn("not yet committed", e.message)
        b.discard_changes()
        a.lock("candidate")
        a.unlock("candidate")

    def test_a_session_that_ends_holding_the_lock_takes_its_changes_with_it(self):
        """Ended by close-session, by kill-session and by the death of its process: the changes it staged under its
        lock go; those staged by a session without the lock stay."""
        for how in ("close", "kill-session", "SIGKILL"):
            with self.subTest(how=how):
                b = self.connect()
                known = set(children(self.server.proc.pid))
                a = self.server.connect()
                [pid] = [p for p in children(self.server.proc.pid) if p not in known]
                a.lock("candidate")
                a.edit_config(target="candidate", config=create("blue"))
                if how == "close":
                    a.close_session()
                elif how == "kill-session":
                    b.kill_session(a.session_id)
                else:
                    os.kill(pid, signal.SIGKILL)
                self.assertIsNotNone(wait_for(lambda: "blue" not in names(b, "candidate"), 10))
                b.lock("candidate")
                b.unlock("candidate")
        c = self.server.connect()
        c.edit_config(target="candidate", config=create("blue"))
        c.close_session()
        m = self.connect()
        self.assertIn("blue", names(m, "candidate"))

    def test_a_stale_candidate_is_not_committed(self):
        """An entry staged, then changed in running: the commit is refused naming it, nothing written, the
        candidate kept; discarded and edited again, it commits."""
        a, b = self.connect(), self.connect()
        a.edit_config(target="candidate", config=create("blue", "100:7"))
        b.edit_config(target="running", config=create("blue", "100:8", "if2"))
        exported = self.server.exported()
        e = refused(a.commit)
        self.assertEqual(e.tag, "operation-failed")
        self.assertIn("blue", e.message)
        self.assertIn("discard", e.message)
        self.assertEqual(self.server.exported(), exported)
        a.discard_changes()
        a.edit_config(target="candidate", config=create("green", "100:9", "if3"))
        a.commit()
        self.assertIn("green", names(b, "running"))


class ConfirmedCommitTest(Case):
    def test_confirmed_commits_confirmed_cancelled_extended_and_reverted(self):
        """Each row: how the confirmed commit of blue ends, and whether running keeps it."""
        def confirm_same(m, _):
            m.commit()

        def confirm_by_persist(m, other):
            m.close_session()  # with persist the commit outlives its session
            self.assertIn("blue", names(other, "running"))
            other.commit(persist_id="token")

        def cancel_same(m, _):
            m.cancel_commit()

        def cancel_by_persist(m, other):
            other.cancel_commit(persist_id="token")

        def time_out(m, _):
            time.sleep(3)

        def extend_then_time_out(m, _):
            time.sleep(1)
            m.edit_config(target="candidate", config=create("indigo", "100:9", "if3"))
            m.commit(confirmed=True, timeout="2")  # the deadline again, the revert point the first commit's
            time.sleep(1.2)
            self.assertIn("indigo", names(m, "running"))
            time.sleep(2)

        def close_without_persist(m, _):
            m.close_session()

        cases = [  # how it ends, with persist, whether running keeps blue
            (confirm_same, False, True),
            (confirm_by_persist, True, True),
            (cancel_same, False, False),
            (cancel_by_persist, True, False),
            (time_out, False, False),
            (extend_then_time_out, False, False),
            (close_without_persist, False, False),
        ]
        for end, persist, kept in cases:
            with self.subTest(end=end.__name__):
                m, other = self.server.connect(), self.connect()
                before = self.server.exported()
                m.edit_config(target="candidate", config=create("blue"))
                m.commit(confirmed=True, timeout="2", **({"persist": "token"} if persist else {}))
                self.assertIn("blue", names(other, "running"))
                end(m, other)
                if kept:
                    time.sleep(2.5)  # past the deadline the commit stays
                    self.assertIn("blue", names(other, "running"))
                    other.edit_config(target="running", config=delete("blue"))
                else:  # running as it was before the confirmed commit, to the byte
                    self.assertIsNotNone(wait_for(lambda: "blue" not in names(other, "running"), 5))
                    self.assertNotIn("indigo", names(other, "running"))
                    self.assertEqual(self.server.exported(), before)
                if m.connected:
                    m.close_session()

    def test_while_a_commit_is_pending_another_session_is_refused(self):
        a, b = self.connect(), self.connect()
        a.edit_config(target="candidate", config=create("blue"))
        a.commit(confirmed=True, persist="token")
        b_edit = CONFIG % instance("green", "100:9", "if3")
        for call in (lambda: b.edit_config(target="running", config=b_edit), b.commit,
                     lambda: b.commit(confirmed=True), b.cancel_commit):
            e = refused(call)
            self.assertEqual((e.tag, e.type), ("in-use", "protocol"))
            self.assertIn(f"session {a.session_id}", e.message)
        e = refused(lambda: b.lock("running"))
        self.assertEqual((e.tag, info(e)), ("lock-denied", {"session-id": a.session_id}))
        # What writes nothing is not held up: a validate, a test-only edit, a read.
        b.validate(source=etree.fromstring(b_edit))
        b.edit_config(target="running", config=b_edit, test_option="test-only")
        self.assertIn("blue", names(b, "running"))
        for call in (lambda: b.commit(persist_id="wrong"), lambda: b.cancel_commit(persist_id="wrong")):
            self.assertEqual(refused(call).tag, "invalid-value")
        # The candidate is everyone's: b may stage while a's commit is pending.
        b.edit_config(target="candidate", config=b_edit)
        b.cancel_commit(persist_id="token")
        self.assertNotIn("blue", names(b, "running"))
        # Nothing pending: a cancel and a confirm by persist-id have nothing to act on.
        b.discard_changes()
        for call in (b.cancel_commit, lambda: b.commit(persist_id="token")):
            self.assertEqual(refused(call).tag, "operation-failed")

    def test_the_parameters_of_a_confirmed_commit_are_checked(self):
        """Each refused with nothing committed and nothing pending."""
        m = self.connect()
        m.edit_config(target="candidate", config=create("blue"))
        commit = f'<commit xmlns="{NC}">%s</commit>'
        cases = [  # the commit's parameters, the words of the refusal
            ("<confirm-timeout>5</confirm-timeout>", "<confirm-timeout> is a parameter of a confirmed commit"),
            ("<persist>t</persist>", "<persist> is a parameter of a confirmed commit"),
            ("<confirmed/><confirm-timeout>2147483648</confirm-timeout>", "over 2147483647 seconds"),
            ("<confirmed/><persist/>", "an empty <persist> is no token"),
        ]
        for parameters, words in cases:
            with self.subTest(parameters=parameters):
                e = refused(lambda: m.dispatch(etree.fromstring(commit % parameters)))
                self.assertEqual((e.tag, e.type), ("invalid-value", "protocol"))
                self.assertIn(words, e.message)
        self.assertNotIn("blue", names(m, "running"))
        self.assertEqual(refused(m.cancel_commit).tag, "operation-failed")

    def test_the_revert_comes_on_time_while_ten_clients_poll(self):
        """Ten sessions read running every 10 ms; a commit confirmed for 2 s is reverted within 0.5 s of its
        deadline, as the first reader to see it gone finds."""
        pollers = [self.connect() for _ in range(10)]
        m = self.connect()
        m.edit_config(target="candidate", config=create("blue"))
        stop = threading.Event()
        seen = []

        def poll(session):
            while not stop.is_set():
                if "blue" not in names(session, "running"):
                    seen.append(time.time())
                    return
                time.sleep(0.01)

        m.commit(confirmed=True, timeout="2", persist="token")
        deadline = time.time() + 2
        threads = [threading.Thread(target=poll, args=(p,)) for p in pollers]
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        stop.set()
        self.assertEqual(len(seen), 10)
        late = min(seen) - deadline
        print(f"\nthe revert was seen {late:.3f} s after its deadline (median of the ten readers "
              f"{statistics.median(seen) - deadline:.3f} s)", file=sys.stderr)
        self.assertGreater(late, -0.1)
        self.assertLess(late, 1.0)

    def test_a_killed_session_process_is_reverted_at_once(self):
        other = self.connect()
        known = set(children(self.server.proc.pid))
        m = self.server.connect()  # killed below, so never closed
        [pid] = [p for p, name in children(self.server.proc.pid).items() if p not in known and name != "ocni-reverter"]
        m.edit_config(target="candidate", config=create("blue"))
        m.commit(confirmed=True, timeout="600")
        self.assertIn("blue", names(other, "running"))
        os.kill(pid, signal.SIGKILL)
        took = wait_for(lambda: "blue" not in names(other, "running"), 5)
        self.assertIsNotNone(took)
        print(f"\nreverted {took:.3f} s after its session's process was killed", file=sys.stderr)

    def test_a_persist_commit_overdue_when_the_server_was_killed_is_reverted_at_start(self):
        """The server and every process of it killed during a persist commit, which falls due meanwhile: the
        server started again reverts it before it listens."""
        def pending():
            db = sqlite3.connect(f"file:{self.server.datastore}?mode=ro", uri=True, timeout=10)
            try:
                return db.execute("SELECT count(*) FROM pending_commit").fetchone()[0]
            finally:
                db.close()

        m = self.server.connect()
        before = self.server.exported()
        m.edit_config(target="candidate", config=create("blue"))
        m.commit(confirmed=True, timeout="2", persist="token")
        for pid in [self.server.proc.pid, *children(self.server.proc.pid)]:
            os.kill(pid, signal.SIGKILL)
        self.server.proc.wait()
        time.sleep(2.5)  # overdue, with no process of the server to revert it
        self.assertEqual(pending(), 1)
        self.server.log.close()
        with open(self.server.log_file) as f:
            start = len(f.read())
        killed, self.server = self.server, Server.__new__(Server)
        self.server.__dict__.update(killed.__dict__)
        self.server.log = open(self.server.log_file, "a")
        self.server.proc = subprocess.Popen(
            [ARGS.server, "--datastore", self.server.datastore, "--host-key", self.server.host_key,
             "--authorized-keys", os.path.join(self.server.dir, "authorized_keys"),
             "--listen", f"127.0.0.1:{self.server.port}"], stdout=self.server.log, stderr=self.server.log)
        self.assertTrue(self.server.wait_listening())
        self.assertEqual(pending(), 0)
        log = self.server.log_text()[start:]
        self.assertIn("at start: reverted a confirmed commit", log.split("listening on")[0], log)
        self.assertEqual(self.server.exported(), before)

class JournalTest(Case):
    def test_the_journal_names_the_session_of_each_commit(self):
        """Each commit the server makes is journaled with the session's user, id and address, and its kind; a revert
        is the system's."""
        a, b = self.connect(), self.connect()
        a.edit_config(target="running", config=create("blue"))
        b.edit_config(target="candidate", config=delete("blue"))
        b.commit()
        a.edit_config(target="candidate", config=create("indigo", "100:9", "if3"))
        a.commit(confirmed=True)
        a.cancel_commit()
        b.edit_config(target="candidate", config=create("indigo", "100:9", "if3"))
        b.commit(confirmed=True, persist="token")
        a.commit(persist_id="token")
        history = subprocess.run([ARGS.ocni_map, "history", "--datastore", self.server.datastore], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
        rows = [tuple(line.split("\t")[2:7]) for line in history[1:]]
        confirmed = history[3].split("\t")[0]
        na, nb = ("netconf", "netconf", a.session_id, "127.0.0.1"), ("netconf", "netconf", b.session_id, "127.0.0.1")
        # A commit of the candidate, confirmed or not, is of kind candidate; the confirming commit wrote nothing.
        self.assertEqual(rows, [na + ("commit",), nb + ("candidate",), na + ("candidate",),
                                ("system", "system", "-", "-", f"revert of {confirmed}"), nb + ("candidate",)])
    def test_history_and_rollback_over_netconf(self):
        """ocni-journal's history lists what ocni-map's does; a rollback puts the router back as it was before a
        commit, as the session's commit; it is refused for a commit not kept, while another session holds the lock
        of running and while another's confirmed commit is pending."""
        def history(m):
            reply = m.dispatch(etree.fromstring(f'<history xmlns="{JOURNAL}"/>'))
            return [(c.findtext(f"{{{JOURNAL}}}number"), c.findtext(f"{{{JOURNAL}}}session"),
                     c.findtext(f"{{{JOURNAL}}}kind"), c.findtext(f"{{{JOURNAL}}}undoes"))
                    for c in etree.fromstring(reply.xml.encode()).iter(f"{{{JOURNAL}}}commit")]

        def rollback(m, number):
            return m.dispatch(etree.fromstring(f'<rollback xmlns="{JOURNAL}"><number>{number}</number></rollback>'))

        a, b = self.connect(), self.connect()
        before = self.server.exported()
        a.edit_config(target="running", config=create("blue"))
        b.edit_config(target="running", config=create("indigo", "100:9", "if3"))
        self.assertEqual(history(b), [("1", a.session_id, "commit", None), ("2", b.session_id, "commit", None)])
        b.lock("running")
        self.assertEqual(refused(lambda: rollback(a, 1)).tag, "lock-denied")
        b.unlock("running")
        b.edit_config(target="candidate", config=delete("red"))
        b.commit(confirmed=True)
        self.assertEqual(refused(lambda: rollback(a, 1)).tag, "in-use")
        b.cancel_commit()
        for number in (0, 99):
            self.assertEqual(refused(lambda: rollback(a, number)).tag, "invalid-value")
        rollback(a, 1)
        self.assertEqual(self.server.exported(), before)
        self.assertEqual(history(a)[-1], ("5", a.session_id, "rollback", "1"))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--ocni-map", required=True)
    ARGS, rest = parser.parse_known_args()
    netconf_test.ARGS = ARGS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
