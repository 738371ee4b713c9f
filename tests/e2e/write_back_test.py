#!/usr/bin/python3
"""What a read returns, written back unchanged, is accepted and changes nothing: a get-config of the bundled
sample and of a generated 1,000-VRF router sent back through ocni-map (merge and replace), ocni-netconfd
(edit-config merge, default-operation replace, and copy-config to running) and ocni-gnmid (Set update and replace of the root with what
Get returned), each leaving what `ocni-map datastore export` prints as it was.  The servers are started as
their own tests start them.

  write_back_test.py --ocni-map BIN --netconfd BIN --gnmid BIN --stubs DIR --datastore samples/datastore.json
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "netconfd"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "gnmid"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import compare  # noqa: E402  (the generated router of bench/compare.py)
import gnmi_test  # noqa: E402  (the gNMI server's control)
import netconf_test  # noqa: E402  (the NETCONF server's control)

ARGS = None
GENERATED_VRFS = 1000
BASE = "urn:ietf:params:xml:ns:netconf:base:1.0"


def ocni_map(*args, check=True):
    return subprocess.run([ARGS.ocni_map, *args], check=check, capture_output=True, text=True)


def export(db):
    return ocni_map("datastore", "export", db).stdout


class WriteBack(unittest.TestCase):
    """Each front end on its own database, made from each datastore; every read written back both ways."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="ocni-write-back-")
        generated = os.path.join(cls.work, "generated.json")
        with open(generated, "w") as f:
            json.dump(compare.datastore(GENERATED_VRFS, ["ipv4", "ipv6"]), f)
        cls.datastores = {"sample": ARGS.datastore, f"{GENERATED_VRFS} VRFs": generated}
        cls.times = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        for what, seconds in sorted(cls.times.items()):
            print(f"write-back {what}: {seconds:.2f} s", file=sys.stderr)

    def timed(self, what, call):
        start = time.monotonic()
        result = call()
        self.times[what] = time.monotonic() - start
        return result

    def test_ocni_map(self):
        for name, source in self.datastores.items():
            db = os.path.join(self.work, f"map-{len(name)}.db")
            ocni_map("datastore", "init", db, source)
            before = export(db)
            # XML on the sample alone: the format is the parser's concern, the size the commit's.
            for fmt in ("json", "xml") if source == ARGS.datastore else ("json",):
                read = os.path.join(self.work, f"read.{fmt}")
                with open(read, "w") as f:
                    f.write(ocni_map("get-config", "--datastore", db, "--output", fmt).stdout)
                for options in ([], ["--replace"]):
                    with self.subTest(datastore=name, format=fmt, options=options):
                        r = self.timed(f"ocni-map {name} {fmt} {' '.join(options) or 'merge'}",
                                       lambda: ocni_map("edit", "--commit", *options, "--datastore", db, read,
                                                        check=False))
                        self.assertEqual((r.returncode, r.stdout), (0, "no change\n"), r.stderr)
                        self.assertEqual(export(db), before)

    def test_netconf(self):
        from lxml import etree
        for name, source in self.datastores.items():
            server = netconf_test.Server(source)
            try:
                before = server.exported()
                with server.connect() as m:
                    data = etree.fromstring(m.get_config(source="running").data_xml.encode())
                    config = etree.Element(f"{{{BASE}}}config")
                    for child in data:
                        config.append(child)
                    text = etree.tostring(config).decode()
                    for operation in ("merge", "replace"):
                        with self.subTest(datastore=name, operation=operation):
                            self.timed(f"netconf {name} {operation}",
                                       lambda: m.edit_config(target="running", config=text,
                                                             default_operation=operation))
                            self.assertEqual(server.exported(), before)
                    with self.subTest(datastore=name, operation="copy-config"):
                        source = etree.Element(f"{{{BASE}}}source")
                        source.append(etree.fromstring(text))
                        self.timed(f"netconf {name} copy-config",
                                   lambda: m.copy_config(source=source, target="running"))
                        self.assertEqual(server.exported(), before)
            finally:
                status = server.stop()
                faults = server.faults()
                shutil.rmtree(server.dir, ignore_errors=True)
            self.assertEqual((status, faults), (0, ""))

    def test_gnmi(self):
        g = gnmi_test.g
        pki = tempfile.mkdtemp(prefix="ocni-write-back-pki-", dir=self.work)
        gnmi_test.make_ca(pki, "ca")
        for name, source in self.datastores.items():
            server = gnmi_test.Server(pki, datastore=source)
            try:
                stub = server.stub()
                before = server.export()
                got = stub.Get(g.GetRequest(path=[gnmi_test.path("/")], type=g.GetRequest.CONFIG,
                                            encoding=g.JSON_IETF))
                updates = [u for n in got.notification for u in n.update]
                self.assertTrue(updates)
                for kind in ("update", "replace"):
                    with self.subTest(datastore=name, operation=kind):
                        request = g.SetRequest(**{kind: [g.Update(path=u.path, val=u.val) for u in updates]})
                        self.timed(f"gnmi {name} {kind}", lambda: stub.Set(request))
                        self.assertEqual(server.export(), before)
            finally:
                status = server.stop()
            self.assertEqual(status, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--netconfd", required=True)
    parser.add_argument("--gnmid", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--datastore", required=True)
    ARGS, rest = parser.parse_known_args()
    netconf_test.ARGS = types.SimpleNamespace(server=ARGS.netconfd, ocni_map=ARGS.ocni_map, datastore=ARGS.datastore)
    gnmi_test.ARGS = types.SimpleNamespace(server=ARGS.gnmid, ocni_map=ARGS.ocni_map, datastore=ARGS.datastore)
    sys.path.insert(0, ARGS.stubs)
    import gnmi_pb2
    import gnmi_pb2_grpc
    gnmi_test.g, gnmi_test.gnmi_grpc = gnmi_pb2, gnmi_pb2_grpc
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
