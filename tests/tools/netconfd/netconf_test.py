#!/usr/bin/python3
"""ocni-netconfd driven by a real NETCONF client (ncclient): the server is
started on a free loopback port with a router database made from the sample
datastore and a generated client key, and stopped by its process id."""
import argparse
import datetime
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

import paramiko
from lxml import etree
from ncclient import manager
from ncclient.operations import RPCError
from ncclient.transport.errors import AuthenticationError

ARGS = None
NC = "urn:ietf:params:xml:ns:netconf:base:1.0"
OC = "http://openconfig.net/yang/network-instance"
DEV = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations"
DEV_NS = "http://tarnwell.example/ns/yang/" + DEV
MON = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring"
YLIB = "urn:ietf:params:xml:ns:yang:ietf-yang-library"
CONFIG = f'<config xmlns="{NC}" xmlns:nc="{NC}"><network-instances xmlns="{OC}">%s</network-instances></config>'


def instance(name, rt="100:1", interface="if1", operation=""):
    op = f' nc:operation="{operation}"' if operation else ""
    return (f"<network-instance{op}><name>{name}</name><config><name>{name}</name>"
            '<type xmlns:oc-ni-types="http://openconfig.net/yang/network-instance-types">oc-ni-types:L3VRF</type>'
            "<enabled>true</enabled>"
            '<enabled-address-families xmlns:oc-types="http://openconfig.net/yang/openconfig-types">'
            "oc-types:IPV4</enabled-address-families></config>"
            f"<interfaces><interface><id>{interface}</id><config><id>{interface}</id><interface>{interface}</interface>"
            "<subinterface>0</subinterface></config></interface></interfaces>"
            "<inter-instance-policies><import-export-policy><config>"
            f"<import-route-target>{rt}</import-route-target></config></import-export-policy></inter-instance-policies>"
            "</network-instance>")


def leaves(element):
    """Every leaf of a tree as (path, value), identity values without their prefix."""
    out = set()

    def walk(e, path):
        children = list(e)
        name = etree.QName(e).localname
        here = path + "/" + name
        if not children:
            text = (e.text or "").strip()
            out.add((here, text.split(":")[-1] if ":" in text and not text[0].isdigit() else text))
        keys = "".join(f"[{etree.QName(c).localname}={c.text}]" for c in children if etree.QName(c).localname in ("name", "id"))
        for c in children:
            walk(c, here + keys)

    walk(element, "")
    return out


def clark(path, nsmap):
    """An XPath's names with their prefixes resolved through nsmap: /{ns}name[{ns}key='v']; an unbound prefix fails."""
    return re.sub(r"(?<![\w'])([A-Za-z_][\w.-]*):(?=[A-Za-z_])", lambda m: "{" + nsmap[m.group(1)] + "}", path)


def error_path(error):
    """An RPCError's error-path, its prefixes resolved by the namespaces the reply declares for it."""
    element = next(error.xml.iter(f"{{{NC}}}error-path"))
    return clark(element.text.strip(), element.nsmap)


def oc_path(path):
    """A path written with "oc:" for the OpenConfig namespace, resolved."""
    return clark(path, {"oc": OC})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def native_datastore(n):
    """A native datastore of n VRFs besides the default one, each with an IPv4 family, an import route target and
    an interface."""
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


class Server:
    """The server under test, with its own directory, key and router database
    made from a native datastore file."""

    def __init__(self, datastore, options=(), users=(), rules=None):
        """users: a directory of keys, a file per user (self.key_files by user) instead of the one user's file;
        rules: an access-control document (JSON) set before the server starts."""
        self.dir = tempfile.mkdtemp(prefix="ocni-netconfd-")
        self.datastore = os.path.join(self.dir, "router.db")
        # None: a router database without instances.
        subprocess.run([ARGS.ocni_map, "datastore", "init", self.datastore, *([datastore] if datastore else [])],
                       check=True)
        if rules is not None:
            self.set_rules(rules)
        self.key_file = os.path.join(self.dir, "client")
        self.key = paramiko.ECDSAKey.generate()
        self.key.write_private_key_file(self.key_file)
        with open(os.path.join(self.dir, "authorized_keys"), "w") as f:
            f.write(f"# the test's client\n{self.key.get_name()} {self.key.get_base64()} test\n")
        keys = os.path.join(self.dir, "authorized_keys")
        self.key_files = {}
        if users:
            keys = os.path.join(self.dir, "users")
            os.mkdir(keys)
            for user in users:
                key = paramiko.ECDSAKey.generate()
                self.key_files[user] = os.path.join(self.dir, user + ".key")
                key.write_private_key_file(self.key_files[user])
                with open(os.path.join(keys, user), "w") as f:
                    f.write(f"{key.get_name()} {key.get_base64()} {user}\n")
        self.host_key = os.path.join(self.dir, "host_key")
        self.log_file = os.path.join(self.dir, "log")
        self.proc = None
        for _ in range(5):  # a port taken between the probe and the bind: another one
            self.port = free_port()
            self.log = open(self.log_file, "w")
            self.proc = subprocess.Popen(
                [ARGS.server, "--datastore", self.datastore, "--host-key", self.host_key,
                 "--authorized-keys", keys,
                 "--listen", f"127.0.0.1:{self.port}", *options], stdout=self.log, stderr=self.log)
            if self.wait_listening():
                return
            self.stop()
        raise RuntimeError("the server does not start:\n" + self.log_text())

    def wait_listening(self):
        deadline = time.time() + 30
        while time.time() < deadline and self.proc.poll() is None:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return True
            time.sleep(0.1)
        return False

    def connect(self, key_file=None, username="netconf"):
        return manager.connect(host="127.0.0.1", port=self.port, username=username,
                               key_filename=key_file or self.key_file, hostkey_verify=False,
                               allow_agent=False, look_for_keys=False, timeout=60)

    def set_rules(self, rules):
        """The access-control rules set in the database, as its owner sets them."""
        path = os.path.join(self.dir, "rules.json")
        with open(path, "w") as f:
            f.write(rules)
        subprocess.run([ARGS.ocni_map, "nacm", "set", "--datastore", self.datastore, path], check=True,
                       capture_output=True)

    def stop(self):
        """Stops the server by its process id; its exit status."""
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.log.close()
        return self.proc.returncode

    def log_text(self):
        with open(self.log_file) as f:
            return f.read()

    def faults(self):
        """The sanitizer reports in the log."""
        log = self.log_text()
        return log if "Sanitizer" in log else ""

    def exported(self):
        """What the database holds, as ocni-map exports it."""
        return subprocess.run([ARGS.ocni_map, "datastore", "export", self.datastore],
                              check=True, capture_output=True, text=True).stdout

    def history(self):
        """The journal's lines after its heading, each as its fields."""
        out = subprocess.run([ARGS.ocni_map, "history", "--datastore", self.datastore],
                             check=True, capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines()[1:]]


def get_instance(m, name, inner=""):
    f = f'<network-instances xmlns="{OC}"><network-instance><name>{name}</name>{inner}</network-instance></network-instances>'
    return etree.fromstring(m.get_config(source="running", filter=("subtree", f)).data_xml.encode())


class RawSession:
    """A NETCONF session over paramiko that sends what ncclient would not: base:1.1 (chunked) or base:1.0 (end
    of message) framing, as the hello says."""

    def __init__(self, server, version="1.1", timeout=5, window=None):
        self.version = version
        self.transport = paramiko.Transport(("127.0.0.1", server.port))
        self.transport.banner_timeout = self.transport.auth_timeout = max(timeout, 15)
        self.transport.connect(username="netconf", pkey=server.key)
        self.channel = self.transport.open_session(timeout=max(timeout, 15), window_size=window)
        self.channel.invoke_subsystem("netconf")
        self.channel.settimeout(timeout)
        self.buffer = b""
        self._until(b"]]>]]>")
        hello, self.buffer = self.buffer.split(b"]]>]]>", 1)
        self.session_id = etree.fromstring(hello).findtext(f"{{{NC}}}session-id")
        self.channel.sendall(f'<hello xmlns="{NC}"><capabilities><capability>urn:ietf:params:netconf:base:{version}'
                             "</capability></capabilities></hello>]]>]]>".encode())

    def _more(self):
        data = self.channel.recv(65536)
        if not data:
            raise EOFError("the server closed the session")
        self.buffer += data

    def _until(self, marker):
        while marker not in self.buffer:
            self._more()

    def frame(self, xml):
        xml = xml.encode()
        return b"\n#%d\n%s\n##\n" % (len(xml), xml) if self.version == "1.1" else xml + b"]]>]]>"

    def send(self, xml):
        self.channel.sendall(self.frame(xml))

    def reply(self, timeout=5):
        """The next message as an element; None when none comes within the timeout."""
        self.channel.settimeout(timeout)
        try:
            if self.version == "1.0":
                self._until(b"]]>]]>")
                message, self.buffer = self.buffer.split(b"]]>]]>", 1)
                return etree.fromstring(message)
            message = b""
            while True:
                while not re.match(rb"\n#(#|\d+)\n", self.buffer):
                    self._more()
                if self.buffer.startswith(b"\n##\n"):
                    self.buffer = self.buffer[4:]
                    return etree.fromstring(message)
                chunk = re.match(rb"\n#(\d+)\n", self.buffer)
                begin, size = chunk.end(), int(chunk.group(1))
                while len(self.buffer) < begin + size:
                    self._more()
                message += self.buffer[begin:begin + size]
                self.buffer = self.buffer[begin + size:]
        except socket.timeout:
            return None

    def close(self):
        self.transport.close()


def ended(channel, timeout=10):
    """Whether the server ends the channel within the timeout (reading and dropping what it sends)."""
    channel.settimeout(timeout)
    deadline = time.time() + timeout
    try:
        while time.time() < deadline:
            if not channel.recv(65536):
                return True
    except (socket.timeout, EOFError, OSError):
        return False
    return False


def replies_to_the_end(raw, timeout=10):
    """The message-ids of the replies that come until the server ends the channel, and whether it ended it
    (rather than falling silent for the timeout)."""
    ids = []
    try:
        while True:
            reply = raw.reply(timeout)
            if reply is None:
                return ids, False
            ids.append(reply.get("message-id"))
    except (EOFError, OSError):
        return ids, True


class NetconfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(ARGS.datastore)

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        faults = cls.server.faults()
        if status != 0 or faults:
            raise AssertionError(f"the server ended with {status}:\n{cls.server.log_text()}")
        shutil.rmtree(cls.server.dir)

    def test_host_key_generated_owner_only_and_capabilities(self):
        self.assertEqual(os.stat(self.server.host_key).st_mode & 0o777, 0o600)
        with self.server.connect() as m:
            caps = list(m.server_capabilities)
            self.assertTrue(any(c.startswith(OC + "?module=openconfig-network-instance&revision=") for c in caps), caps)
            self.assertIn("urn:ietf:params:netconf:capability:writable-running:1.0", caps)
            self.assertIn("module openconfig-network-instance", m.get_schema("openconfig-network-instance").data)

    def test_hello_and_schemas_name_the_deviations(self):
        with self.server.connect() as m:
            caps = list(m.server_capabilities)
            ni = [c for c in caps if c.startswith(OC + "?")]
            self.assertEqual(len(ni), 1, caps)
            params = urllib.parse.parse_qs(ni[0].split("?", 1)[1])
            self.assertEqual(params["module"], ["openconfig-network-instance"])
            self.assertEqual(params["deviations"], [DEV])
            dev = [c for c in caps if c.startswith(DEV_NS + "?")]
            self.assertEqual(len(dev), 1, caps)
            params = urllib.parse.parse_qs(dev[0].split("?", 1)[1])
            self.assertEqual(params["module"], [DEV])
            text = m.get_schema(DEV, version=params["revision"][0]).data
            self.assertIn(f"module {DEV} ", text)
            self.assertIn("deviate not-supported", text)
            self.assertIn("max-elements 1", text)
            self.assertEqual(m.get_schema(DEV).data, text)
            # The deviated module is served as it is written, the deviation apart.
            self.assertIn("leaf description", m.get_schema("openconfig-network-instance").data)
            with self.assertRaises(RPCError) as e:
                m.get_schema(DEV, version="1999-01-01")
            self.assertEqual(e.exception.tag, "invalid-value")

    def test_get_schema_takes_the_format_as_clients_send_it(self):
        """ncclient sends <format>yang</format> with no default namespace in effect, which no prefix resolves: the
        server takes the bare name as the identity of ietf-netconf-monitoring, with no module of its own that a
        client would have to load."""
        with self.server.connect() as m:
            mon = [c for c in m.server_capabilities if c.startswith(MON + "?")]
            self.assertEqual(len(mon), 1)
            self.assertNotIn("deviations", urllib.parse.parse_qs(mon[0].split("?", 1)[1]))
            text = m.get_schema(DEV).data
            for format in ("yang", "ncm:yang"):
                with self.subTest(format=format):
                    self.assertEqual(m.get_schema(DEV, format=format).data, text)
            for format in ("yin", "ncm:yin", "yangx"):
                with self.subTest(format=format), self.assertRaises(RPCError) as e:
                    m.get_schema(DEV, format=format)
                self.assertEqual(e.exception.tag, "invalid-value")

    def test_yangcli_batch_session(self):
        """Debian's yangcli connects (loading every module the hello lists, through get-schema), reads the
        configuration and fetches a module's text in a batch run, and ends 0."""
        home = tempfile.mkdtemp(dir=self.server.dir)
        public = os.path.join(home, "client.pub")
        with open(public, "w") as f:
            f.write(f"{self.server.key.get_name()} {self.server.key.get_base64()} test\n")
        script = os.path.join(home, "script")
        with open(script, "w") as f:
            f.write("get-config source=running\nget-schema identifier=openconfig-network-instance format=yang\n")
        run = subprocess.run(
            ["yangcli", "--server=127.0.0.1", f"--ncport={self.server.port}", "--user=netconf",
             f"--private-key={self.server.key_file}", f"--public-key={public}", "--batch-mode",
             f"--run-script={script}", "--display-mode=xml", "--timeout=60"],
            env={**os.environ, "HOME": home}, capture_output=True, text=True, timeout=120)
        out = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, out)
        self.assertIn("NETCONF session established", out)
        self.assertIn("<name>green</name>", out)
        self.assertIn("module openconfig-network-instance {", out)
        self.assertNotIn("rpc-error", out)

    def test_get_serves_the_yang_library_and_the_schema_list(self):
        """The hello announces :yang-library:1.1 and ietf-netconf-monitoring: <get> gives what they describe, the
        YANG library (RFC 8525) with the hello's content-id and /netconf-state/schemas (RFC 6022), every module
        the hello lists among them."""
        with self.server.connect() as m:
            caps = list(m.server_capabilities)
            ylib = [c for c in caps if c.startswith("urn:ietf:params:netconf:capability:yang-library:1.1?")]
            self.assertEqual(len(ylib), 1, caps)
            content_id = urllib.parse.parse_qs(ylib[0].split("?", 1)[1])["content-id"][0]
            advertised = {}
            for c in caps:
                params = urllib.parse.parse_qs(c.split("?", 1)[1]) if "?module=" in c else {}
                if "module" in params:
                    advertised[params["module"][0]] = params.get("revision", [""])[0]
            self.assertIn("openconfig-network-instance", advertised)

            data = etree.fromstring(m.get(filter=("subtree", f'<yang-library xmlns="{YLIB}"/>')).data_xml.encode())
            self.assertEqual([etree.QName(c).namespace for c in data], [YLIB])
            self.assertEqual(data.findtext(f"{{{YLIB}}}yang-library/{{{YLIB}}}content-id"), content_id)
            modules = {e.findtext(f"{{{YLIB}}}name"): e for e in data.iter(f"{{{YLIB}}}module")}
            self.assertEqual(modules["openconfig-network-instance"].findtext(f"{{{YLIB}}}revision"),
                             advertised["openconfig-network-instance"])
            self.assertEqual(modules["openconfig-network-instance"].findtext(f"{{{YLIB}}}deviation"), DEV)
            # The one datastore, and no file of the server's named.
            self.assertEqual([(d.findtext(f"{{{YLIB}}}name"), d.findtext(f"{{{YLIB}}}schema"))
                              for d in data.iter(f"{{{YLIB}}}datastore")], [("ds:running", "complete")])
            self.assertEqual([e.text for e in data.iter(f"{{{YLIB}}}location")], [])

            data = etree.fromstring(m.get(filter=("subtree", f'<netconf-state xmlns="{MON}"><schemas/></netconf-state>')).data_xml.encode())
            schemas = {(e.findtext(f"{{{MON}}}identifier"), e.findtext(f"{{{MON}}}version") or "")
                       for e in data.iter(f"{{{MON}}}schema")}
            self.assertLessEqual(set(advertised.items()), schemas)
            for e in data.iter(f"{{{MON}}}schema"):
                self.assertEqual(e.findtext(f"{{{MON}}}location"), "NETCONF")
            # Each one is there to fetch.
            self.assertIn(f"module {DEV} ", m.get_schema(DEV, version=advertised[DEV]).data)
            # An unfiltered <get> gives the router's instances and the server's own state together.
            everything = etree.fromstring(m.get().data_xml.encode())
            self.assertLessEqual({OC, YLIB, MON}, {etree.QName(c).namespace for c in everything})

    def test_monitoring_gives_sessions_locks_and_statistics(self):
        """/netconf-state gives every session, whichever process serves it (who, from where, since when, what it
        sent), the holder of running's lock and since when, and the server's statistics; a session gone is
        gone from it, with its lock, and counted as dropped when its client left without <close-session>."""
        def state(m):
            reply = m.get(filter=("subtree", f'<netconf-state xmlns="{MON}"><sessions/><datastores/><statistics/>'
                                             "</netconf-state>"))
            return etree.fromstring(reply.data_xml.encode())

        def text(e, path):
            return e.findtext("/".join(f"{{{MON}}}{p}" for p in path.split("/")))

        def statistics(data):
            return {etree.QName(c).localname: c.text for c in data.iterfind(f"{{{MON}}}netconf-state/{{{MON}}}statistics/*")}

        def sessions(data):
            return {text(s, "session-id"): s for s in data.iter(f"{{{MON}}}session")}

        def seconds_ago(stamp):
            return time.time() - datetime.datetime.fromisoformat(stamp.replace("Z", "+00:00")).timestamp()

        with self.server.connect() as m:
            before = statistics(state(m))
            holder = RawSession(self.server, "1.1")
            try:
                for message_id, body in [("1", "<lock><target><running/></target></lock>"), ("2", "<frobnicate/>"),
                                         ("3", "text")]:
                    holder.send(f'<rpc message-id="{message_id}" xmlns="{NC}">{body}</rpc>')
                    holder.reply()
                data = state(m)
                listed = sessions(data)
                self.assertLessEqual({m.session_id, holder.session_id}, set(listed))
                for id in (m.session_id, holder.session_id):
                    s = listed[id]
                    self.assertEqual((text(s, "transport"), text(s, "username"), text(s, "source-host")),
                                     ("ncm:netconf-ssh", "netconf", "127.0.0.1"))
                    self.assertLess(seconds_ago(text(s, "login-time")), 60)
                self.assertEqual([text(listed[holder.session_id], c) for c in
                                  ("in-rpcs", "in-bad-rpcs", "out-rpc-errors", "out-notifications")], ["2", "1", "2", "0"])
                self.assertEqual(text(listed[m.session_id], "in-rpcs"), "1")  # the first <get>
                lock = f"netconf-state/datastores/datastore/locks/global-lock"
                self.assertEqual(text(data, "netconf-state/datastores/datastore/name"), "running")
                self.assertEqual(text(data, lock + "/locked-by-session"), holder.session_id)
                self.assertLess(seconds_ago(text(data, lock + "/locked-time")), 60)
                after = statistics(data)
                self.assertLess(seconds_ago(after["netconf-start-time"]), 3600)
                for counter, at_least in [("in-sessions", 1), ("in-rpcs", 3), ("in-bad-rpcs", 1), ("out-rpc-errors", 2)]:
                    self.assertGreaterEqual(int(after[counter]) - int(before[counter]), at_least, counter)
            finally:
                holder.close()
            deadline = time.time() + 10
            while holder.session_id in sessions(data := state(m)) and time.time() < deadline:
                time.sleep(0.1)
            self.assertNotIn(holder.session_id, sessions(data))
            self.assertIsNone(data.find(f".//{{{MON}}}locks"))
            self.assertGreaterEqual(int(statistics(data)["dropped-sessions"]) - int(before["dropped-sessions"]), 1)
            # A session ended by its hello is a bad hello, and a session started.
            before = statistics(data)
            transport = paramiko.Transport(("127.0.0.1", self.server.port))
            try:
                transport.connect(username="netconf", pkey=self.server.key)
                channel = transport.open_session(timeout=15)
                channel.invoke_subsystem("netconf")
                channel.sendall(b'<hello xmlns="urn:other"/>]]>]]>')
                self.assertTrue(ended(channel))
            finally:
                transport.close()
            deadline = time.time() + 10
            while statistics(data := state(m))["in-bad-hellos"] == before["in-bad-hellos"] and time.time() < deadline:
                time.sleep(0.1)
            after = statistics(data)
            self.assertEqual([int(after[c]) - int(before[c]) for c in ("in-bad-hellos", "in-sessions")], [1, 1])

    def test_sibling_filters_select_the_union(self):
        """Two filters of one instance, one for its config and one for its interfaces, give one entry with both;
        two instances by name give both."""
        ni = f'<network-instances xmlns="{OC}">%s</network-instances>'
        with self.server.connect() as m:
            for name in ("uni1", "uni2"):
                m.edit_config(target="running", config=CONFIG % instance(name, "100:9", f"if-{name}"))
            both = etree.fromstring(m.get_config(source="running", filter=("subtree", ni % (
                "<network-instance><name>uni1</name><config/></network-instance>"
                "<network-instance><name>uni1</name><interfaces/></network-instance>"))).data_xml.encode())
            entries = both.findall(f".//{{{OC}}}network-instance")
            self.assertEqual(len(entries), 1)
            self.assertIsNotNone(entries[0].find(f"{{{OC}}}config"))
            self.assertIsNotNone(entries[0].find(f"{{{OC}}}interfaces"))
            self.assertIsNone(entries[0].find(f"{{{OC}}}inter-instance-policies"))
            two = etree.fromstring(m.get_config(source="running", filter=("subtree", ni % (
                "<network-instance><name>uni1</name></network-instance>"
                "<network-instance><name>uni2</name></network-instance>"))).data_xml.encode())
            self.assertEqual(sorted(e.findtext(f"{{{OC}}}name") for e in two.findall(f".//{{{OC}}}network-instance")),
                             ["uni1", "uni2"])

    def test_a_selection_node_of_a_key_lists_the_entries_by_their_keys(self):
        """A selection node of a list's key selects every entry with its keys alone (how a client lists the
        instances, or an instance's interfaces): what the whole read holds of those keys."""
        ni = f'<network-instances xmlns="{OC}">%s</network-instances>'
        entry = r"^/data/network-instances/network-instance\[name=([^]]*)\]"
        interface_id = entry + r"/interfaces/interface\[id=[^]]*\]/id$"
        cases = [  # the filter, which leaves of the whole read it selects
            ("<network-instance><name/></network-instance>", lambda p: re.match(entry + "/name$", p)),
            ("<network-instance><name>keyed</name><interfaces><interface><id/></interface></interfaces></network-instance>",
             lambda p: re.match(interface_id, p) and "[name=keyed]" in p),
            ("<network-instance><interfaces><interface><id/></interface></interfaces></network-instance>",
             lambda p: re.match(interface_id, p)),
        ]
        with self.server.connect() as m:
            for interface in ("if-k1", "if-k2"):
                m.edit_config(target="running", config=CONFIG % instance("keyed", "100:11", interface))
            whole = leaves(etree.fromstring(m.get_config(source="running").data_xml.encode()))
            for f, selects in cases:
                with self.subTest(filter=f):
                    got = leaves(etree.fromstring(m.get_config(source="running", filter=("subtree", ni % f)).data_xml.encode()))
                    expected = {(p, v) for p, v in whole if selects(p)}
                    # The entries that hold a selected interface come with their names.
                    holders = {re.match(entry, p).group(1) for p, _ in expected if re.match(interface_id, p)}
                    expected |= {(p, v) for p, v in whole if re.match(entry + "/name$", p) and re.match(entry, p).group(1) in holders}
                    self.assertTrue({"keyed"} <= holders or "interface" not in f)
                    self.assertEqual(got, expected)

    def test_created_instance_reads_back_as_sent(self):
        sent = instance("blue")
        with self.server.connect() as m:
            m.edit_config(target="running", config=CONFIG % sent, test_option="test-then-set")
            reply = get_instance(m, "blue")
            got = reply.find(f"{{{OC}}}network-instances/{{{OC}}}network-instance")
            self.assertEqual(leaves(got), leaves(etree.fromstring(sent)))
            # One instance's interfaces alone, with the keys on the way.
            only = get_instance(m, "blue", "<interfaces/>")
            self.assertEqual({p for p, _ in leaves(only)},
                             {"/data/network-instances/network-instance[name=blue]/name",
                              "/data/network-instances/network-instance[name=blue]/interfaces/interface[id=if1]/id",
                              *(f"/data/network-instances/network-instance[name=blue]/interfaces/interface[id=if1]/config[id=if1]/{l}"
                                for l in ("id", "interface", "subinterface"))})
            # Creating it again is a conflict, and test-only writes nothing.
            with self.assertRaises(RPCError) as e:
                m.edit_config(target="running", config=CONFIG % instance("blue", operation="create"))
            self.assertEqual((e.exception.tag, e.exception.type), ("data-exists", "application"))
            before = self.server.exported()
            m.edit_config(target="running", config=CONFIG % instance("cyan", "100:7", "if7"), test_option="test-only")
            self.assertEqual(len(get_instance(m, "cyan")), 0)
            self.assertEqual(self.server.exported(), before)

    def test_edits_are_journaled_with_their_session(self):
        with self.server.connect() as m:
            before = len(self.server.history())
            m.edit_config(target="running", config=CONFIG % instance("teal"))
            m.edit_config(target="running", config=CONFIG % instance("olive"), test_option="test-only")
            rows = self.server.history()
            self.assertEqual(len(rows), before + 1)
            number, _, user, front_end, session, peer, kind, changes = rows[-1]
            self.assertEqual((user, front_end, session, peer, kind), ("netconf", "netconf", m.session_id, "127.0.0.1", "commit"))
            self.assertGreater(int(changes), 0)

    def test_get_gives_state_with_the_configuration(self):
        f = f'<network-instances xmlns="{OC}"><network-instance><name>green</name></network-instance></network-instances>'
        with self.server.connect() as m:
            reply = etree.fromstring(m.get(filter=("subtree", f)).data_xml.encode())
            ni = reply.find(f"{{{OC}}}network-instances/{{{OC}}}network-instance")
            self.assertEqual(ni.findtext(f"{{{OC}}}state/{{{OC}}}name"), "green")
            self.assertEqual(ni.findtext(f"{{{OC}}}config/{{{OC}}}name"), "green")
            # get-config of the same instance carries no state.
            self.assertIsNone(get_instance(m, "green").find(f".//{{{OC}}}state"))

    def test_refused_edits_leave_the_datastore_unchanged(self):
        before = self.server.exported()
        cases = [
            # The default instance exists under either name: data-exists, in the plug-in's words.
            (CONFIG % '<network-instance nc:operation="create"><name>default</name><config><name>default</name></config></network-instance>',
             "data-exists", "Invalid request : default network-instance can not be created",
             "/oc:network-instances/oc:network-instance[oc:name='default']"),
            (CONFIG % '<network-instance nc:operation="delete"><name>purple</name></network-instance>',
             "data-missing", "Attempt to delete a Non existent Network-instance",
             "/oc:network-instances/oc:network-instance[oc:name='purple']"),
            (CONFIG % "<bogus/>", "unknown-element", 'Node "bogus" not found', "/oc:network-instances"),
            (CONFIG % "<network-instance><name>red</name><config><enabled>maybe</enabled></config></network-instance>",
             "invalid-value", 'Invalid boolean value "maybe"',
             "/oc:network-instances/oc:network-instance[oc:name='red']/oc:config/oc:enabled"),
            (CONFIG % '<network-instance><name>red</name><foo xmlns="urn:nowhere"/></network-instance>',
             "unknown-namespace", 'No module with namespace "urn:nowhere"', "/oc:network-instances/oc:network-instance[oc:name='red']"),
            # What the deviation module rules out is refused by the framework or the plug-in, in its words.
            (CONFIG % "<network-instance><name>red</name><config><name>red</name><description>the red one</description>"
             "</config></network-instance>",
             "invalid-value", "config/description is not served: no mapping writes the native VRF description",
             "/oc:network-instances/oc:network-instance[oc:name='red']/oc:config/oc:description"),
            (CONFIG % "<network-instance><name>red</name><inter-instance-policies><apply-policy><config>"
             "<import-policy>A</import-policy><import-policy>B</import-policy></config></apply-policy>"
             "</inter-instance-policies></network-instance>",
             "invalid-value", "only one import-policy is supported per network-instance",
             "/oc:network-instances/oc:network-instance[oc:name='red']/oc:inter-instance-policies/"
             "oc:apply-policy/oc:config/oc:import-policy[.='A']"),
        ]
        with self.server.connect() as m:
            for config, tag, message, path in cases:
                with self.subTest(tag=tag), self.assertRaises(RPCError) as e:
                    m.edit_config(target="running", config=config)
                self.assertEqual((e.exception.tag, e.exception.type), (tag, "application"))
                self.assertIn(message, e.exception.message)
                self.assertEqual(error_path(e.exception), oc_path(path))
        self.assertEqual(self.server.exported(), before)

    def test_protocol_errors_carry_their_tag_and_error_info(self):
        """Each rpc-error has the tag RFC 6241 Appendix A gives its case, the error-info that tag names, and its
        elements in the order of the rpc-error's schema."""
        order = ["error-type", "error-tag", "error-severity", "error-app-tag", "error-path", "error-message", "error-info"]
        edit = f'<edit-config xmlns="{NC}"><target><running/></target>%s</edit-config>'
        validate = (f'<validate xmlns="{NC}"><source><config><network-instances xmlns="{OC}">%s</network-instances>'
                    "</config></source></validate>")
        cases = [
            (f'<get-config xmlns="{NC}"/>', "missing-element", "protocol", {"bad-element": "source"}),
            (f'<get-config xmlns="{NC}"><source/></get-config>', "missing-element", "protocol", {"bad-element": "source"}),
            (f'<lock xmlns="{NC}"><target/></lock>', "missing-element", "protocol", {"bad-element": "target"}),
            (edit % "", "missing-element", "protocol", {"bad-element": "config"}),
            # An edit is applied whole or not at all.
            (edit % f'<error-option>continue-on-error</error-option><config><network-instances xmlns="{OC}"/></config>',
             "operation-not-supported", "protocol", {}),
            (edit % f'<config><network-instances xmlns="{OC}"/><thing xmlns="urn:nowhere"/></config>',
             "unknown-namespace", "application", {"bad-element": "thing", "bad-namespace": "urn:nowhere"}),
            (edit % f'<config><network-instances xmlns="{OC}"><bogus/></network-instances></config>',
             "unknown-element", "application", {"bad-element": "bogus"}),
            (f'<copy-config xmlns="{NC}"><target><running/></target><source><running/></source></copy-config>',
             "invalid-value", "protocol", {}),
            # A known node with a bad value, or a list entry without its key, is no unknown element.
            (validate % "<network-instance><name>red</name><config><name>red</name><enabled>maybe</enabled></config>"
             "</network-instance>", "invalid-value", "application", {}),
            (validate % '<network-instance><name>red</name><config><type xmlns:t="urn:nowhere">t:L3VRF</type></config>'
             "</network-instance>", "invalid-value", "application", {}),
            (validate % "<network-instance><config><name>red</name></config></network-instance>",
             "missing-element", "application", {"bad-element": "name"}),
            (edit % f'<config><network-instances xmlns="{OC}"><network-instance><name>red</name><interfaces><interface>'
             "<config><id>x</id></config></interface></interfaces></network-instance></network-instances></config>",
             "missing-element", "application", {"bad-element": "id"}),
        ]
        with self.server.connect() as m:
            for rpc, tag, kind, info in cases:
                with self.subTest(rpc=rpc), self.assertRaises(RPCError) as e:
                    m.dispatch(etree.fromstring(rpc))
                self.assertEqual((e.exception.tag, e.exception.type), (tag, kind))
                error = e.exception.xml if etree.QName(e.exception.xml).localname == "rpc-error" else \
                    next(e.exception.xml.iter(f"{{{NC}}}rpc-error"))
                got = {etree.QName(c).localname: c.text for c in error.iterfind(f"{{{NC}}}error-info/*")}
                self.assertEqual(got, info)
                names = [etree.QName(c).localname for c in error]
                self.assertEqual(names, sorted(names, key=order.index))

    def test_default_operation_none_applies_only_the_operations(self):
        rts = "<inter-instance-policies><import-export-policy><config>%s</config></import-export-policy></inter-instance-policies>"
        with self.server.connect() as m:
            m.edit_config(target="running", config=CONFIG % instance("teal", "100:3", "if3"))
            # The new route target has no operation of its own: with none it is not added; the delete is done.
            m.edit_config(target="running", default_operation="none", config=CONFIG % (
                "<network-instance><name>teal</name>" + rts % (
                    '<import-route-target nc:operation="delete">100:3</import-route-target>'
                    "<import-route-target>100:4</import-route-target>") + "</network-instance>"))
            self.assertNotIn("import-route-target", etree.tostring(get_instance(m, "teal")).decode())
            # A list entry the edit names, with an operation below it or none, must exist; a container is a level of
            # its entry.  Nothing is changed either way.
            nosuch = "/oc:network-instances/oc:network-instance[oc:name='nosuch']"
            cases = [  # the instance in the edit, the node named data-missing (None: ok)
                ("<network-instance><name>nosuch</name>" + rts % (
                    '<import-route-target nc:operation="merge">100:5</import-route-target>') + "</network-instance>", nosuch),
                ("<network-instance><name>nosuch</name><config><name>nosuch</name></config></network-instance>", nosuch),
                ("<network-instance><name>nosuch</name><interfaces><interface><id>if3</id></interface></interfaces>"
                 "</network-instance>", nosuch),
                ("<network-instance><name>teal</name><interfaces><interface><id>nosuch</id><config><id>nosuch</id>"
                 "</config></interface></interfaces></network-instance>",
                 "/oc:network-instances/oc:network-instance[oc:name='teal']/oc:interfaces/oc:interface[oc:id='nosuch']"),
                ("<network-instance><name>teal</name><config><name>teal</name></config><interfaces><interface><id>if3</id>"
                 "</interface></interfaces>" + rts % "" + "</network-instance>", None),
                # The default instance is there under the name edits give it, which reads show as DEFAULT.
                ("<network-instance><name>default</name><config><name>default</name></config></network-instance>", None),
            ]
            before = self.server.exported()
            for config, missing in cases:
                with self.subTest(config=config):
                    edit = lambda: m.edit_config(target="running", default_operation="none", config=CONFIG % config)
                    if missing is None:
                        edit()
                        continue
                    with self.assertRaises(RPCError) as e:
                        edit()
                    self.assertEqual(e.exception.tag, "data-missing")
                    self.assertEqual(error_path(e.exception), oc_path(missing))
            self.assertEqual(self.server.exported(), before)
            self.assertEqual(len(get_instance(m, "nosuch")), 0)

    def test_containers_deleted_whole_and_edits_that_would_do_nothing(self):
        iip = "<inter-instance-policies>%s</inter-instance-policies>"
        with self.server.connect() as m:
            m.edit_config(target="running", config=CONFIG % instance("olive", "100:8", "if8"))
            # A route target created beside another in a stored family.
            m.edit_config(target="running", config=CONFIG % ("<network-instance><name>olive</name>" + iip % (
                '<import-export-policy><config><export-route-target nc:operation="create">9:9</export-route-target>'
                "</config></import-export-policy>") + "</network-instance>"))
            self.assertIn("9:9", etree.tostring(get_instance(m, "olive")).decode())
            # The container alone, deleted: every route target goes.
            m.edit_config(target="running", config=CONFIG % (
                '<network-instance><name>olive</name><inter-instance-policies nc:operation="delete"/></network-instance>'))
            text = etree.tostring(get_instance(m, "olive")).decode()
            self.assertNotIn("route-target", text)
            self.assertIn("<name>olive</name>", text)
            # A route target on an instance without a family would be lost: refused, naming it.
            before = self.server.exported()
            bare = ("<network-instance><name>bare</name><config><name>bare</name>"
                    '<type xmlns:t="http://openconfig.net/yang/network-instance-types">t:L3VRF</type></config>'
                    + iip % "<import-export-policy><config><import-route-target>1:1</import-route-target>"
                            "</config></import-export-policy>" + "</network-instance>")
            with self.assertRaises(RPCError) as e:
                m.edit_config(target="running", config=CONFIG % bare)
            self.assertEqual(e.exception.tag, "invalid-value")
            self.assertIn("import-route-target has no address family to hold it", e.exception.message)
            self.assertIn("import-route-target", e.exception.path)
            self.assertEqual(self.server.exported(), before)
            # The instance's config, deleted: the instance goes.
            m.edit_config(target="running", config=CONFIG % (
                '<network-instance><name>olive</name><config nc:operation="delete"/></network-instance>'))
            self.assertEqual(len(get_instance(m, "olive")), 0)

    def test_lock_refuses_another_sessions_edit(self):
        a = self.server.connect()  # killed below, so never closed
        with self.server.connect() as b:
            a.lock(target="running")
            for attempt in (lambda: b.lock(target="running"),
                            lambda: b.edit_config(target="running", config=CONFIG % instance("locked", "100:8", "if8"))):
                with self.assertRaises(RPCError) as e:
                    attempt()
                self.assertEqual(e.exception.tag, "lock-denied")
            self.assertEqual(len(get_instance(b, "locked")), 0)
            a.unlock(target="running")
            b.edit_config(target="running", config=CONFIG % instance("locked", "100:8", "if8"))
            self.assertEqual(len(get_instance(b, "locked")), 1)
            # A killed session's lock goes with it.
            a.lock(target="running")
            b.kill_session(a.session_id)
            deadline = time.time() + 10
            while a.connected and time.time() < deadline:
                time.sleep(0.1)
            self.assertFalse(a.connected)
            b.edit_config(target="running", config=CONFIG % '<network-instance nc:operation="delete"><name>locked</name></network-instance>')

    def test_a_lock_goes_with_a_process_that_dies_holding_it(self):
        """The server frees the lock of a session's process it reaps: a new process given the same pid holds none."""
        def holder():
            db = sqlite3.connect(f"file:{self.server.datastore}?mode=ro", uri=True, timeout=10)
            try:
                return db.execute("SELECT session, pid FROM netconf_lock").fetchone()
            except sqlite3.OperationalError:  # no lock was ever taken
                return None
            finally:
                db.close()

        a = self.server.connect()  # its process is killed below, so never closed
        a.lock(target="running")
        session, pid = holder()
        self.assertEqual(session, int(a.session_id))
        os.kill(pid, signal.SIGKILL)
        deadline = time.time() + 10
        while holder() is not None and time.time() < deadline:
            time.sleep(0.1)
        self.assertIsNone(holder())
        with self.server.connect() as b:
            b.lock(target="running")
            b.unlock(target="running")

    def test_a_commit_by_another_writer_is_read(self):
        with self.server.connect() as m:
            self.assertEqual(len(get_instance(m, "red")), 1)
            samples = os.path.dirname(os.path.abspath(ARGS.datastore))
            subprocess.run([ARGS.ocni_map, "edit", "--commit", "--datastore", self.server.datastore,
                            os.path.join(samples, "requests", "delete-red.json")], check=True, capture_output=True)
            self.assertEqual(len(get_instance(m, "red")), 0)

    def start_refused(self, datastore=None, host_key=None, authorized_keys=None, options=()):
        """A server started on these settings (the running server's where not given), which must not start: its
        standard error.  It exits non-zero before it listens, with no sanitizer report (leaks are looked for),
        and makes no file: a missing host key is not generated."""
        where = tempfile.mkdtemp(dir=self.server.dir)
        started = subprocess.run(
            [ARGS.server, "--datastore", datastore or self.server.datastore,
             "--host-key", host_key or os.path.join(where, "host_key"),
             "--authorized-keys", authorized_keys or os.path.join(self.server.dir, "authorized_keys"),
             "--listen", f"127.0.0.1:{free_port()}", *options],
            capture_output=True, text=True, timeout=60,
            env=dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=1"))
        self.assertNotEqual(started.returncode, 0, started.stderr)
        self.assertNotIn("Sanitizer", started.stderr)
        self.assertNotIn("listening", started.stderr)
        self.assertEqual(os.listdir(where), [])
        os.rmdir(where)
        return started

    def test_a_start_that_fails_says_why_leaks_nothing_and_leaves_no_host_key(self):
        d = tempfile.mkdtemp(dir=self.server.dir)
        files = {"dir": None, "open_key": None, "link": None, "no_keys": "# nobody\n\n",
                 "options": f'from="127.0.0.1" {self.server.key.get_name()} {self.server.key.get_base64()}\n',
                 "garbage.db": "not a database\n"}
        for name, content in files.items():
            path = os.path.join(d, name)
            if name == "dir":
                os.mkdir(path)
            elif name == "link":
                os.symlink(os.path.join(d, "nowhere"), path)
            elif name == "open_key":
                shutil.copy(self.server.host_key, path)
                os.chmod(path, 0o644)
            else:
                with open(path, "w") as f:
                    f.write(content)
        other = os.path.join(d, "other.db")
        sqlite3.connect(other).execute("CREATE TABLE t(x)").connection.close()
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        j = lambda name: os.path.join(d, name)  # noqa: E731
        cases = [
            ({"host_key": j("dir")}, "the host key is not a regular file"),
            ({"host_key": j("link")}, "the host key is not a regular file"),
            ({"host_key": j("open_key")}, "the host key can be read by others (mode 0644); make it 0600"),
            ({"host_key": j("missing/host_key")}, "the host key cannot be made: No such file or directory"),
            ({"authorized_keys": j("no_keys")}, "no key: nobody could log in"),
            ({"authorized_keys": j("options")}, "options before the key are not supported"),
            ({"authorized_keys": j("absent")}, j("absent")),
            ({"datastore": j("garbage.db")}, "is not a router database"),
            ({"datastore": other}, "is an SQLite database of another program"),
            ({"datastore": j("absent.db")}, "No such file or directory"),
            ({"options": ["--plugin", j("absent.so")]}, "cannot load the plug-in"),
            ({"options": ["--listen", f"127.0.0.1:{port}"]}, f"cannot listen on 127.0.0.1 port {port}: Address already in use"),
        ]
        try:
            for settings, message in cases:
                with self.subTest(**{k: str(v) for k, v in settings.items()}):
                    started = self.start_refused(**settings)
                    self.assertIn(message, started.stderr)
        finally:
            taken.close()
        self.assertEqual(sorted(os.listdir(d)), sorted([*files, "other.db"]))

    def test_a_datastore_file_is_refused_at_start(self):
        """The server serves a router database only: a JSON file is refused before it listens."""
        started = self.start_refused(ARGS.datastore)
        self.assertIn(f"{ARGS.datastore} is not a router database", started.stderr)
        self.assertIn("ocni-map datastore init", started.stderr)

    def test_a_host_key_file_without_a_key_is_refused_at_start(self):
        for name, content in (("empty", b""), ("public", (self.server.key.get_name() + " " + self.server.key.get_base64()).encode()),
                              ("garbage", b"-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n")):
            key = os.path.join(self.server.dir, "host_key_" + name)
            with open(key, "wb") as f:
                f.write(content)
            os.chmod(key, 0o600)
            with self.subTest(name):
                started = self.start_refused(host_key=key)
                self.assertIn(f"{key}: holds no private key", started.stderr)

    def test_log_lines_quote_a_bounded_prefix_of_what_a_client_sent(self):
        with self.assertRaises(AuthenticationError):
            self.server.connect(username="u" * 100_000)
        element = "e" * 5000
        with self.server.connect() as m, self.assertRaises(RPCError) as e:
            m.edit_config(target="running", config=CONFIG % f"<{element}/>")
        self.assertEqual(e.exception.tag, "unknown-element")
        log = self.server.log_text()
        self.assertIn('refused: user "' + "u" * 200 + '..." from', log)
        self.assertIn('"' + "e" * (200 - len('Node "')) + "...", log)
        self.assertNotIn("u" * 201, log)
        self.assertNotIn("e" * 201, log)

    def test_wrong_key_refused_and_logged(self):
        other = os.path.join(self.server.dir, "other")
        paramiko.ECDSAKey.generate().write_private_key_file(other)
        with self.assertRaises(AuthenticationError):
            self.server.connect(other)
        self.assertIn('refused: user "netconf" from 127.0.0.1', self.server.log_text())
        # The right key for another user name; a name cannot start a log line of its own.
        with self.assertRaises(AuthenticationError):
            self.server.connect(username="admin\nocni-netconfd: forged")
        self.assertIn('refused: user "admin\\nocni-netconfd: forged"', self.server.log_text())
        self.assertNotIn("\nocni-netconfd: forged", self.server.log_text())

    def test_concurrent_edits_all_land(self):
        errors = []

        def edit(client, base):
            try:
                with self.server.connect() as m:
                    for i in range(4):
                        n = base + i
                        m.edit_config(target="running", config=CONFIG % instance(f"c{n}", f"200:{n}", f"Gi9/0/0/{n}"))
                        self.assertGreater(len(m.get_config(source="running").data_xml), 0)
            except Exception as e:  # reported in the main thread
                errors.append(f"client {client}: {e!r}")

        def tool(base):
            # Another process commits into the same database meanwhile.
            try:
                for i in range(4):
                    n = base + i
                    request = os.path.join(self.server.dir, f"tool{n}.json")
                    with open(request, "w") as f:
                        json.dump({"openconfig-network-instance:network-instances": {"network-instance": [
                            {"name": f"c{n}", "config": {"name": f"c{n}"}}]}}, f)
                    subprocess.run([ARGS.ocni_map, "edit", "--commit", "--datastore", self.server.datastore, request],
                                   check=True, capture_output=True)
            except Exception as e:  # reported in the main thread
                errors.append(f"ocni-map: {e!r}")

        threads = [threading.Thread(target=edit, args=(c, 10 * c)) for c in (1, 2)]
        threads.append(threading.Thread(target=tool, args=(30,)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        with self.server.connect() as m:
            for n in (10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33):
                self.assertEqual(len(get_instance(m, f"c{n}")), 1, f"c{n}")

    def test_a_message_that_is_no_rpc_is_answered_in_both_framings(self):
        """A DOCTYPE, an <rpc> in no or another namespace, another root, XML that is not well-formed: a
        malformed-message reply on base:1.1 and base:1.0 alike, never silence, and the session goes on.  Each is
        logged once."""
        get = f'<get-config xmlns="{NC}"><source><running/></source></get-config>'
        messages = {
            "doctype": f'<?xml version="1.0"?><!DOCTYPE rpc [<!ENTITY e "x">]><rpc message-id="1" xmlns="{NC}">{get}</rpc>',
            "no namespace": f'<rpc message-id="2"><get-config><source><running/></source></get-config></rpc>',
            "another namespace": f'<rpc message-id="3" xmlns="urn:elsewhere">{get}</rpc>',
            "another root": f'<request message-id="4" xmlns="{NC}">{get}</request>',
            "not well-formed": f'<rpc message-id="5" xmlns="{NC}"><get-config></rpc>',
            "text beside the operation": f'<rpc message-id="6" xmlns="{NC}">text{get}</rpc>',
        }
        alive = f'<rpc message-id="9" xmlns="{NC}"><get-schema xmlns="{MON}"><identifier>{DEV}</identifier></get-schema></rpc>'
        for version in ("1.1", "1.0"):
            for name, message in messages.items():
                with self.subTest(version=version, message=name):
                    before = self.server.log_text().count("a message refused before its operation")
                    session = RawSession(self.server, version)
                    try:
                        session.send(message)
                        reply = session.reply()
                        self.assertIsNotNone(reply)
                        self.assertEqual(reply.findtext(f"{{{NC}}}rpc-error/{{{NC}}}error-tag"), "malformed-message")
                        self.assertEqual(reply.findtext(f"{{{NC}}}rpc-error/{{{NC}}}error-type"), "rpc")
                        session.send(alive)
                        self.assertEqual(session.reply().get("message-id"), "9")
                    finally:
                        session.close()
                    self.assertEqual(self.server.log_text().count("a message refused before its operation"), before + 1)

    def test_refusals_made_before_the_library_parses_the_rpc(self):
        """What RFC 6241 Appendix A has for these, where the library would execute the rpc, or answer
        operation-failed, or take minutes to parse: the server answers them before the library sees them, echoing the
        <rpc>'s attributes."""
        created = (f'<rpc xmlns="{NC}"><edit-config><target><running/></target>'
                   f'{CONFIG % instance("noid", "100:41", "if41")}</edit-config></rpc>')
        cases = [  # the rpc, its error-tag, error-type and error-info, words of its error-message
            (created, "missing-attribute", "rpc", {"bad-attribute": "message-id", "bad-element": "rpc"},
             "an <rpc> needs a message-id"),
            (f'<rpc message-id="1" xmlns="{NC}" xmlns:ex="urn:ex" ex:user="me"><frobnicate/></rpc>',
             "operation-not-supported", "protocol", {}, "<frobnicate> is not supported"),
            (f'<rpc message-id="2" xmlns="{NC}"><edit-config><target><running/></target><config>'
             f'<network-instances xmlns="{OC}" xmlns:nc="{NC}" nc:operation="frob"/></config></edit-config></rpc>',
             "bad-attribute", "protocol", {"bad-attribute": "operation", "bad-element": "network-instances"},
             'operation "frob"'),
            (f'<rpc message-id="3" xmlns="{NC}"><kill-session><session-id>0</session-id></kill-session></rpc>',
             "invalid-value", "protocol", {}, "no session 0"),
            # Datastores: running and candidate are served, and running cannot be deleted.
            (f'<rpc message-id="4" xmlns="{NC}"><delete-config><target><running/></target></delete-config></rpc>',
             "invalid-value", "protocol", {}, "the running datastore cannot be deleted"),
            (f'<rpc message-id="5" xmlns="{NC}"><delete-config><target><startup/></target></delete-config></rpc>',
             "operation-not-supported", "protocol", {}, "<startup> is not served"),
            (f'<rpc message-id="6" xmlns="{NC}"><copy-config><target><running/></target>'
             '<source><url>file:///tmp/backup.xml</url></source></copy-config></rpc>',
             "operation-not-supported", "protocol", {}, "<url> is not served"),
            (f'<rpc message-id="7" xmlns="{NC}"><lock><target><startup/></target></lock></rpc>',
             "operation-not-supported", "protocol", {}, "<startup> is not served"),
            # 100,000 namespace declarations (2.7 MB), which the library's parser takes minutes for.
            (f'<rpc message-id="8" xmlns="{NC}"><get><filter><a'
             + "".join(f' xmlns:p{i}="urn:x:{i}"' for i in range(100000)) + "/></filter></get></rpc>",
             "too-big", "rpc", {}, "the message has"),
            (f'<rpc message-id="9" xmlns="{NC}"><get><filter>'
             + "".join(f'<a{i} xmlns:p{i}="urn:x:{i}">' for i in range(2000))
             + "".join(f"</a{i}>" for i in reversed(range(2000))) + "</filter></get></rpc>",
             "too-big", "rpc", {}, "the message has"),
            (f'<rpc message-id="10" xmlns="{NC}" xmlns:m="{MON}"><m:get-schema><m:identifier>{DEV}</m:identifier>'
             "<m:format>yin</m:format></m:get-schema></rpc>", "invalid-value", "application", {"bad-element": "format"},
             "only the YANG format is served"),
        ]
        for version in ("1.1", "1.0"):
            session = RawSession(self.server, version)
            try:
                for rpc, tag, kind, info, words in cases:
                    with self.subTest(version=version, tag=tag, words=words):
                        session.send(rpc)
                        reply = session.reply()
                        sent = etree.fromstring(rpc, etree.XMLParser(huge_tree=True))
                        self.assertEqual(dict(reply.attrib), dict(sent.attrib))
                        error = reply.find(f"{{{NC}}}rpc-error")
                        self.assertIsNotNone(error)
                        self.assertEqual((error.findtext(f"{{{NC}}}error-tag"), error.findtext(f"{{{NC}}}error-type")),
                                         (tag, kind))
                        self.assertEqual({etree.QName(c).localname: c.text for c in error.iterfind(f"{{{NC}}}error-info/*")}, info)
                        self.assertIn(words, error.findtext(f"{{{NC}}}error-message"))
                # Refused, not executed.
                session.send(f'<rpc message-id="11" xmlns="{NC}"><get-config><source><running/></source><filter>'
                             f'<network-instances xmlns="{OC}"><network-instance><name>noid</name></network-instance>'
                             '</network-instances></filter></get-config></rpc>')
                self.assertNotIn(b"noid", etree.tostring(session.reply()))
            finally:
                session.close()

    def test_kill_session_without_a_session_id_is_missing_element(self):
        session = RawSession(self.server, "1.1")
        try:
            session.send(f'<rpc message-id="1" xmlns="{NC}"><kill-session/></rpc>')
            error = session.reply().find(f"{{{NC}}}rpc-error")
            self.assertIsNotNone(error)
            self.assertEqual((error.findtext(f"{{{NC}}}error-tag"), error.findtext(f"{{{NC}}}error-type"),
                              error.findtext(f"{{{NC}}}error-info/{{{NC}}}bad-element")),
                             ("missing-element", "protocol", "session-id"))
        finally:
            session.close()

    def test_replies_come_in_the_order_of_their_requests(self):
        """A refusal the server makes before the library waits for the replies to the requests sent before it."""
        get = f'<rpc message-id="%d" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>'
        bad = f'<rpc message-id="%d" xmlns="{NC}"><frobnicate/></rpc>'
        for version in ("1.1", "1.0"):
            with self.subTest(version=version):
                session = RawSession(self.server, version)
                try:
                    messages = [get, get, bad, get, bad, bad]  # sent at once: all in the server's hands together
                    session.channel.sendall(b"".join(session.frame(m % i) for i, m in enumerate(messages)))
                    ids = [session.reply().get("message-id") for _ in range(6)]
                    self.assertEqual(ids, [str(i) for i in range(6)])
                finally:
                    session.close()

    def test_garbage_and_a_dropped_rpc_end_only_their_session(self):
        with self.server.connect() as bystander:
            for payload in (b"\x00\xffgarbage<<<>]]>]]>", b"\n#400\n<rpc message-id=\"1\" xmlns=\"" + NC.encode() + b"\"><get-con"):
                transport = paramiko.Transport(("127.0.0.1", self.server.port))
                transport.connect(username="netconf", pkey=self.server.key)
                channel = transport.open_session()
                channel.invoke_subsystem("netconf")
                hello = b""
                while b"]]>]]>" not in hello:
                    hello += channel.recv(65536)
                channel.sendall(f'<hello xmlns="{NC}"><capabilities><capability>urn:ietf:params:netconf:base:1.1'
                                "</capability></capabilities></hello>]]>]]>".encode())
                channel.sendall(payload)
                time.sleep(0.2)
                transport.close()
            self.assertIn("DEFAULT", bystander.get_config(source="running").data_xml)
        with self.server.connect() as later:
            self.assertIn("DEFAULT", later.get_config(source="running").data_xml)

    def test_empty_and_malformed_frames_are_refused_before_the_library(self):
        """Messages of nothing get a malformed-message rpc-error and the session goes on; a malformed chunk
        header ends its session, which cannot be read past it.  No process dies of them."""
        frames = [("1.0", b"]]>]]>", "refused"), ("1.0", b" \n\t ]]>]]>", "refused"),
                  ("1.0", b'<?xml version="1.0"?>]]>]]>', "refused"), ("1.0", b"<!-- nothing -->]]>]]>", "refused"),
                  ("1.1", b"\n##\n", "refused"), ("1.1", b'\n#21\n<?xml version="1.0"?>\n##\n', "refused"),
                  ("1.1", b"\n#0\n", "ends"), ("1.1", b"\n#\n", "ends"), ("1.1", b"\n#-5\n", "ends"),
                  ("1.1", b"\n#99999999999\n", "ends")]
        alive = f'<rpc message-id="9" xmlns="{NC}"><get-schema xmlns="{MON}"><identifier>{DEV}</identifier></get-schema></rpc>'
        before = len(self.server.log_text())
        with self.server.connect() as bystander:
            for version, frame, outcome in frames:
                with self.subTest(version=version, frame=frame):
                    raw = RawSession(self.server, version)
                    try:
                        raw.channel.sendall(frame)
                        if outcome == "ends":
                            self.assertTrue(ended(raw.channel))
                        else:
                            reply = raw.reply()
                            self.assertEqual(reply.findtext(f"{{{NC}}}rpc-error/{{{NC}}}error-tag"), "malformed-message")
                            raw.send(alive)
                            self.assertEqual(raw.reply().get("message-id"), "9")
                    finally:
                        raw.close()
                    self.assertIn("DEFAULT", bystander.get_config(source="running").data_xml)
        with self.server.connect() as later:
            self.assertIn("DEFAULT", later.get_config(source="running").data_xml)
        self.assertNotIn("ended by signal", self.server.log_text()[before:])

    def test_sessions_that_never_read_their_replies_stall_no_other(self):
        readers = []
        try:
            for _ in range(5):
                raw = RawSession(self.server, "1.0")
                raw.channel.settimeout(30)
                get = f'<rpc message-id="1" xmlns="{NC}"><get/></rpc>]]>]]>'.encode()
                raw.channel.sendall(get * 400)  # megabytes of replies, never read
                readers.append(raw)
            time.sleep(0.5)
            with self.server.connect() as m:
                start = time.time()
                m.edit_config(target="running", config=CONFIG % instance("unread", "100:31", "if31"))
                self.assertEqual(len(get_instance(m, "unread")), 1)
                self.assertLess(time.time() - start, 1.0)
                m.edit_config(target="running", config=CONFIG % '<network-instance nc:operation="delete"><name>unread</name></network-instance>')
        finally:
            for raw in readers:
                raw.close()

    def test_an_edit_waiting_for_a_commit_honours_a_lock_taken_meanwhile(self):
        # Another writer holds the database: the edit waits for it; a third session's lock asked
        # meanwhile is ordered with the edit's commit, never granted while the edit can still commit.
        with self.server.connect() as editor, self.server.connect() as locker:
            outcome = {}

            def edit():
                try:
                    editor.edit_config(target="running", config=CONFIG % instance("racing", "100:32", "if32"))
                    outcome["edit"] = "ok"
                except RPCError as e:
                    outcome["edit"] = e

            def lock():
                locker.lock(target="running")
                outcome["lock"] = time.time()

            writer = sqlite3.connect(self.server.datastore, isolation_level=None, timeout=10)
            writer.execute("BEGIN IMMEDIATE")
            threads = [threading.Thread(target=edit), threading.Thread(target=lock)]
            threads[0].start()
            time.sleep(0.5)
            threads[1].start()
            time.sleep(0.5)
            released = time.time()
            writer.execute("ROLLBACK")
            writer.close()
            for t in threads:
                t.join(30)
            self.assertIn("lock", outcome)
            if outcome["edit"] == "ok":
                # The edit committed first: the lock came after it, once the other writer was done.
                self.assertGreaterEqual(outcome["lock"], released)
            else:
                self.assertEqual(outcome["edit"].tag, "lock-denied")
                self.assertIn(f"session {locker.session_id}", outcome["edit"].message)
                self.assertEqual(len(get_instance(editor, "racing")), 0)
            locker.unlock(target="running")
            if outcome["edit"] == "ok":
                editor.edit_config(target="running", config=CONFIG % '<network-instance nc:operation="delete"><name>racing</name></network-instance>')


class CopyConfigTest(unittest.TestCase):
    def test_a_copy_to_running_makes_it_the_configuration_copied(self):
        """<copy-config> of an inline <config> to running is one commit that makes running that configuration,
        what it leaves out removed: what a read gave, copied back, changes nothing, and restores it after another
        copy.  On a router of the test's own, which each copy replaces whole."""
        server = Server(None)
        try:
            with server.connect() as m, server.connect() as other:
                def copy(session, content):
                    return session.copy_config(source=f'<source xmlns="{NC}"><config xmlns:nc="{NC}">{content}</config></source>',
                                               target="running")

                def read():
                    return etree.fromstring(m.get_config(source="running").data_xml.encode())

                def content(data):
                    return "".join(etree.tostring(c).decode() for c in data)

                ni = f'<network-instances xmlns="{OC}">%s</network-instances>'
                m.edit_config(target="running", config=CONFIG % (instance("a1", "100:1", "if1") + instance("a2", "100:2", "if2")))
                backup, exported = read(), server.exported()
                self.assertEqual(len(backup.findall(f".//{{{OC}}}network-instance")), 2)
                for _ in range(2):  # the same configuration twice: nothing changes
                    copy(m, content(backup))
                    self.assertEqual(server.exported(), exported)
                # Another configuration: a1 goes, a2 changes, a3 comes.
                another = ni % (instance("a2", "200:2", "if2") + instance("a3", "100:3", "if3"))
                copy(m, another)
                self.assertEqual(leaves(read()), leaves(etree.fromstring(f"<data>{another}</data>")))
                # An empty configuration: no instances; that read, copied back, changes nothing.
                copy(m, "")
                self.assertEqual(len(read()), 0)
                empty = server.exported()
                copy(m, content(read()))
                self.assertEqual(server.exported(), empty)
                # The backup restored (the router keeps the interfaces themselves, which no instance holds now).
                copy(m, content(backup))
                self.assertEqual(leaves(read()), leaves(backup))
                exported = server.exported()

                # Refused, running left as it was: each copy is checked and committed whole.
                cases = [  # the session, the <config>'s content, the error-tag, error-info
                    (m, ni % instance("a1", operation="delete"), "unknown-attribute",
                     {"bad-attribute": "operation", "bad-element": "network-instance"}),
                    (m, ni % ("<network-instance><name>a1</name><config><name>a1</name>"
                              "<description>one</description></config></network-instance>"), "invalid-value", {}),
                    (m, ni % "<bogus/>", "unknown-element", {"bad-element": "bogus"}),
                    (other, another, "lock-denied", {"session-id": m.session_id}),
                ]
                m.lock(target="running")
                for session, config, tag, info in cases:
                    with self.subTest(tag=tag):
                        with self.assertRaises(RPCError) as e:
                            copy(session, config)
                        self.assertEqual(e.exception.tag, tag)
                        self.assertEqual({etree.QName(c).localname: c.text
                                          for c in e.exception.xml.iterfind(f".//{{{NC}}}error-info/*")}, info)
                m.unlock(target="running")
                self.assertEqual(server.exported(), exported)
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        shutil.rmtree(server.dir)


    def test_a_read_of_1000_instances_copied_back_changes_nothing(self):
        """A backup of a large router, restored onto it: one commit that leaves the router database as it was."""
        work = tempfile.mkdtemp(prefix="ocni-netconfd-copy-")
        native = os.path.join(work, "datastore.json")
        with open(native, "w") as f:
            json.dump(native_datastore(1000), f)
        server = Server(native)
        try:
            with server.connect() as m:
                exported = server.exported()
                data = etree.fromstring(m.get_config(source="running").data_xml.encode())
                self.assertEqual(len(data.findall(f".//{{{OC}}}network-instance")), 1001)
                source = etree.Element(f"{{{NC}}}source")
                etree.SubElement(source, f"{{{NC}}}config").extend(data)
                m.copy_config(source=source, target="running")
                self.assertEqual(server.exported(), exported)
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        shutil.rmtree(server.dir)
        shutil.rmtree(work)


class LoginTest(unittest.TestCase):
    def test_silent_connections_neither_delay_logins_nor_stay(self):
        server = Server(ARGS.datastore, ["--login-timeout", "2"])
        silent = []
        try:
            silent = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(10)]
            start = time.time()
            with server.connect() as m:
                self.assertIn("DEFAULT", m.get_config(source="running").data_xml)
            self.assertLess(time.time() - start, 2)
            # Past the login timeout the server drops them.
            for s in silent:
                s.settimeout(10)
                while s.recv(65536):  # the server's SSH banner, then the end
                    pass
        finally:
            for s in silent:
                s.close()
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertEqual(server.log_text().count("did not log in in time"), 10)
        shutil.rmtree(server.dir)


class FilterTest(unittest.TestCase):
    def test_identities_match_by_namespace_and_attributes_by_metadata(self):
        """Each filter's selection, the requests pipelined in one write, so that each reply must be of its own
        request's filter as sent (libyang drops an attribute it cannot place before the server sees the request).
        The data carries no metadata, so a filter node with an attribute selects nothing."""
        nit, oct_ = "http://openconfig.net/yang/network-instance-types", "http://openconfig.net/yang/openconfig-types"
        ni = f'<network-instances xmlns="{OC}"%s><network-instance%s>%s</network-instance></network-instances>'
        green = "<name>green</name>"

        def typed(declaration, value):
            return ni % ("", "", f"<config><type{declaration}>{value}</type></config>")
        cases = [  # what, the filter, the names of the instances selected (or the error-tag)
            ("the module's prefix", typed(f' xmlns:oc-ni-types="{nit}"', "oc-ni-types:L3VRF"),
             ["green", "orange", "red", "yellow"]),
            ("another prefix of the namespace", typed(f' xmlns:t="{nit}"', " t:DEFAULT_INSTANCE "), ["DEFAULT"]),
            ("a prefix of another module's namespace", typed(f' xmlns:t="{oct_}"', "t:L3VRF"), []),
            ("no prefix: the default namespace, OpenConfig's, has no such identity", typed("", "L3VRF"), []),
            ("no attribute", ni % ("", "", green), ["green"]),
            ("an attribute of no namespace", ni % ("", ' id="1"', green), []),
            ("an attribute of a namespace of no module", ni % (' xmlns:a="urn:example:a"', ' a:id="1"', green), []),
            ("an annotation on a content match", ni % (f' xmlns:nc="{NC}"', "", '<name nc:operation="merge">green</name>'),
             []),
            # libyang refuses this one while libnetconf2 parses the request
            ("an attribute of a module without such an annotation", ni % (f' xmlns:oc="{OC}"', ' oc:id="1"', green),
             "operation-failed"),
        ]
        server = Server(ARGS.datastore)
        try:
            for version in ("1.0", "1.1"):
                raw = RawSession(server, version)
                try:
                    frames = b""
                    for i, (_, f, _) in enumerate(cases):
                        xml = (f'<rpc message-id="{i}" xmlns="{NC}"><get-config><source><running/></source>'
                               f'<filter type="subtree">{f}</filter></get-config></rpc>').encode()
                        frames += b"\n#%d\n%s\n##\n" % (len(xml), xml) if version == "1.1" else xml + b"]]>]]>"
                    raw.channel.sendall(frames)
                    replies = {r.get("message-id"): r for r in (raw.reply(timeout=30) for _ in cases)}
                finally:
                    raw.close()
                for i, (what, _, expected) in enumerate(cases):
                    with self.subTest(version=version, case=what):
                        reply = replies[str(i)]
                        tag = reply.findtext(f"{{{NC}}}rpc-error/{{{NC}}}error-tag")
                        names = sorted(e.findtext(f"{{{OC}}}name") for e in reply.iter(f"{{{OC}}}network-instance"))
                        self.assertEqual(tag if tag else names, expected)
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertNotIn("the filter as sent is not known", server.log_text())
        shutil.rmtree(server.dir)


def session_processes(pid):
    """The server's child processes: one for each session or login, and the one waiting for a connection (the
    reverter of confirmed commits, which every server has all its life, is not counted)."""
    count = 0
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            count += entry.isdigit() and int(stat.rsplit(")", 1)[1].split()[1]) == pid and "(ocni-reverter)" not in stat
        except OSError:
            pass
    return count


def get_config_session(server, message_id, timeout=60):
    """A session that logs in, reads the configuration and closes; whether the reply came."""
    raw = RawSession(server, "1.0", timeout=timeout)
    try:
        raw.send(f'<rpc message-id="{message_id}" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>')
        reply = raw.reply(timeout=timeout)
        return reply is not None and reply.get("message-id") == str(message_id)
    finally:
        raw.close()


class SessionLimitTest(unittest.TestCase):
    def finish(self, server):
        status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertNotIn("by signal", server.log_text())
        log = server.log_text()
        shutil.rmtree(server.dir)
        return log

    def test_a_burst_of_150_logins_all_succeed(self):
        """150 clients connect at once, past the default --max-sessions (64) and past the 128 connections the
        server holds at that cap: each logs in, reads the configuration and closes; every one is served, a
        connection past the cap waiting for a free place.  They come from one address, as every client of these tests does, so the
        bounds on connections not yet logged in are set above them."""
        server = Server(ARGS.datastore, ["--max-startups", "200", "--per-source-max-startups", "200"])
        count = 150
        start = threading.Barrier(count)
        outcomes = [None] * count

        def client(i):
            start.wait()
            try:
                outcomes[i] = get_config_session(server, i)
            except Exception as e:  # reported in the main thread
                outcomes[i] = repr(e)

        begin = time.time()
        threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        print(f"\n{count} logins at once, each with a get-config: all done in {time.time() - begin:.1f} s",
              file=sys.stderr)
        self.assertEqual([i for i, ok in enumerate(outcomes) if ok is not True], [], outcomes)
        log = self.finish(server)
        self.assertEqual(log.count(" started: user "), count)
        self.assertNotIn("closed unserved", log)

    def test_at_max_sessions_a_connection_waits_for_a_free_process_or_is_closed(self):
        """With --max-sessions 3 taken, a new connection is held: closed without a byte once the login timeout
        passes with no session ended, served as soon as one ends."""
        server = Server(ARGS.datastore, ["--max-sessions", "3", "--login-timeout", "3"])
        sessions = [RawSession(server, "1.0") for _ in range(3)]
        try:
            deadline = time.time() + 10  # the listening probe's process is gone, and no acceptor waits
            while session_processes(server.proc.pid) != 3 and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(session_processes(server.proc.pid), 3)
            with socket.create_connection(("127.0.0.1", server.port)) as extra:
                extra.settimeout(10)
                begin = time.time()
                self.assertEqual(extra.recv(100), b"")  # no SSH banner: closed, not reset
                self.assertLess(time.time() - begin, 6)
            outcome = {}

            def waiting():
                begin = time.time()
                outcome["ok"] = get_config_session(server, 7, timeout=15)
                outcome["served"] = time.time() - begin

            t = threading.Thread(target=waiting)
            t.start()
            time.sleep(0.5)  # connected, and held
            ended = time.time()
            sessions.pop().close()
            t.join(30)
            self.assertTrue(outcome.get("ok"), outcome)
            self.assertLess(time.time() - ended, 2)
        finally:
            for raw in sessions:
                raw.close()
        log = self.finish(server)
        self.assertIn("1 connection(s) closed unserved: 3 sessions at once already", log)


class HalfCloseTest(unittest.TestCase):
    def test_a_client_that_ends_its_input_is_answered_then_its_session_ends(self):
        """A client that ends its input (SSH channel EOF), as a batch client does after its last request, gets
        the reply to every whole request it sent before it, in order, also past the channel's window; then the
        server ends the session, and its process, its lock and its place under --max-sessions go with it."""
        server = Server(ARGS.datastore, ["--max-sessions", "2", "--login-timeout", "5"])

        def rpc(message_id, body):
            return f'<rpc message-id="{message_id}" xmlns="{NC}">{body}</rpc>'
        lock = rpc(1, "<lock><target><running/></target></lock>")
        read = rpc(2, "<get-config><source><running/></source></get-config>")
        unknown = rpc(3, '<frobnicate xmlns="urn:example:none"/>')  # answered by the server before the library
        schema = rpc("{}", f'<get-schema xmlns="{MON}"><identifier>openconfig-network-instance</identifier></get-schema>')
        cases = [  # what, framing, the requests before the EOF, what follows them (cut short), the ids answered
            ("a lock and a read", "1.1", [lock, read], "", ["1", "2"]),
            ("a lock and a read, end-of-message framing", "1.0", [lock, read], "", ["1", "2"]),
            ("a request cut short by the EOF", "1.1", [read], "\n#500\n<rpc message-id=\"4\"", ["2"]),
            ("a request refused before the library, last", "1.0", [read, unknown], "", ["2", "3"]),
            ("replies past the channel's window", "1.1", [schema.format(i) for i in range(10, 18)], "",
             [str(i) for i in range(10, 18)]),
            ("the hello alone", "1.1", [], "", []),
        ]
        try:
            for what, version, requests, rest, answered in cases:
                with self.subTest(what):
                    raw = RawSession(server, version, window=16384)
                    try:
                        raw.channel.sendall(b"".join(raw.frame(r) for r in requests) + rest.encode())
                        raw.channel.shutdown_write()
                        self.assertEqual(replies_to_the_end(raw), (answered, True))
                    finally:
                        raw.close()
            # The lock went with its session, and logins are served.
            with server.connect() as m:
                m.lock(target="running")
                m.unlock(target="running")
            deadline = time.time() + 10  # no process is left: each serves a connection
            while session_processes(server.proc.pid) and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(session_processes(server.proc.pid), 0)
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertNotIn("by signal", server.log_text())
        shutil.rmtree(server.dir)


class PlaceTest(unittest.TestCase):
    def test_held_connections_compete_for_a_freed_place_within_their_login_time(self):
        """With --max-sessions 1 taken, two connections are held; when the session ends both log in, one takes
        the place and the other waits for the next, dropped at its login timeout when none comes."""
        server = Server(ARGS.datastore, ["--max-sessions", "1", "--login-timeout", "4"])
        first, outcomes, threads = RawSession(server, "1.0"), [], []

        def client():
            try:
                outcomes.append(RawSession(server, "1.0", timeout=15))
            except (EOFError, OSError, paramiko.SSHException) as e:
                outcomes.append(e)
        try:
            threads = [threading.Thread(target=client) for _ in range(2)]
            for t in threads:
                t.start()
            time.sleep(0.5)  # both held
            self.assertEqual(outcomes, [])
            first.close()
            for t in threads:
                t.join(30)
            served = [o for o in outcomes if isinstance(o, RawSession)]
            self.assertEqual(len(served), 1, outcomes)
            served[0].send(f'<rpc message-id="1" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>')
            self.assertEqual(served[0].reply().get("message-id"), "1")
        finally:
            first.close()
            for o in outcomes:
                if isinstance(o, RawSession):
                    o.close()
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertIn("a client logged in, but no session ended within its login time (--max-sessions): dropped",
                      server.log_text())
        shutil.rmtree(server.dir)


def connect_from(server, address):
    """A TCP connection to the server from a loopback address of its own (all of 127/8 is this host's)."""
    s = socket.socket()
    s.bind((address, 0))
    s.connect(("127.0.0.1", server.port))
    return s


def kept(s, timeout=10):
    """Whether the server serves a connection (its SSH banner comes) rather than closing it."""
    s.settimeout(timeout)
    try:
        return s.recv(4).startswith(b"SSH-")
    except ConnectionResetError:
        return False


class StartupBoundsTest(unittest.TestCase):
    """Connections that have not logged in are bounded apart from the sessions: a few from each address, and a
    cap on all of them; past either a new connection is closed at once, without a process, and the logins
    from elsewhere go on."""

    def test_connections_not_logged_in_are_capped_per_address_and_in_all(self):
        server = Server(ARGS.datastore, ["--per-source-max-startups", "3", "--max-startups", "5"])
        opened = []
        try:
            deadline = time.time() + 10  # the listening probe's process is gone
            while ("refused before its session started" not in server.log_text() or
                   session_processes(server.proc.pid)) and time.time() < deadline:
                time.sleep(0.05)
            cases = [  # from where, served
                ("127.0.0.2", True), ("127.0.0.2", True), ("127.0.0.2", True),
                ("127.0.0.2", False),  # its address has 3 not logged in
                ("127.0.0.3", True), ("127.0.0.3", True),
                ("127.0.0.4", False),  # 5 not logged in in all
                ("127.0.0.1", False),
            ]
            for i, (address, served) in enumerate(cases):
                with self.subTest(i=i, address=address):
                    opened.append(connect_from(server, address))
                    self.assertEqual(kept(opened[-1]), served)
            for s in opened[4:6]:  # the two of 127.0.0.3 go: a login is served at once
                s.close()
            deadline = time.time() + 10
            while session_processes(server.proc.pid) != 3 and time.time() < deadline:
                time.sleep(0.05)
            begin = time.time()
            raw = RawSession(server, "1.0")
            raw.close()
            self.assertLess(time.time() - begin, 1)
        finally:
            for s in opened:
                s.close()
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        log = server.log_text()
        self.assertIn("closed unserved: 3 of their address not logged in yet (--per-source-max-startups)", log)
        self.assertIn("dropped early: too many not logged in yet (--max-startups 5:100:5)", log)
        shutil.rmtree(server.dir)

    def test_logins_in_progress_take_no_place_under_max_sessions(self):
        """Connections that never log in hold no place of --max-sessions: with four of them open, two clients
        log in at once and both sessions are served; a third waits for a place."""
        server = Server(ARGS.datastore, ["--max-sessions", "2", "--login-timeout", "4"])
        silent, sessions = [], []
        try:
            silent = [connect_from(server, "127.0.0.2") for _ in range(4)]
            self.assertEqual([kept(s) for s in silent], [True] * 4)
            begin = time.time()
            sessions = [RawSession(server, "1.0") for _ in range(2)]
            self.assertLess(time.time() - begin, 2)
            for i, raw in enumerate(sessions):
                raw.send(f'<rpc message-id="{i}" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>')
                self.assertEqual(raw.reply().get("message-id"), str(i))
            with socket.create_connection(("127.0.0.1", server.port)) as third:
                third.settimeout(10)
                self.assertEqual(third.recv(100), b"")  # held without a byte, closed at its login timeout
        finally:
            for s in silent:
                s.close()
            for raw in sessions:
                raw.close()
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        shutil.rmtree(server.dir)

    def test_a_connection_may_try_a_bounded_number_of_keys(self):
        """Each key refused is a try; at --max-auth-tries the connection is closed, and the right key after
        them is not tried."""
        server = Server(ARGS.datastore, ["--max-auth-tries", "3"])
        wrong = [paramiko.ECDSAKey.generate() for _ in range(3)]

        def logs_in(refused):
            transport = paramiko.Transport(("127.0.0.1", server.port))
            try:
                transport.start_client(timeout=15)
                for key in wrong[:refused]:
                    try:
                        transport.auth_publickey("netconf", key)
                    except paramiko.SSHException:
                        pass
                transport.auth_publickey("netconf", server.key)
                return transport.is_authenticated()
            except (paramiko.SSHException, EOFError, OSError):
                return False
            finally:
                transport.close()
        try:
            for refused, ok in [(0, True), (2, True), (3, False)]:
                with self.subTest(refused=refused):
                    self.assertEqual(logs_in(refused), ok)
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        log = server.log_text()
        self.assertEqual(log.count("with a key not authorized for it"), 5)
        self.assertEqual(log.count("tried 3 times to log in (--max-auth-tries): closed"), 1)
        shutil.rmtree(server.dir)


class IdleTimeoutTest(unittest.TestCase):
    def test_an_idle_session_ends_and_frees_its_lock(self):
        """At --idle-timeout a session that has sent nothing and been sent nothing ends, and its lock goes with
        it; one that keeps sending requests stays."""
        server = Server(ARGS.datastore, ["--idle-timeout", "2"])
        idle = busy = None
        try:
            idle, busy = RawSession(server, "1.1"), RawSession(server, "1.1")
            idle.send(f'<rpc message-id="1" xmlns="{NC}"><lock><target><running/></target></lock></rpc>')
            self.assertIsNotNone(idle.reply().find(f"{{{NC}}}ok"))
            begin = time.time()
            for i in range(8):  # 4 s, a request each half second
                busy.send(f'<rpc message-id="{i}" xmlns="{NC}"><get-config><source><running/></source></get-config></rpc>')
                self.assertEqual(busy.reply().get("message-id"), str(i))
                time.sleep(0.5)
            self.assertTrue(ended(idle.channel, 1))
            self.assertGreater(time.time() - begin, 2)
            busy.send(f'<rpc message-id="9" xmlns="{NC}"><lock><target><running/></target></lock></rpc>')
            self.assertIsNotNone(busy.reply().find(f"{{{NC}}}ok"))
        finally:
            for raw in (idle, busy):
                if raw:
                    raw.close()
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertIn("ends: idle for 2 s (--idle-timeout)", server.log_text())
        shutil.rmtree(server.dir)


class MessageLimitTest(unittest.TestCase):
    def test_a_message_over_the_limit_is_refused_in_both_framings(self):
        server = Server(ARGS.datastore, ["--max-message-bytes", "4096"])
        try:
            padding = "<!--" + "x" * 4096 + "-->"
            alive = f'<rpc message-id="9" xmlns="{NC}"><get-schema xmlns="{MON}"><identifier>{DEV}</identifier></get-schema></rpc>'
            for version in ("1.0", "1.1"):
                with self.subTest(version=version):
                    raw = RawSession(server, version)
                    try:
                        raw.send(f'<rpc message-id="1" xmlns="{NC}"><get/></rpc>' + padding)
                        reply = raw.reply()
                        self.assertEqual(reply.findtext(f"{{{NC}}}rpc-error/{{{NC}}}error-tag"), "malformed-message")
                        raw.send(alive)  # the limit is of a message, not of the session
                        self.assertEqual(raw.reply().get("message-id"), "9")
                    finally:
                        raw.close()
        finally:
            status = server.stop()
        self.assertEqual(status, 0)
        self.assertEqual(server.faults(), "")
        self.assertNotIn("ended by signal", server.log_text())
        shutil.rmtree(server.dir)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--ocni-map", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
