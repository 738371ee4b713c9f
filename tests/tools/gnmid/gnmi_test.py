#!/usr/bin/python3
"""ocni-gnmid driven by a gRPC client (Debian's python3-grpcio) with stubs
compiled from the project's gNMI definition: the server is started on a
free loopback port with a router database made from the sample datastore,
certificates made with the openssl command, and stopped by its process id."""
import argparse
import concurrent.futures
import json
import os
import queue
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import socket
import tempfile
import threading
import time
import unittest

import grpc

ARGS = None
g = None  # gnmi_pb2, imported from the stubs directory
gnmi_grpc = None
DEV = "Tarnwell-KELO-QEL-openconfig-network-instance-deviations"
NI = "openconfig-network-instance"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(directory, name):
    """A CA (name.key, name.pem) and a client certificate it signs (name-client.key, name-client.pem)."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", f"/CN={name} CA", "-keyout", f"{name}.key", "-out", f"{name}.pem", cwd=directory)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", f"/CN={name}-client",
            "-keyout", f"{name}-client.key", "-out", f"{name}-client.csr", cwd=directory)
    openssl("x509", "-req", "-in", f"{name}-client.csr", "-CA", f"{name}.pem", "-CAkey", f"{name}.key",
            "-CAcreateserial", "-days", "2", "-out", f"{name}-client.pem", cwd=directory)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def path(text, origin=""):
    """A gNMI Path of "/a/b[k=v][k2=v2]/c" (values without "/" or "]")."""
    p = g.Path(origin=origin)
    for part in re.findall(r"[^/\[]+(?:\[[^\]]*\])*", text):
        name = part.split("[", 1)[0]
        e = p.elem.add(name=name)
        for k, v in re.findall(r"\[([^=\]]+)=([^\]]*)\]", part):
            e.key[k] = v
    return p


def text_of(p):
    return "".join("/" + e.name + "".join(f"[{k}={v}]" for k, v in sorted(e.key.items())) for e in p.elem) or "/"


def ietf(value):
    return g.TypedValue(json_ietf_val=json.dumps(value).encode())


def instance(name, rt="100:1", interface="if1"):
    return {"name": name,
            "config": {"name": name, "type": "openconfig-network-instance-types:L3VRF", "enabled": True,
                       "enabled-address-families": ["openconfig-types:IPV4"]},
            "interfaces": {"interface": [{"id": interface, "config": {"id": interface, "interface": interface,
                                                                      "subinterface": 0}}]},
            "inter-instance-policies": {"import-export-policy": {"config": {"import-route-target": [rt]}}}}


class Server:
    """The server under test, with its own directory, certificates and router database."""

    def __init__(self, pki, options=None, datastore=None, database=None, extra=(), env=None):
        """options: the server's TLS options (a certificate and key it makes, clients of the CA "ca" unless
        given); extra: options besides them; database: a router database to serve (another server's too),
        else one made from the datastore file; env: its environment."""
        self.dir = tempfile.mkdtemp(prefix="ocni-gnmid-")
        self.pki = pki
        self.datastore = database or os.path.join(self.dir, "router.db")
        if not database:
            subprocess.run([ARGS.ocni_map, "datastore", "init", self.datastore, datastore or ARGS.datastore],
                           check=True)
        self.cert = os.path.join(self.dir, "server.pem")
        self.key = os.path.join(self.dir, "server.key")
        self.log_file = os.path.join(self.dir, "log")
        if options is None:
            options = ["--tls-cert", self.cert, "--tls-key", self.key, "--client-ca", os.path.join(pki, "ca.pem")]
        options = [*options, *extra]
        self.proc = subprocess.Popen([ARGS.server, "--datastore", self.datastore, "--listen", "127.0.0.1:0", *options],
                                     stdout=subprocess.DEVNULL, stderr=open(self.log_file, "w"), env=env)
        self.port = None
        deadline = time.time() + 30
        while time.time() < deadline and self.proc.poll() is None:
            m = re.search(r"listening on \S+ port (\d+)", self.log())
            if m:
                self.port = int(m.group(1))
                break
            time.sleep(0.05)
        if self.port is None:
            log = self.log()
            self.stop()
            raise RuntimeError("the server does not start:\n" + log)

    def log(self):
        with open(self.log_file, errors="replace") as f:
            return f.read()

    def channel(self, client="ca-client", insecure=False, options=()):
        if insecure:
            return grpc.insecure_channel(f"127.0.0.1:{self.port}", options=list(options))
        creds = grpc.ssl_channel_credentials(
            root_certificates=read(self.cert),
            private_key=read(os.path.join(self.pki, client + ".key")) if client else None,
            certificate_chain=read(os.path.join(self.pki, client + ".pem")) if client else None)
        return grpc.secure_channel(f"127.0.0.1:{self.port}", creds, options=list(options))

    def stub(self, **kw):
        return gnmi_grpc.gNMIStub(self.channel(**kw))

    def export(self):
        return subprocess.run([ARGS.ocni_map, "datastore", "export", self.datastore], check=True,
                              capture_output=True, text=True).stdout

    def history(self):
        """The journal's lines after its heading, each as its fields."""
        out = subprocess.run([ARGS.ocni_map, "history", "--datastore", self.datastore], check=True,
                             capture_output=True, text=True).stdout
        return [line.split("\t") for line in out.splitlines()[1:]]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.proc.returncode


def refused_start(*options):
    """A start that must fail: its exit status and what it printed."""
    d = tempfile.mkdtemp(prefix="ocni-gnmid-")
    try:
        db = os.path.join(d, "router.db")
        subprocess.run([ARGS.ocni_map, "datastore", "init", db, ARGS.datastore], check=True)
        r = subprocess.run([ARGS.server, "--datastore", db, *[o.replace("@", d + "/") for o in options]],
                           capture_output=True, text=True, timeout=30)
        return r.returncode, r.stderr
    finally:
        shutil.rmtree(d, ignore_errors=True)


class ServerCase(unittest.TestCase):
    """Tests on a server of their own; CAS are the certificate authorities made for its clients."""
    CAS = ("ca",)

    @classmethod
    def setUpClass(cls):
        cls.pki = tempfile.mkdtemp(prefix="ocni-gnmi-pki-")
        for ca in cls.CAS:
            make_ca(cls.pki, ca)
        cls.server = Server(cls.pki)
        cls.stub = cls.server.stub()

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        shutil.rmtree(cls.pki, ignore_errors=True)
        assert status == 0, f"the server ended with {status}"


class GnmiTest(ServerCase):
    CAS = ("ca", "foreign")

    def get(self, p, type=0, encoding=4, stub=None):
        r = (stub or self.stub).Get(g.GetRequest(path=[path(p)], type=type, encoding=encoding))
        self.assertEqual(len(r.notification), 1)
        return r.notification[0]

    def value(self, p, type=1, stub=None):
        updates = self.get(p, type, stub=stub).update
        self.assertEqual(len(updates), 1, p)
        return json.loads(updates[0].val.json_ietf_val)

    def assertCode(self, call, code, *texts):
        with self.assertRaises(grpc.RpcError) as e:
            call()
        self.assertEqual(e.exception.code(), code, e.exception.details())
        for t in texts:
            self.assertIn(t, e.exception.details())
        return e.exception.details()

    def test_capabilities(self):
        r = self.stub.Capabilities(g.CapabilityRequest())
        models = {(m.name, m.organization, m.version) for m in r.supported_models}
        self.assertEqual(models, {(NI, "OpenConfig working group", "2022-09-15"), (DEV, "Tarnwell", "2024-01-01")})
        self.assertEqual(set(r.supported_encodings), {g.JSON_IETF, g.JSON, g.PROTO})
        self.assertEqual(r.gNMI_version, "0.10.0")

    def test_set_then_get_instance(self):
        blue = instance("blue", rt="100:1")
        r = self.stub.Set(g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=blue]"),
                                                        val=ietf(blue))]))
        self.assertEqual([(text_of(u.path), u.op) for u in r.response],
                         [("/network-instances/network-instance[name=blue]", g.UpdateResult.UPDATE)])
        self.assertGreater(r.timestamp, 0)
        # Journaled with the client's certificate name and address.
        _, _, user, front_end, session, peer, kind, _ = self.server.history()[-1]
        self.assertEqual((user, front_end, kind), ("ca-client", "gnmi", "commit"))
        self.assertRegex(session, r"^\d+@\d+$")
        self.assertRegex(peer, r"^127\.0\.0\.1:\d+$")
        got = self.value("/network-instances/network-instance[name=blue]")
        self.assertEqual(got, blue)
        # The same through the origin and a prefix, in JSON: one notification per path, in order.
        r = self.stub.Get(g.GetRequest(prefix=path("/network-instances/network-instance[name=blue]", "openconfig"),
                                       path=[path("/config/name"), path("/interfaces")], encoding=g.JSON, type=1))
        self.assertEqual(len(r.notification), 2)
        self.assertEqual(json.loads(r.notification[0].update[0].val.json_val), "blue")
        self.assertEqual(r.notification[0].prefix.origin, "openconfig")
        self.assertEqual(text_of(r.notification[1].update[0].path), "/network-instances/network-instance[name=blue]/interfaces")
        self.assertGreater(r.notification[0].timestamp, 0)

    def test_get_kinds_and_wildcards(self):
        # A "*" key: one update per instance, with its concrete path.
        n = self.get("/network-instances/network-instance[name=*]/config/name", type=1)
        names = {u.path.elem[1].key["name"]: json.loads(u.val.json_ietf_val) for u in n.update}
        self.assertTrue({"DEFAULT", "green", "red"} <= set(names), names)
        self.assertTrue(all(k == v for k, v in names.items()))
        # State only, with the keys on the way; no config container.
        state = self.value("/network-instances/network-instance[name=green]", type=g.GetRequest.STATE)
        self.assertEqual(state["name"], "green")
        self.assertNotIn("config", state)
        self.assertEqual(state["state"]["type"], "openconfig-network-instance-types:L3VRF")
        # Operational: what no config leaf mirrors.
        oper = self.value("/network-instances/network-instance[name=green]/interfaces", type=g.GetRequest.OPERATIONAL)
        for i in oper["interface"]:
            self.assertEqual(set(i["state"]), {"associated-address-families"}, i)
        # Configuration asked of a state container: nothing, no error.
        self.assertEqual(len(self.get("/network-instances/network-instance[name=green]/state", type=1).update), 0)
        # Identity keys with or without their module; the update's path has them as the data does.
        for keys in ("[protocol=DIRECTLY_CONNECTED][address-family=IPV4]",
                     "[protocol=openconfig-policy-types:DIRECTLY_CONNECTED][address-family=openconfig-types:IPV4]"):
            u = self.get("/network-instances/network-instance[name=green]/tables/table" + keys).update
            self.assertEqual(dict(u[0].path.elem[3].key), {"protocol": "openconfig-policy-types:DIRECTLY_CONNECTED",
                                                           "address-family": "openconfig-types:IPV4"})
        # A leaf-list as one value; "*" as an element name.
        self.assertEqual(self.value("/network-instances/network-instance[name=green]/*/import-export-policy/config/import-route-target"),
                         ["65000:1", "70000:3"])

    def test_get_errors(self):
        cases = [
            # Paths into models not served, and an unknown node of the one served.
            ("/vrfs", {}, grpc.StatusCode.UNIMPLEMENTED, "the model of /vrfs is not served"),
            ("/interfaces/interface[name=Gi0/0/0/3]", {}, grpc.StatusCode.UNIMPLEMENTED, "/interfaces"),
            ("/system/config", {}, grpc.StatusCode.UNIMPLEMENTED, "/system"),
            ("/network-instances/nope", {}, grpc.StatusCode.INVALID_ARGUMENT, "no node /network-instances/nope"),
            ("/network-instances/network-instance[nom=x]", {}, grpc.StatusCode.INVALID_ARGUMENT, "[nom=x]"),
            ("/network-instances[name=x]", {}, grpc.StatusCode.INVALID_ARGUMENT, "not a list"),
            ("/network-instances/network-instance[name=absent]", {}, grpc.StatusCode.NOT_FOUND,
             "/network-instances/network-instance[name=absent]"),
            ("/network-instances", {"encoding": g.ASCII}, grpc.StatusCode.UNIMPLEMENTED, "ASCII"),
            ("/network-instances/.../name", {}, grpc.StatusCode.UNIMPLEMENTED, "..."),
        ]
        for p, extra, code, text in cases:
            with self.subTest(p=p, extra=extra):
                self.assertCode(lambda: self.stub.Get(g.GetRequest(path=[path(p)], **{"encoding": 4, **extra})), code, text)
        with self.subTest("another origin"):
            self.assertCode(lambda: self.stub.Get(g.GetRequest(path=[path("/network-instances", "cli")])),
                            grpc.StatusCode.UNIMPLEMENTED, "cli")
        with self.subTest("a model not served"):
            self.assertCode(lambda: self.stub.Get(g.GetRequest(path=[path("/")], use_models=[g.ModelData(name="x")])),
                            grpc.StatusCode.INVALID_ARGUMENT, '"x"')

    def test_proto_encoding(self):
        # Telegraf's and many Go collectors' default: each leaf a scalar of its YANG type, one update per leaf.
        green = "/network-instances/network-instance[name=green]"
        def values(notification):
            return {text_of(u.path): u.val for u in notification.update}
        got = values(self.get(green, encoding=g.PROTO))
        self.assertEqual(got[green + "/config/name"], g.TypedValue(string_val="green"))
        self.assertEqual(got[green + "/config/enabled"], g.TypedValue(bool_val=True))
        self.assertEqual(got[green + "/state/type"], g.TypedValue(string_val="openconfig-network-instance-types:L3VRF"))
        self.assertEqual(got[green + "/config/enabled-address-families"], g.TypedValue(
            leaflist_val=g.ScalarArray(element=[g.TypedValue(string_val="openconfig-types:IPV4")])))
        self.assertEqual(got[green + "/interfaces/interface[id=Gi0/0/0/3]/config/subinterface"], g.TypedValue(uint_val=0))
        # The same leaves as the JSON_IETF text gives, each with the same value.
        ietf_leaves = values(self.get(green, encoding=g.JSON_IETF))
        self.assertEqual(len(ietf_leaves), 1)
        self.assertEqual(len(got), len(leaves_of_json(json.loads(ietf_leaves[green].json_ietf_val))))
        # A leaf alone, the root, and a Subscribe: the same values.
        self.assertEqual(values(self.get(green + "/config/name", encoding=g.PROTO)),
                         {green + "/config/name": g.TypedValue(string_val="green")})
        root = values(self.stub.Get(g.GetRequest(path=[g.Path()], encoding=g.PROTO)).notification[0])
        self.assertEqual({k: v for k, v in root.items() if k.startswith(green + "/")}, got)
        c = Call(self.stub, stream_list(green, list_mode=g.SubscriptionList.ONCE, encoding=g.PROTO))
        try:
            streamed = {text_of(u.path): u.val for n in c.until_sync() for u in n.update}
        finally:
            c.close()
        self.assertEqual(streamed, got)
        # pygnmi's origin: the module's name.
        r = self.stub.Get(g.GetRequest(path=[path(green + "/config/name", NI)], encoding=g.PROTO))
        self.assertEqual(r.notification[0].prefix.origin, NI)
        self.assertEqual(r.notification[0].update[0].val, g.TypedValue(string_val="green"))

    def test_what_clients_send_wrong_is_answered_in_bounded_words(self):
        long_name = f"/network-instances/network-instance[name={'x' * 8000}]"
        channel = self.server.channel()
        raw = {rpc: channel.unary_unary(f"/gnmi.gNMI/{rpc}", request_serializer=bytes, response_deserializer=bytes)
               for rpc in ("Get", "Set")}
        def subscribe(first):
            with self.assertRaises(grpc.RpcError) as e:
                for _ in self.stub.Subscribe(iter([g.SubscribeRequest(subscribe=first)]), timeout=20):
                    pass
            raise e.exception
        def raw_subscribe(first):
            call = channel.stream_stream("/gnmi.gNMI/Subscribe", request_serializer=bytes, response_deserializer=bytes)
            for _ in call(iter([first]), timeout=20):
                pass
        get = g.GetRequest(path=[path("/network-instances/network-instance[name=green]")]).SerializeToString()
        value = g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=green]/config/name"),
                                              val=g.TypedValue(string_val="green"))]).SerializeToString()
        once = g.SubscribeRequest(subscribe=stream_list("/network-instances/network-instance[name=green]",
                                                        list_mode=g.SubscriptionList.ONCE)).SerializeToString()
        cases = [
            # An 8,000-character key: the answer quotes a bounded part of it, never past the client's metadata limit.
            ("Get", lambda: self.stub.Get(g.GetRequest(path=[path(long_name)])), grpc.StatusCode.NOT_FOUND, "xxx..."),
            ("Set", lambda: self.stub.Set(g.SetRequest(update=[g.Update(path=path(long_name + "/config/nope"),
                                                                        val=ietf(1))])),
             grpc.StatusCode.NOT_FOUND, "xxx..."),
            ("Subscribe", lambda: subscribe(stream_list(long_name + "/nope")), grpc.StatusCode.INVALID_ARGUMENT, "xxx..."),
            ("use_models", lambda: self.stub.Get(g.GetRequest(use_models=[g.ModelData(name="m" * 8000)])),
             grpc.StatusCode.INVALID_ARGUMENT, "mmm..."),
            # A string that is not UTF-8: the field named.
            ("Get not UTF-8", lambda: raw["Get"](get.replace(b"green", b"gr\xffen")), grpc.StatusCode.INVALID_ARGUMENT,
             "the string field gnmi.PathElem.KeyEntry.value holds bytes that are not UTF-8"),
            ("Set not UTF-8", lambda: raw["Set"](value.replace(b"green", b"gr\xffen", 2)),
             grpc.StatusCode.INVALID_ARGUMENT, "holds bytes that are not UTF-8"),
            ("Subscribe not UTF-8", lambda: raw_subscribe(once.replace(b"green", b"gr\xffen")),
             grpc.StatusCode.INVALID_ARGUMENT, "does not parse"),
        ]
        for what, call, code, text in cases:
            with self.subTest(what):
                details = self.assertCode(call, code, text)
                self.assertLess(len(details), 1100)
        self.assertEqual(self.stub.Capabilities(g.CapabilityRequest()).gNMI_version, "0.10.0")

    def test_refused_set_changes_nothing(self):
        default_rt = "/network-instances/network-instance[name=DEFAULT]/inter-instance-policies/import-export-policy/config/import-route-target"
        cases = [
            # The default instance's route targets: refused by the plug-in, saying why.
            (g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=yellow]/config/enabled"),
                                           val=g.TypedValue(bool_val=True)),
                                  g.Update(path=path(default_rt), val=ietf(["1:1"]))]),
             ["can not be changed", "network-instance[name='DEFAULT']", "import-route-target"]),
            # A delete of the default instance before a valid update: the plug-in's text.
            (g.SetRequest(delete=[path("/network-instances/network-instance[name=DEFAULT]")],
                          update=[g.Update(path=path("/network-instances/network-instance[name=red]/config/enabled"),
                                           val=g.TypedValue(bool_val=True))]),
             ["default network-instance can not be deleted", "network-instance[name='DEFAULT']"]),
        ]
        for request, texts in cases:
            with self.subTest(texts[0]):
                before = self.server.export()
                self.assertCode(lambda: self.stub.Set(request), grpc.StatusCode.INVALID_ARGUMENT, *texts)
                self.assertEqual(self.server.export(), before)

    def test_set_refused_while_netconf_holds_the_lock(self):
        # The lock row a NETCONF session's process takes (this process stands for it).
        with sqlite3.connect(self.server.datastore) as db:
            db.execute("CREATE TABLE IF NOT EXISTS netconf_lock (one INTEGER PRIMARY KEY CHECK (one = 1),"
                       " session INTEGER NOT NULL, pid INTEGER NOT NULL)")
            db.execute("INSERT INTO netconf_lock VALUES (1, 7, ?)", (os.getpid(),))
        update = g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=red]/config/enabled"),
                                               val=g.TypedValue(bool_val=True))])
        try:
            self.assertCode(lambda: self.stub.Set(update), grpc.StatusCode.FAILED_PRECONDITION, "NETCONF session 7")
        finally:
            with sqlite3.connect(self.server.datastore) as db:
                db.execute("DELETE FROM netconf_lock")
        self.stub.Set(update)

    def test_bad_set_values(self):
        rt = "/network-instances/network-instance[name=green]/inter-instance-policies/import-export-policy/config/import-route-target"
        cases = [
            (g.Update(path=path(rt), val=ietf(["not a route target"])), grpc.StatusCode.INVALID_ARGUMENT, "does not fit"),
            (g.Update(path=path("/network-instances/network-instance[name=green]/config/nope"), val=ietf(1)),
             grpc.StatusCode.NOT_FOUND, "nope"),
            # A model the server does not serve.
            (g.Update(path=path("/interfaces/interface[name=Gi0/0/0/3]/config/name"), val=ietf("Gi0/0/0/3")),
             grpc.StatusCode.NOT_FOUND, "the model of /interfaces is not served"),
            (g.Update(path=path("/network-instances/network-instance[name=green]/state/name"), val=ietf("x")),
             grpc.StatusCode.INVALID_ARGUMENT, "read-only"),
            (g.Update(path=path("/network-instances/network-instance[name=*]/config/enabled"), val=ietf(True)),
             grpc.StatusCode.INVALID_ARGUMENT, "wildcard"),
            (g.Update(path=path("/network-instances/network-instance[name=green]"), val=ietf({"name": "red"})),
             grpc.StatusCode.INVALID_ARGUMENT, "red"),
            (g.Update(path=path(rt), val=g.TypedValue(ascii_val="1:1")), grpc.StatusCode.INVALID_ARGUMENT, "ascii_val"),
            # A key leaf given twice in one entry's value is refused, never written in order as other leaves are.
            (g.Update(path=path("/network-instances/network-instance"), val=g.TypedValue(
                json_ietf_val=b'[{"name": "green", "name": "green", "config": {"enabled": true}}]')),
             grpc.StatusCode.INVALID_ARGUMENT, "network-instance[name='green']/name more than once"),
        ]
        before = self.server.export()
        for update, code, text in cases:
            with self.subTest(text):
                self.assertCode(lambda: self.stub.Set(g.SetRequest(update=[update])), code, text)
        # The root replaced by nothing would take the default instance: refused, never an OK that changes nothing.
        self.assertCode(lambda: self.stub.Set(g.SetRequest(replace=[g.Update(path=g.Path(), val=ietf({}))])),
                        grpc.StatusCode.UNIMPLEMENTED, "replacing the whole configuration by an empty one")
        self.assertEqual(self.server.export(), before)

    def outcome(self, request):
        """A Set's status code and its message ("" for OK)."""
        try:
            self.stub.Set(request)
            return grpc.StatusCode.OK, ""
        except grpc.RpcError as e:
            return e.code(), e.details()

    def test_writes_below_an_entry_create_it_with_its_keys(self):
        l3vrf = "openconfig-network-instance-types:L3VRF"
        ni = "/network-instances/network-instance"
        cases = [
            ("by-type", [g.Update(path=path(ni + "[name=by-type]/config/type"), val=g.TypedValue(string_val=l3vrf))]),
            ("by-config", [g.Update(path=path(ni + "[name=by-config]/config"), val=ietf({"type": l3vrf}))]),
            ("by-name", [g.Update(path=path(ni + "[name=by-name]"), val=ietf({"name": "by-name"})),
                         g.Update(path=path(ni + "[name=by-name]/config/type"), val=ietf(l3vrf))]),
            ("by-prefix", [g.Update(path=path("/config/enabled-address-families"), val=ietf(["openconfig-types:IPV4"]))]),
        ]
        for name, updates in cases:
            with self.subTest(name):
                prefix = path(ni + "[name=by-prefix]") if name == "by-prefix" else None
                self.stub.Set(g.SetRequest(prefix=prefix, update=updates))
                config = self.value(f"{ni}[name={name}]/config")
                # The key's config leaf comes from the key; the instance is whole, as Get shows it.
                self.assertEqual((config["name"], config["type"], config["enabled"]), (name, l3vrf, True))
        # A new interface entry of an instance, through one of its config leaves, gets its config/id the same way.
        self.stub.Set(g.SetRequest(update=[g.Update(path=path(ni + "[name=by-type]/interfaces/interface[id=Gi0/0/0/20]/config/interface"),
                                                    val=ietf("Gi0/0/0/20"))]))
        self.assertEqual(self.value(ni + "[name=by-type]/interfaces/interface[id=Gi0/0/0/20]/config"),
                         {"id": "Gi0/0/0/20", "interface": "Gi0/0/0/20", "subinterface": 0})
        self.stub.Set(g.SetRequest(delete=[path(f"{ni}[name={name}]") for name, _ in cases]))

    def test_interface_config_leaves_take_effect_or_are_refused(self):
        base = "/network-instances/network-instance[name=ifs]/interfaces/interface"
        self.stub.Set(g.SetRequest(replace=[g.Update(path=path("/network-instances/network-instance[name=ifs]"),
                                                     val=ietf(instance("ifs", interface="Gi0/0/0/30")))]))

        def leaf(id, name, value):
            return g.Update(path=path(f"{base}[id={id}]/config/{name}"), val=ietf(value))

        ok = grpc.StatusCode.OK
        bad = grpc.StatusCode.INVALID_ARGUMENT
        cases = [
            # The router holds an interface by its id: what the id gives is accepted and changes nothing ...
            ([leaf("Gi0/0/0/30", "subinterface", 0)], [], ok, None, {"Gi0/0/0/30": ("Gi0/0/0/30", 0)}),
            ([leaf("Gi0/0/0/30", "interface", "Gi0/0/0/30")], [], ok, None, {"Gi0/0/0/30": ("Gi0/0/0/30", 0)}),
            # ... and what differs from it is refused, never accepted and dropped.
            ([leaf("Gi0/0/0/30", "subinterface", 5)], [], bad, "Invalid interface detail", None),
            ([leaf("Gi0/0/0/30", "interface", "Gi0/0/0/31")], [], bad, "Invalid interface detail", None),
            ([], [g.Update(path=path(f"{base}[id=Gi0/0/0/30]/config"), val=ietf({"interface": "Gi0/0/0/30",
                                                                                 "subinterface": 2}))],
             bad, "Invalid interface detail", None),
            # The same leaves in the value of the instance's interfaces.
            ([g.Update(path=path("/network-instances/network-instance[name=ifs]/interfaces"), val=ietf(
                {"interface": [{"id": "Gi0/0/0/30", "config": {"subinterface": 5}}]}))], [], bad,
             "Invalid interface detail", None),
            ([g.Update(path=path("/network-instances/network-instance[name=ifs]/interfaces"), val=ietf(
                {"interface": [{"id": "Gi0/0/0/30", "config": {"interface": "Gi0/0/0/30", "subinterface": 2}}]}))],
             [], bad, "Invalid interface detail", None),
            # A new entry by its leaves: placed in the instance when they agree with its id.
            ([leaf("Gi0/0/0/32.4", "interface", "Gi0/0/0/32"), leaf("Gi0/0/0/32.4", "subinterface", 4)], [], ok, None,
             {"Gi0/0/0/30": ("Gi0/0/0/30", 0), "Gi0/0/0/32.4": ("Gi0/0/0/32", 4)}),
            ([leaf("Gi0/0/0/33.1", "interface", "Gi0/0/0/33")], [], bad, "Invalid interface detail", None),
            ([leaf("Gi0/0/0/34", "subinterface", 0)], [], bad, "without config/interface", None),
        ]
        for updates, replaces, code, text, interfaces in cases:
            with self.subTest(updates=[text_of(u.path) + "=" + u.val.json_ietf_val.decode() for u in updates + replaces]):
                before = self.server.export()
                got, details = self.outcome(g.SetRequest(update=updates, replace=replaces))
                self.assertEqual(got, code, details)
                if text:
                    self.assertIn(text, details)
                    self.assertEqual(self.server.export(), before)
                else:
                    read = self.value("/network-instances/network-instance[name=ifs]/interfaces")["interface"]
                    self.assertEqual({i["id"]: (i["config"]["interface"], i["config"]["subinterface"]) for i in read},
                                     interfaces)
        self.stub.Set(g.SetRequest(delete=[path("/network-instances/network-instance[name=ifs]")]))

    def test_last_address_family_goes_only_with_the_policies_it_holds(self):
        ni = "/network-instances/network-instance[name=fams]"
        families = ni + "/config/enabled-address-families"
        refused = "inter-instance-policies in the same Set"
        cases = [
            # Disabling every family of an instance with route targets would take them too: refused, with why.
            ("delete", g.SetRequest(delete=[path(families)]), refused, None),
            ("replaced by none", g.SetRequest(replace=[g.Update(path=path(families), val=ietf([]))]), refused, None),
            ("config replaced without them", g.SetRequest(replace=[g.Update(path=path(ni + "/config"),
                                                                            val=ietf({"name": "fams"}))]), refused, None),
            # A family exchanged for another in one Set: the route targets stay, held by the new one.
            ("one for another", g.SetRequest(delete=[path(families)],
                                             update=[g.Update(path=path(families), val=ietf(["openconfig-types:IPV6"]))]),
             None, {"enabled-address-families": ["openconfig-types:IPV6"], "rt": ["100:1"]}),
            # Deleted together with the policies: both go, as the Set says.
            ("with the policies", g.SetRequest(delete=[path(families), path(ni + "/inter-instance-policies")]), None,
             {"enabled-address-families": None, "rt": None}),
        ]
        for what, request, text, after in cases:
            with self.subTest(what):
                self.stub.Set(g.SetRequest(replace=[g.Update(path=path(ni), val=ietf(instance("fams")))]))
                before = self.server.export()
                code, details = self.outcome(request)
                if text:
                    self.assertEqual(code, grpc.StatusCode.INVALID_ARGUMENT, details)
                    self.assertIn(text, details)
                    self.assertEqual(self.server.export(), before)
                    continue
                self.assertEqual(code, grpc.StatusCode.OK, details)
                got = self.value(ni)
                self.assertEqual(got["config"].get("enabled-address-families"), after["enabled-address-families"])
                rt = got.get("inter-instance-policies", {}).get("import-export-policy", {}).get("config", {})
                self.assertEqual(rt.get("import-route-target"), after["rt"])
        # An instance without route targets or policies loses its last family.
        bare = instance("fams")
        del bare["inter-instance-policies"]
        self.stub.Set(g.SetRequest(replace=[g.Update(path=path(ni), val=ietf(bare))]))
        self.stub.Set(g.SetRequest(delete=[path(families)]))
        self.assertNotIn("enabled-address-families", self.value(ni + "/config"))
        self.stub.Set(g.SetRequest(delete=[path(ni)]))

    def test_replace_of_an_entry_by_nothing_is_refused(self):
        self.stub.Set(g.SetRequest(replace=[g.Update(path=path("/network-instances/network-instance[name=kept]"),
                                                     val=ietf(instance("kept")))]))
        before = self.server.export()
        for p in ("/network-instances/network-instance[name=kept]",
                  "/network-instances/network-instance[name=kept]/interfaces/interface[id=if1]"):
            with self.subTest(p):
                self.assertCode(lambda: self.stub.Set(g.SetRequest(replace=[g.Update(path=path(p), val=ietf({}))])),
                                grpc.StatusCode.INVALID_ARGUMENT, "{} gives none")
                self.assertEqual(self.server.export(), before)
        # Replaced by its keys alone, an entry keeps only its config's key leaf.
        self.stub.Set(g.SetRequest(replace=[g.Update(path=path("/network-instances/network-instance[name=kept]"),
                                                     val=ietf({"name": "kept"}))]))
        self.assertNotIn("interfaces", self.value("/network-instances/network-instance[name=kept]"))
        self.stub.Set(g.SetRequest(delete=[path("/network-instances/network-instance[name=kept]")]))

    def test_a_node_given_twice_is_written_in_order(self):
        ni = "/network-instances/network-instance[name=twice]"
        rt = ni + "/inter-instance-policies/import-export-policy/config/import-route-target"
        ifs = ni + "/interfaces/interface[id=Gi0/0/0/40]"

        def raw(p, text):
            return g.Update(path=path(p), val=g.TypedValue(json_ietf_val=text.encode()))

        cases = [
            # A leaf-list member twice in one value, and in two updates: one member.
            ([raw(rt, '["1:1", "1:1"]')], {rt: ["1:1", "100:1"]}),
            ([g.Update(path=path(rt), val=g.TypedValue(leaflist_val=g.ScalarArray(element=[
                g.TypedValue(string_val="2:2"), g.TypedValue(string_val="2:2")])))], {rt: ["100:1", "2:2"]}),
            # A leaf twice: the last value wins (the first would not agree with the id and be refused).
            ([raw(ifs + "/config", '{"interface": "Gi0/0/0/41", "interface": "Gi0/0/0/40"}')],
             {ifs + "/config/interface": "Gi0/0/0/40"}),
            ([g.Update(path=path(ifs + "/config/interface"), val=ietf("Gi0/0/0/41")),
              g.Update(path=path(ifs + "/config/interface"), val=ietf("Gi0/0/0/40"))],
             {ifs + "/config/interface": "Gi0/0/0/40"}),
            # An entry twice in one list value: both writes applied.
            ([g.Update(path=path("/network-instances/network-instance"), val=ietf([
                {"name": "twice", "config": {"enabled": True}},
                {"name": "twice", "inter-instance-policies": {"import-export-policy": {"config": {"import-route-target": ["3:3"]}}}}]))],
             {rt: ["100:1", "3:3"], ni + "/config/enabled": True}),
        ]
        for updates, want in cases:
            with self.subTest(updates=[u.val.json_ietf_val.decode() or str(u.val) for u in updates]):
                self.stub.Set(g.SetRequest(replace=[g.Update(path=path(ni), val=ietf(instance("twice")))]))
                self.stub.Set(g.SetRequest(update=updates))
                for p, value in want.items():
                    got = self.value(p)
                    self.assertEqual(sorted(got) if isinstance(got, list) else got,
                                     sorted(value) if isinstance(value, list) else value)
        self.stub.Set(g.SetRequest(delete=[path(ni)]))

    def test_delete_of_everything_is_refused_as_the_default_instance_is(self):
        before = self.server.export()
        cases = [
            (g.SetRequest(delete=[g.Path()]), "whole configuration holds the default instance"),
            (g.SetRequest(delete=[path("/network-instances")]), "whole configuration holds the default instance"),
            (g.SetRequest(prefix=path("/", "openconfig"), delete=[path("/*")]), "whole configuration holds the default instance"),
            # Every instance by a wildcard or the whole list: the default instance's own refusal.
            (g.SetRequest(delete=[path("/network-instances/network-instance")]), "default network-instance can not be deleted"),
            (g.SetRequest(delete=[path("/network-instances/network-instance[name=*]")]), "default network-instance can not be deleted"),
        ]
        for request, text in cases:
            with self.subTest(text_of(request.delete[0])):
                self.assertCode(lambda: self.stub.Set(request), grpc.StatusCode.INVALID_ARGUMENT, text)
                self.assertEqual(self.server.export(), before)

    def test_delete_replace_update_in_order(self):
        base = "/network-instances/network-instance[name=orange]"
        self.stub.Set(g.SetRequest(replace=[g.Update(path=path(base), val=ietf(instance("orange", rt="1:1")))]))
        iip = base + "/inter-instance-policies/import-export-policy"
        r = self.stub.Set(g.SetRequest(
            prefix=path(base),
            # A delete of what is absent is accepted; the delete of the policies goes before the update below it.
            delete=[path("/inter-instance-policies"), path("/interfaces/interface[id=absent]")],
            replace=[g.Update(path=path("/config/enabled-address-families"),
                              val=g.TypedValue(leaflist_val=g.ScalarArray(element=[g.TypedValue(string_val="openconfig-types:IPV4")])))],
            update=[g.Update(path=path("/inter-instance-policies/import-export-policy/config/export-route-target"),
                             val=ietf(["2:2"])),
                    g.Update(path=path("/inter-instance-policies/import-export-policy/config/export-route-target"),
                             val=ietf(["3:3"]))]))
        self.assertEqual([u.op for u in r.response], [g.UpdateResult.DELETE] * 2 + [g.UpdateResult.REPLACE] + [g.UpdateResult.UPDATE] * 2)
        self.assertEqual(text_of(r.prefix), base)
        self.assertEqual(self.value(iip), {"config": {"export-route-target": ["2:2", "3:3"]}})
        # A replace of a leaf-list leaves only its values; a delete of a whole list with a wildcard key.
        self.stub.Set(g.SetRequest(delete=[path(base + "/interfaces/interface[id=*]")],
                                   replace=[g.Update(path=path(iip + "/config/export-route-target"), val=ietf(["4:4"]))]))
        self.assertEqual(self.value(iip), {"config": {"export-route-target": ["4:4"]}})
        self.assertCode(lambda: self.get(base + "/interfaces/interface[id=if1]"), grpc.StatusCode.NOT_FOUND)
        # Deleted then written again in one Set: what the update gives, nothing of before.
        self.stub.Set(g.SetRequest(delete=[path(base)], update=[g.Update(path=path(base), val=ietf(instance("orange", rt="5:5")))]))
        self.assertEqual(self.value(base), instance("orange", rt="5:5"))

    def test_concurrent_sets_and_gets(self):
        # gRPC serves calls on several threads: each commit is kept, each read sees whole instances.
        def client(i):
            stub = self.server.stub()
            base = f"/network-instances/network-instance[name=c{i}]"
            stub.Set(g.SetRequest(replace=[g.Update(path=path(base), val=ietf(instance(f"c{i}", rt=f"{i + 1}:0")))]))
            for k in range(1, 6):
                stub.Set(g.SetRequest(update=[g.Update(
                    path=path(base + "/inter-instance-policies/import-export-policy/config/import-route-target"),
                    val=ietf([f"{i + 1}:{k}"]))]))
                stub.Get(g.GetRequest(path=[path("/network-instances/network-instance[name=*]/config")], encoding=4))

        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            list(pool.map(client, range(6)))
        for i in range(6):
            got = self.value(f"/network-instances/network-instance[name=c{i}]/inter-instance-policies/import-export-policy/config/import-route-target")
            self.assertEqual(sorted(got), sorted(f"{i + 1}:{k}" for k in range(6)))
        self.stub.Set(g.SetRequest(delete=[path(f"/network-instances/network-instance[name=c{i}]") for i in range(6)]))

    def test_commit_between_a_computed_sets_read_and_its_commit(self):
        # Another writer holds the write lock while the Set waits, and commits a new member first: the Set's read
        # and its commit are one transaction, after the other's.
        base = "/network-instances/network-instance[name=race]"
        rt = base + "/inter-instance-policies/import-export-policy/config/import-route-target"
        delete_rts = g.SetRequest(delete=[path(rt)])
        member = {"openconfig-network-instance:network-instances": {"network-instance": [
            {"name": "race", "inter-instance-policies": {"import-export-policy": {"config": {
                "import-route-target": ["9:1"]}}}}]}}
        cases = [
            # A member added while the Set waits: read with the others, and deleted with them.
            ["1:1"],
            # Nothing to delete before the other commit; a member there by the Set's read.
            [],
        ]
        for have in cases:
            with self.subTest(have=have):
                start = instance("race")
                if not have:
                    del start["inter-instance-policies"]
                else:
                    start["inter-instance-policies"]["import-export-policy"]["config"]["import-route-target"] = have
                self.stub.Set(g.SetRequest(replace=[g.Update(path=path(base), val=ietf(start))]))
                with concurrent.futures.ThreadPoolExecutor(1) as pool:
                    with commit_first(self.server.datastore, member):
                        done = pool.submit(self.stub.Set, delete_rts, timeout=30)
                        time.sleep(0.3)
                        self.assertFalse(done.done())  # the Set waits for the other writer
                    done.result()
                self.assertCode(lambda: self.get(rt), grpc.StatusCode.NOT_FOUND)
        self.stub.Set(g.SetRequest(delete=[path(base)]))

    def test_client_certificates(self):
        foreign = self.server.stub(client="foreign-client")
        self.assertCode(lambda: foreign.Capabilities(g.CapabilityRequest(), timeout=10), grpc.StatusCode.UNAVAILABLE)
        anonymous = self.server.stub(client=None)
        self.assertCode(lambda: anonymous.Capabilities(g.CapabilityRequest(), timeout=10), grpc.StatusCode.UNAVAILABLE)
        plain = self.server.stub(insecure=True)
        self.assertCode(lambda: plain.Capabilities(g.CapabilityRequest(), timeout=10), grpc.StatusCode.UNAVAILABLE)
        # The log names the client by its certificate.
        self.stub.Capabilities(g.CapabilityRequest())
        self.assertIn("ca-client at ipv4:127.0.0.1:", self.server.log())

    def test_oversized_request_refused_alone(self):
        server = Server(self.pki, options=["--insecure", "--max-message-bytes", "20000"])
        try:
            stub = server.stub(insecure=True)
            big = g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=big]"),
                                                val=ietf({"config": {"name": "b" * 30000}}))])
            self.assertCode(lambda: stub.Set(big), grpc.StatusCode.RESOURCE_EXHAUSTED)
            self.assertEqual(stub.Capabilities(g.CapabilityRequest()).gNMI_version, "0.10.0")
        finally:
            self.assertEqual(server.stop(), 0)

    def test_log_quotes_client_text_bounded(self):
        name = "x" * 1000 + "\n"
        self.assertCode(lambda: self.stub.Get(g.GetRequest(path=[path(f"/network-instances/network-instance[name={name}]")])),
                        grpc.StatusCode.NOT_FOUND)
        line = [l for l in self.server.log().splitlines() if "x" * 100 in l][-1]
        self.assertLess(len(line), 600, line)
        self.assertNotIn("x" * 201, line)

    def test_set_whose_client_stopped_waiting_commits_nothing(self):
        # The database's write lock held as another writer holds it: the Set's commit waits for it.
        server = Server(self.pki, options=["--insecure"])
        try:
            stub = server.stub(insecure=True)
            rt = "/network-instances/network-instance[name=red]/inter-instance-policies/import-export-policy/config/import-route-target"
            requests = {
                "an edit": g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=late]"),
                                                         val=ietf(instance("late")))]),
                "an edit computed from what exists": g.SetRequest(delete=[path(rt)]),
            }
            def cancelled(request):
                call = stub.Set.future(request)
                time.sleep(1)
                call.cancel()
                return call.code()
            def deadline(request):
                with self.assertRaises(grpc.RpcError) as e:
                    stub.Set(request, timeout=1)
                return e.exception.code()
            ends = [(deadline, grpc.StatusCode.DEADLINE_EXCEEDED), (cancelled, grpc.StatusCode.CANCELLED)]
            before = server.export()
            for what, request in requests.items():
                for end, code in ends:
                    with self.subTest(what, end=code):
                        with held_write_lock(server.datastore):
                            self.assertEqual(end(request), code)
                            time.sleep(1)  # the lock stays past the client's end
                        time.sleep(0.5)
                        self.assertEqual(server.export(), before)
                        last = server.log().splitlines()[-1]
                        self.assertIn(f"Set {'delete' if request.delete else 'update'} ", last)
                        self.assertIn(f"{code.name}: ", last)
                        self.assertIn("nothing was changed", last)
            # The lock gone, the same Set commits.
            stub.Set(requests["an edit"])
            self.assertNotEqual(server.export(), before)
        finally:
            self.assertEqual(server.stop(), 0)

    def test_stop_cuts_a_waiting_set_in_time_and_commits_nothing(self):
        server = Server(self.pki, options=["--insecure"])
        try:
            stub = server.stub(insecure=True)
            before = server.export()
            answer = {}
            def waiting_set():
                try:
                    stub.Set(g.SetRequest(update=[g.Update(path=path("/network-instances/network-instance[name=late]"),
                                                           val=ietf(instance("late")))]))
                    answer["code"] = grpc.StatusCode.OK
                except grpc.RpcError as e:
                    answer["code"], answer["details"] = e.code(), e.details()
            with held_write_lock(server.datastore):
                client = threading.Thread(target=waiting_set)
                client.start()
                time.sleep(0.5)
                start = time.time()
                server.proc.send_signal(signal.SIGTERM)
                try:
                    server.proc.wait(8)  # the lock is still held: the Set cannot have committed
                except subprocess.TimeoutExpired:
                    pass
                stopped = time.time() - start
            client.join(30)
            server.proc.wait(30)
            self.assertLess(stopped, 5)
            self.assertEqual(server.proc.returncode, 0)
            self.assertEqual(answer.get("code"), grpc.StatusCode.UNAVAILABLE, answer)
            self.assertIn("the server is stopping: nothing was changed", answer.get("details", ""))
            self.assertEqual(server.export(), before)
        finally:
            server.stop()

    def test_refused_starts(self):
        cases = [
            (["--insecure", "--listen", "0.0.0.0:0"], 64, "loopback"),
            (["--tls-cert", "@c.pem", "--tls-key", "@k.pem"], 64, "usage"),
            (["--insecure", "--tls-cert", "@c.pem", "--listen", "127.0.0.1:0"], 64, "usage"),
            # No option runs a command.
            (["--insecure", "--listen", "127.0.0.1:0", "--test-hook-before-set-commit", "true"], 64,
             "--test-hook-before-set-commit"),
        ]
        for options, status, text in cases:
            with self.subTest(options=options):
                code, err = refused_start(*options)
                self.assertEqual(code, status, err)
                self.assertIn(text, err)
        # A key that others can read, and a key without its certificate.
        server = Server(self.pki)
        cert, key = server.cert, server.key
        self.assertEqual(server.proc.poll(), None)
        self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
        d = tempfile.mkdtemp()
        try:
            shutil.copy(cert, d + "/c.pem")
            shutil.copy(key, d + "/k.pem")
            server.stop()
            os.chmod(d + "/k.pem", 0o644)
            code, err = refused_start("--tls-cert", d + "/c.pem", "--tls-key", d + "/k.pem", "--client-ca",
                                      os.path.join(self.pki, "ca.pem"), "--listen", "127.0.0.1:0")
            self.assertEqual(code, 2, err)
            self.assertIn("0644", err)
            code, err = refused_start("--tls-cert", d + "/c.pem", "--tls-key", d + "/absent.key", "--client-ca",
                                      os.path.join(self.pki, "ca.pem"), "--listen", "127.0.0.1:0")
            self.assertEqual(code, 2, err)
            self.assertIn("give both", err)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        code, err = refused_start("--insecure", "--listen", "127.0.0.1:0", "--datastore", ARGS.datastore)
        self.assertEqual(code, 2, err)
        self.assertIn("not a router database", err)
        # The port of a running server is never shared with it: one line says why.
        code, err = refused_start("--insecure", "--listen", f"127.0.0.1:{self.server.port}")
        self.assertEqual(code, 3, err)
        self.assertEqual(err, f"ocni-gnmid: cannot listen on 127.0.0.1 port {self.server.port}: Address already in use\n")
        self.assertEqual(self.stub.Capabilities(g.CapabilityRequest()).gNMI_version, "0.10.0")


class held_write_lock:
    """The write lock of a router database, held as another writer's commit holds it."""

    def __init__(self, db):
        self.db = sqlite3.connect(db, isolation_level=None)

    def __enter__(self):
        self.db.execute("BEGIN IMMEDIATE")

    def __exit__(self, *exc):
        self.db.execute("ROLLBACK")
        self.db.close()


class commit_first(held_write_lock):
    """Another writer's commit of request (an OpenConfig edit), made first: the write lock held from the block's
    start, and the commit (made on a copy of the database) taken in whole and committed at its end."""

    def __init__(self, db, request):
        super().__init__(db)
        self.dir = tempfile.mkdtemp(prefix="ocni-gnmid-other-")
        copy = os.path.join(self.dir, "router.db")
        to = sqlite3.connect(copy)
        self.db.backup(to)
        to.close()
        edit = os.path.join(self.dir, "edit.json")
        with open(edit, "w") as f:
            json.dump(request, f)
        subprocess.run([ARGS.ocni_map, "edit", "--commit", "--datastore", copy, edit], check=True,
                       stdout=subprocess.DEVNULL)
        self.db.execute("ATTACH ? AS other", (copy,))

    def __exit__(self, *exc):
        try:
            if exc[0] is not None:
                return super().__exit__(*exc)
            # Every table as the copy holds it; the counts its triggers keep last.
            tables = [r[0] for r in self.db.execute(
                "SELECT name FROM main.sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                "ORDER BY name = 'tail_count'")]
            for t in tables:
                self.db.execute(f'DELETE FROM main."{t}"')
                self.db.execute(f'INSERT INTO main."{t}" SELECT * FROM other."{t}"')
            self.db.execute("COMMIT")
            self.db.close()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


class Call:
    """A Subscribe call whose responses a thread of its own reads into a queue (unless read=False); its end
    is the last item: the status code."""

    def __init__(self, stub, subscription_list, read=True):
        self.requests = queue.Queue()
        self.requests.put(g.SubscribeRequest(subscribe=subscription_list))
        self.responses = queue.Queue()
        self.call = stub.Subscribe(iter(self.requests.get, None))
        if read:
            threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            for r in self.call:
                self.responses.put(r)
            self.responses.put(grpc.StatusCode.OK)
        except grpc.RpcError as e:
            self.responses.put(e.code())

    def send(self, request):
        self.requests.put(request)

    def next(self, timeout=20):
        try:
            return self.responses.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"nothing came in {timeout} s") from None

    def until_sync(self, timeout=20):
        """The notifications up to the next sync_response."""
        out = []
        while True:
            r = self.next(timeout)
            if isinstance(r, grpc.StatusCode):
                raise AssertionError(f"the call ended ({r}) before a sync_response")
            if r.HasField("sync_response"):
                return out
            out.append(r.update)

    def quiet(self, pause=1, first=20):
        """The notifications that come, the first within `first` seconds, until a pause of `pause` seconds."""
        out = []
        while True:
            try:
                r = self.responses.get(timeout=first if not out else pause)
            except queue.Empty:
                return out
            if isinstance(r, grpc.StatusCode):
                raise AssertionError(f"the call ended ({r})")
            out.append(r.update)

    def end(self, timeout=20):
        """The call's status once every response before it is read."""
        while True:
            r = self.next(timeout)
            if isinstance(r, grpc.StatusCode):
                return r

    def close(self):
        self.call.cancel()
        self.requests.put(None)


def stream_list(*paths, list_mode=None, **options):
    """A SubscriptionList (STREAM unless list_mode) of the paths, each with the Subscription options given
    (mode ON_CHANGE unless given)."""
    listed = {k: options.pop(k) for k in ("updates_only", "prefix", "encoding", "use_models") if k in options}
    sl = g.SubscriptionList(mode=g.SubscriptionList.STREAM if list_mode is None else list_mode,
                            **{"encoding": 4, **listed})
    for p in paths:
        sl.subscription.add(path=path(p) if isinstance(p, str) else p, **{"mode": g.ON_CHANGE, **options})
    return sl


def leaves_of_json(value):
    """The leaves of an RFC 7951 JSON value (a leaf-list one leaf), as paths of member names."""
    if isinstance(value, dict):
        return [k + "/" + p if p else k for k, v in value.items() for p in leaves_of_json(v)]
    if isinstance(value, list) and value and isinstance(value[0], dict):
        return [p for entry in value for p in leaves_of_json(entry)]
    return [""]


def leaves(notifications):
    """{path text: value} of the updates, and the deleted paths, of notifications applied in order."""
    values, deleted = {}, []
    for n in notifications:
        for d in getattr(n, "delete"):
            deleted.append(text_of(d))
            values = {k: v for k, v in values.items() if not (k + "/").startswith(text_of(d) + "/")}
        for u in n.update:
            values[text_of(u.path)] = json.loads(u.val.json_ietf_val or u.val.json_val)
    return values, deleted


def vrfs_datastore(n):
    """A native datastore of n VRFs besides the default one, each with an IPv4 family, an import route target
    and an interface."""
    vrfs, interfaces = [{"vrf-name": "default"}], []
    for i in range(n):
        rt = {"type": "as", "as-or-four-byte-as": [{"as-xx": 0, "as": 65000, "as-index": i + 1, "stitching-rt": 0}]}
        vrfs.append({"vrf-name": f"vrf{i:04d}", "create": [None], "afs": {"af": [{
            "af-name": "ipv4", "saf-name": "unicast", "topology-name": "default", "create": [None],
            "Tarnwell-KELO-QEL-ipv4-bgp-cfg:bgp": {"import-route-targets": {"route-targets": {"route-target": [rt]}}}}]}})
        interfaces.append({"active": "act", "interface-name": f"Gi0/1/{i // 100}/{i % 100}",
                           "Tarnwell-KELO-QEL-infra-rsi-cfg:vrf": f"vrf{i:04d}"})
    return {"Tarnwell-KELO-QEL-infra-rsi-cfg:vrfs": {"vrf": vrfs},
            "Tarnwell-KELO-QEL-ifmgr-cfg:interface-configurations": {"interface-configuration": interfaces}}


def named_values(value, name=""):
    """Each leaf of an RFC 7951 JSON value as (its name without the module, its value); a leaf-list is one."""
    if isinstance(value, dict):
        return [v for k, child in value.items() for v in named_values(child, k.split(":")[-1])]
    if isinstance(value, list) and value and isinstance(value[0], dict):
        return [v for child in value for v in named_values(child, name)]
    return [(name, json.dumps(value, sort_keys=True))]


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


def commit_cli(server, request):
    """ocni-map edit --commit of an OpenConfig request (a JSON object) on the server's database."""
    f = os.path.join(server.dir, "request.json")
    with open(f, "w") as out:
        json.dump({"openconfig-network-instance:network-instances": {"network-instance": [request]}}, out)
    subprocess.run([ARGS.ocni_map, "edit", "--commit", "--datastore", server.datastore, f], check=True,
                   stdout=subprocess.DEVNULL)


class SubscribeTest(ServerCase):
    """Subscribe on a server of its own: changes made by anyone reach the streams."""

    def setUp(self):
        self.calls = []

    def tearDown(self):
        for c in self.calls:
            c.close()

    def open(self, subscription_list, stub=None, read=True):
        c = Call(stub or self.stub, subscription_list, read)
        self.calls.append(c)
        return c

    def set(self, name, value):
        self.stub.Set(g.SetRequest(update=[g.Update(path=path(f"/network-instances/network-instance[name={name}]"),
                                                    val=ietf(value))]))

    def test_subscribe_once(self):
        green = "/network-instances/network-instance[name=green]"
        c = self.open(stream_list(green + "/config", green + "/interfaces/interface[id=*]/state/id",
                                  list_mode=g.SubscriptionList.ONCE))
        notes = c.until_sync()
        self.assertEqual(c.end(), grpc.StatusCode.OK)
        values, _ = leaves(notes)
        # One leaf per update, with concrete keys; the value read through the same walk as Get.
        self.assertEqual(values[green + "/config/enabled-address-families"], ["openconfig-types:IPV4"])
        self.assertEqual(values[green + "/interfaces/interface[id=Gi0/0/0/3]/state/id"], "Gi0/0/0/3")
        self.assertEqual({k for k in values if "/interfaces/" not in k},
                         {green + "/config/" + leaf for leaf in ("name", "type", "enabled", "enabled-address-families")})
        self.assertTrue(all(n.timestamp > 0 for n in notes))
        # updates_only: the sync_response alone, then the end.
        c = self.open(stream_list(green, list_mode=g.SubscriptionList.ONCE, updates_only=True))
        self.assertEqual(c.until_sync(), [])
        self.assertEqual(c.end(), grpc.StatusCode.OK)

    def test_subscribe_poll(self):
        self.set("poll", instance("poll", rt="1:1"))
        rt = "/network-instances/network-instance[name=poll]/inter-instance-policies/import-export-policy/config/import-route-target"
        c = self.open(stream_list(rt, list_mode=g.SubscriptionList.POLL))
        self.assertEqual(leaves(c.until_sync())[0], {rt: ["1:1"]})
        self.set("poll", instance("poll", rt="2:2"))
        for _ in range(2):  # each poll: the values as they are then, and a sync_response
            c.send(g.SubscribeRequest(poll=g.Poll()))
            self.assertEqual(leaves(c.until_sync())[0], {rt: ["1:1", "2:2"]})
        # A second SubscriptionList on the call ends it.
        c.send(g.SubscribeRequest(subscribe=stream_list(rt)))
        self.assertEqual(c.end(), grpc.StatusCode.INVALID_ARGUMENT)

    def test_subscribe_on_change_for_cli_commits_with_state_and_deletes(self):
        base = "/network-instances/network-instance[name=cli]"
        # A path that does not exist yet: no values, a sync_response, and the call stays.
        c = self.open(stream_list(base))
        self.assertEqual(c.until_sync(), [])
        commit_cli(self.server, instance("cli", rt="7:7"))
        values, _ = leaves(c.quiet(1))
        self.assertEqual(values[base + "/config/name"], "cli")
        # State that the configuration implies comes with it.
        self.assertEqual(values[base + "/state/enabled-address-families"], ["openconfig-types:IPV4"])
        self.assertEqual(values[base + "/interfaces/interface[id=if1]/state/associated-address-families"],
                         ["openconfig-types:IPV4"])
        # A change of one leaf: that leaf alone.
        commit_cli(self.server, {"name": "cli", "inter-instance-policies": {"import-export-policy": {"config": {
            "import-route-target": ["8:8"]}}}})
        values, deleted = leaves(c.quiet(1))
        self.assertEqual((values, deleted), ({
            base + "/inter-instance-policies/import-export-policy/config/import-route-target": ["7:7", "8:8"]}, []))
        # The instance removed: a delete of it.
        commit_cli(self.server, {"name": "cli", "@": {"ietf-netconf:operation": "delete"}})
        self.assertEqual(leaves(c.quiet(1)), ({}, [base]))

    def test_subscribe_on_change_for_netconf_edit(self):
        import paramiko
        from ncclient import manager
        d = self.server.dir
        key = paramiko.ECDSAKey.generate()
        key.write_private_key_file(os.path.join(d, "client"))
        with open(os.path.join(d, "authorized_keys"), "w") as f:
            f.write(f"{key.get_name()} {key.get_base64()} test\n")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        log = open(os.path.join(d, "netconfd.log"), "w")
        netconfd = subprocess.Popen([ARGS.netconf_server, "--datastore", self.server.datastore, "--host-key",
                                     os.path.join(d, "host_key"), "--authorized-keys", os.path.join(d, "authorized_keys"),
                                     "--listen", f"127.0.0.1:{port}"], stdout=log, stderr=log)
        try:
            rt = "/network-instances/network-instance[name=red]/inter-instance-policies/import-export-policy/config/export-route-target"
            c = self.open(stream_list("/network-instances/network-instance[name=*]/inter-instance-policies"))
            before = leaves(c.until_sync())[0][rt]
            deadline = time.time() + 30
            while True:
                try:
                    m = manager.connect(host="127.0.0.1", port=port, username="netconf", hostkey_verify=False,
                                        key_filename=os.path.join(d, "client"), allow_agent=False, look_for_keys=False,
                                        timeout=60)
                    break
                except Exception:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.2)
            with m:
                oc = "http://openconfig.net/yang/network-instance"
                m.edit_config(target="running", config=(
                    f'<config xmlns="urn:ietf:params:xml:ns:netconf:base:1.0"><network-instances xmlns="{oc}">'
                    "<network-instance><name>red</name><inter-instance-policies><import-export-policy><config>"
                    "<export-route-target>300:3</export-route-target></config></import-export-policy>"
                    "</inter-instance-policies></network-instance></network-instances></config>"))
            self.assertEqual(leaves(c.quiet(1)), ({rt: sorted(before + ["300:3"])}, []))
        finally:
            netconfd.terminate()
            netconfd.wait(30)
            log.close()

    def test_subscribe_updates_only(self):
        self.set("quiet", instance("quiet", rt="1:1"))
        base = "/network-instances/network-instance[name=quiet]"
        c = self.open(stream_list(base + "/config", base + "/state", updates_only=True))
        self.assertEqual(c.until_sync(), [])
        self.set("quiet", {"name": "quiet", "config": {"enabled-address-families": ["openconfig-types:IPV4",
                                                                                     "openconfig-types:IPV6"]}})
        both = ["openconfig-types:IPV4", "openconfig-types:IPV6"]
        self.assertEqual(leaves(c.quiet(1)), ({base + "/config/enabled-address-families": both,
                                               base + "/state/enabled-address-families": both}, []))

    def test_subscribe_sample_suppress_redundant_and_heartbeat(self):
        self.set("sampled", instance("sampled", rt="1:1"))
        cfg = "/network-instances/network-instance[name=sampled]/config"
        ms = 1000 * 1000
        c = self.open(stream_list(cfg, mode=g.SAMPLE, sample_interval=50 * ms, suppress_redundant=True,
                                  heartbeat_interval=3000 * ms))
        first = leaves(c.until_sync())[0]
        self.assertEqual(len(first), 4)
        # Samples of nothing changed are suppressed; a change is the changed leaf alone at the next sample.
        self.assertEqual(c.quiet(first=0.5), [])
        self.set("sampled", {"name": "sampled", "config": {"enabled-address-families": ["openconfig-types:IPV6"]}})
        changed = c.next(timeout=1).update
        self.assertEqual(leaves([changed])[0],
                         {cfg + "/enabled-address-families": ["openconfig-types:IPV4", "openconfig-types:IPV6"]})
        # The heartbeat sends every leaf once more, changed or not.
        beat = c.next(timeout=6).update
        self.assertEqual(set(leaves([beat])[0]), set(first))
        # Without suppress_redundant every sample holds every leaf.
        c2 = self.open(stream_list(cfg, mode=g.SAMPLE, sample_interval=100 * ms))
        c2.until_sync()
        self.assertEqual(set(leaves([c2.next(timeout=2).update])[0]), set(first))
        # ON_CHANGE with a heartbeat: every leaf again once per heartbeat, nothing having changed.
        c3 = self.open(stream_list(cfg, heartbeat_interval=200 * ms))
        c3.until_sync()
        self.assertEqual(set(leaves([c3.next(timeout=2).update])[0]), set(first))

    def test_subscribers_that_never_read(self):
        server = Server(self.pki, options=["--insecure", "--subscribe-call-bytes", "300000",
                                           "--subscribe-total-bytes", "700000"])
        try:
            # The transport's own window stays small: what waits, waits in the server's queues.
            stub = server.stub(insecure=True, options=[("grpc.http2.bdp_probe", 0)])
            ms = 1000 * 1000
            # A sample of every instance every 10 ms to a client that takes nothing: a sample waits while the one
            # before it does, and the call stays, many times its bound of samples later.
            sampled = self.open(stream_list("/", mode=g.SAMPLE, sample_interval=10 * ms), stub=stub, read=False)
            # ON_CHANGE subscribers of everything that take nothing, and one that reads.
            idle = [self.open(stream_list("/"), stub=stub, read=False) for _ in range(3)]
            reader = self.open(stream_list("/network-instances/network-instance[name=green]/config"), stub=stub)
            reader.until_sync()
            bulk = {f"bulk{k}": path(f"/network-instances/network-instance[name=bulk{k}]") for k in range(20)}
            deadline = time.time() + 120
            # Until each idle call has ended, for one bound or the other: one ended for all calls' bound leaves
            # the others under it until their own queues pass theirs.
            def ended_calls():
                log = server.log()
                return log.count("together pass"), log.count("more slowly")

            while time.time() < deadline and not (min(ended_calls()) > 0 and sum(ended_calls()) >= len(idle)):
                stub.Set(g.SetRequest(update=[g.Update(path=p, val=ietf(instance(name, interface="if-" + name)))
                                              for name, p in bulk.items()]))
                stub.Set(g.SetRequest(delete=list(bulk.values())))
            # All of them together passed their bound first (the one holding most ended), then each its own.
            self.assertTrue("together pass 700000 bytes" in server.log(), "no call ended for all calls' bound")
            self.assertTrue("more than 300000 bytes" in server.log(), "no call ended for its own bound")
            # The reading subscriber goes on, and so does the server.
            commit_cli(server, {"name": "green", "config": {"enabled-address-families": ["openconfig-types:IPV6"]}})
            self.assertEqual(leaves(reader.quiet(1))[0],
                             {"/network-instances/network-instance[name=green]/config/enabled-address-families":
                                  ["openconfig-types:IPV4", "openconfig-types:IPV6"]})
            # Each idle call, read at last: what was sent, then its end.
            for c in idle:
                threading.Thread(target=c.read, daemon=True).start()
                self.assertEqual(c.end(timeout=60), grpc.StatusCode.RESOURCE_EXHAUSTED)
            # The sampled call, read at last: its first values, then samples of every leaf.
            threading.Thread(target=sampled.read, daemon=True).start()
            first = leaves(sampled.until_sync(timeout=60))[0]
            self.assertIn("/network-instances/network-instance[name=green]/config/name", first)
            for _ in range(3):
                self.assertTrue(sampled.next(timeout=20).update.update)
        finally:
            for c in self.calls:
                c.close()
            self.assertEqual(server.stop(), 0)

    def test_subscribe_calls_at_once_are_bounded(self):
        server = Server(self.pki, options=["--insecure", "--max-subscribe-calls", "3"])
        calls = []
        try:
            stub = server.stub(insecure=True)
            config = "/network-instances/network-instance[name=green]/config"
            calls = [Call(stub, stream_list(config)) for _ in range(3)]
            for c in calls:
                c.until_sync()
            # A fourth call ends at once, its message naming the bound; the three go on.
            extra = Call(stub, stream_list(config))
            calls.append(extra)
            self.assertEqual(extra.end(), grpc.StatusCode.RESOURCE_EXHAUSTED)
            self.assertIn("3 Subscribe calls are open", extra.call.details())
            commit_cli(server, {"name": "green", "config": {"enabled-address-families": ["openconfig-types:IPV6"]}})
            for c in calls[:3]:
                self.assertIn(config + "/enabled-address-families", leaves(c.quiet(0.5))[0])
            # A call that ends makes room for another.
            calls[0].close()
            self.assertEqual(calls[0].end(), grpc.StatusCode.CANCELLED)
            deadline = time.time() + 10
            while True:
                again = Call(stub, stream_list(config + "/name", list_mode=g.SubscriptionList.ONCE))
                calls.append(again)
                r = again.next()
                if not isinstance(r, grpc.StatusCode) or time.time() > deadline:
                    break
            self.assertEqual(leaves([r.update])[0], {config + "/name": "green"})
        finally:
            for c in calls:
                c.close()
            self.assertEqual(server.stop(), 0)

    def test_subscribe_clients_that_go_away(self):
        # Calls cancelled at once, mid-stream, and a channel closed under a call: the server goes on.
        for i in range(10):
            channel = self.server.channel()
            c = Call(gnmi_grpc.gNMIStub(channel), stream_list("/network-instances", **(
                {"mode": g.SAMPLE, "sample_interval": 10 * 1000 * 1000} if i % 2 else {})))
            if i % 3:
                c.until_sync()
            c.close() if i % 4 else channel.close()
            c.requests.put(None)
        c = self.open(stream_list("/network-instances/network-instance[name=green]/config/name",
                                  list_mode=g.SubscriptionList.ONCE))
        self.assertEqual(leaves(c.until_sync())[0],
                         {"/network-instances/network-instance[name=green]/config/name": "green"})

    def test_subscribe_errors(self):
        ms = 1000 * 1000
        name = "/network-instances/network-instance[name=green]/config/name"
        cases = [
            ("a poll first", g.SubscribeRequest(poll=g.Poll()), grpc.StatusCode.INVALID_ARGUMENT, "SubscriptionList"),
            ("no subscriptions", g.SubscribeRequest(subscribe=g.SubscriptionList()), grpc.StatusCode.INVALID_ARGUMENT,
             "without subscriptions"),
            ("an unknown path", stream_list("/network-instances/nope"), grpc.StatusCode.INVALID_ARGUMENT, "nope"),
            ("another origin", stream_list(path(name, "cli")), grpc.StatusCode.UNIMPLEMENTED, "cli"),
            ("a model not served", stream_list("/interfaces"), grpc.StatusCode.UNIMPLEMENTED, "/interfaces"),
            ("an encoding not served", stream_list(name, encoding=g.ASCII), grpc.StatusCode.UNIMPLEMENTED, "ASCII"),
            ("a sample too often", stream_list(name, mode=g.SAMPLE, sample_interval=1000),
             grpc.StatusCode.INVALID_ARGUMENT, "sample_interval"),
            ("a heartbeat too often", stream_list(name, heartbeat_interval=ms), grpc.StatusCode.INVALID_ARGUMENT,
             "heartbeat_interval"),
            ("an interval chosen for the target", stream_list(name, mode=g.TARGET_DEFINED, sample_interval=ms),
             grpc.StatusCode.INVALID_ARGUMENT, "TARGET_DEFINED"),
            ("a model not served", stream_list(name, use_models=[g.ModelData(name="x")]),
             grpc.StatusCode.INVALID_ARGUMENT, '"x"'),
        ]
        for what, first, code, text in cases:
            with self.subTest(what):
                request = first if isinstance(first, g.SubscribeRequest) else g.SubscribeRequest(subscribe=first)
                with self.assertRaises(grpc.RpcError) as e:
                    for _ in self.stub.Subscribe(iter([request]), timeout=20):
                        pass
                self.assertEqual(e.exception.code(), code, e.exception.details())
                self.assertIn(text, e.exception.details())
        with self.subTest("a poll on a stream"):
            c = self.open(stream_list(name))
            c.until_sync()
            c.send(g.SubscribeRequest(poll=g.Poll()))
            self.assertEqual(c.end(), grpc.StatusCode.INVALID_ARGUMENT)


class WholeTreeTest(unittest.TestCase):
    """Subscriptions of every instance on a router of VRFS instances, whose whole tree is many times the bound
    of a call's queue: their values go as the client takes them, and other clients are served meanwhile."""
    VRFS = 1000
    CALL_BYTES = 65536

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ocni-gnmi-vrfs-")
        source = os.path.join(cls.dir, "datastore.json")
        with open(source, "w") as f:
            json.dump(vrfs_datastore(cls.VRFS), f)
        cls.server = Server(None, datastore=source,
                            options=["--insecure", "--subscribe-call-bytes", str(cls.CALL_BYTES)])
        cls.stub = cls.server.stub(insecure=True, options=[("grpc.max_receive_message_length", 64 << 20)])

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert status == 0, f"the server ended with {status}"

    def setUp(self):
        self.calls = []

    def tearDown(self):
        for c in self.calls:
            c.close()

    def open(self, subscription_list, read=True):
        c = Call(self.stub, subscription_list, read)
        self.calls.append(c)
        return c

    def test_whole_tree_in_every_mode(self):
        # What each call gets is what a Get of everything reads, leaf for leaf.
        r = self.stub.Get(g.GetRequest(path=[path("/")], type=g.GetRequest.ALL, encoding=g.JSON_IETF))
        every = sorted(named_values(json.loads(r.notification[0].update[0].val.json_ietf_val)))
        self.assertGreater(len(every), 20 * self.VRFS)

        def check(notifications):
            got = sorted((p.rsplit("/", 1)[-1], json.dumps(v, sort_keys=True))
                         for p, v in leaves(notifications)[0].items())
            self.assertTrue(got == every, f"{len(got)} leaves, {len(every)} read by a Get")

        for mode, p in [(g.SubscriptionList.ONCE, "/"), (g.SubscriptionList.POLL, "/network-instances/network-instance"),
                        (g.SubscriptionList.STREAM, "/")]:
            with self.subTest(mode=mode, path=p):
                c = self.open(stream_list(p, list_mode=mode))
                check(c.until_sync(timeout=120))
                if mode == g.SubscriptionList.ONCE:
                    self.assertEqual(c.end(), grpc.StatusCode.OK)
                if mode == g.SubscriptionList.POLL:
                    c.send(g.SubscribeRequest(poll=g.Poll()))
                    check(c.until_sync(timeout=120))
                c.close()

    def test_what_whole_tree_calls_know_stays_small(self):
        # Streams of every instance, each read on its own, then four SAMPLE subscribers of every instance that
        # never read and a POLL of every instance that reads: what each call knows of its leaves between reads
        # is a small part of what their responses weigh, and so is what reads share.  The sanitizer's
        # quarantine of freed memory (256 MB unless told) is not the server's: it is kept small here.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=16"]))
        server = Server(None, datastore=os.path.join(self.dir, "datastore.json"), options=["--insecure"], env=env)
        calls = []
        try:
            stub = server.stub(insecure=True, options=[("grpc.max_receive_message_length", 64 << 20),
                                                       ("grpc.http2.bdp_probe", 0)])
            start = rss_mb(server.proc.pid)
            for _ in range(3):
                calls.append(Call(stub, stream_list("/")))
                calls[-1].until_sync(timeout=120)
            ms = 1000 * 1000
            calls += [Call(stub, stream_list("/", mode=g.SAMPLE, sample_interval=10 * ms), read=False)
                      for _ in range(4)]
            poller = Call(stub, stream_list("/", list_mode=g.SubscriptionList.POLL))
            calls.append(poller)
            poller.until_sync(timeout=120)
            peak = rss_mb(server.proc.pid)
            for _ in range(3):
                poller.send(g.SubscribeRequest(poll=g.Poll()))
                poller.until_sync(timeout=120)
                peak = max(peak, rss_mb(server.proc.pid))
            time.sleep(1)
            peak = max(peak, rss_mb(server.proc.pid))
            self.assertLess(peak, start + 150, f"from {start:.0f} MB to {peak:.0f} MB")
        finally:
            for c in calls:
                c.close()
            self.assertEqual(server.stop(), 0)

    def rt(self, i):
        return (f"/network-instances/network-instance[name=vrf{i:04d}]"
                "/inter-instance-policies/import-export-policy/config/import-route-target")

    def test_commits_during_the_first_read_reach_the_stream(self):
        # The stream's client takes nothing at first: its read waits after the first instances, and commits
        # land before and after the place it waits at.
        c = self.open(stream_list("/"), read=False)
        time.sleep(0.5)
        for i in (0, self.VRFS - 1):
            self.stub.Set(g.SetRequest(update=[g.Update(path=path(self.rt(i)), val=ietf(["9:9"]))]))
        # A call that starts now, while the first still waits, reads what is there now, not what the first read.
        later = self.open(stream_list("/", list_mode=g.SubscriptionList.ONCE))
        notes = [later.until_sync(timeout=120)]
        threading.Thread(target=c.read, daemon=True).start()
        notes.append(c.until_sync(timeout=120) + c.quiet(1, first=2))
        for n in notes:
            values = leaves(n)[0]
            for i in (0, self.VRFS - 1):
                self.assertEqual(values[self.rt(i)], sorted([f"65000:{i + 1}", "9:9"]))

    def test_a_commit_of_many_instances_reaches_every_stream(self):
        # A commit of more instances than the change feed names is "anything may have changed": a stream of
        # every instance is read again and gets what differs, a stream of one instance its own change.
        every = self.open(stream_list("/"))
        every.until_sync(timeout=120)
        one = self.open(stream_list(self.rt(4)))
        one.until_sync()
        changed = range(1, 2 * self.VRFS // 3, 3)  # none that the other tests change
        self.stub.Set(g.SetRequest(update=[g.Update(path=path(self.rt(i)), val=ietf(["8:8"])) for i in changed]))
        values, deleted = leaves(every.quiet(2, first=60))
        self.assertEqual((values, deleted), ({self.rt(i): sorted([f"65000:{i + 1}", "8:8"]) for i in changed}, []))
        self.assertEqual(leaves(one.quiet(1)), ({self.rt(4): ["65000:5", "8:8"]}, []))

    def test_on_change_and_sets_go_on_during_whole_tree_reads(self):
        # One client polls the whole tree again and again while another's Sets and ON_CHANGE updates are timed.
        poller = self.open(stream_list("/", list_mode=g.SubscriptionList.POLL))
        poller.until_sync(timeout=120)
        polls = [0]
        stop = threading.Event()

        def poll():
            while not stop.is_set():
                poller.send(g.SubscribeRequest(poll=g.Poll()))
                poller.until_sync(timeout=120)
                polls[0] += 1

        reader = threading.Thread(target=poll, daemon=True)
        reader.start()
        rt = self.rt(self.VRFS // 2)
        c = self.open(stream_list(rt, updates_only=True))
        c.until_sync()
        updates, sets = [], []
        try:
            for k in range(40):
                start = time.perf_counter()
                self.stub.Set(g.SetRequest(update=[g.Update(path=path(rt), val=ietf([f"7:{k}"]))]))
                done = time.perf_counter()
                self.assertIn(f"7:{k}", leaves([c.next(timeout=10).update])[0][rt])
                updates.append(time.perf_counter() - done)
                sets.append(done - start)
        finally:
            stop.set()
            reader.join(120)
        self.assertGreater(polls[0], 0)
        updates.sort()
        sets.sort()
        # The 99th percentile of 40 is the slowest but one; a read of every instance here takes seconds.
        self.assertLess(updates[-2], 0.05, updates)
        self.assertLess(sets[-2], 0.25, sets)


def main():
    global ARGS, g, gnmi_grpc
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--datastore", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--netconf-server", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, ARGS.stubs)
    import gnmi_pb2
    import gnmi_pb2_grpc
    g, gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
