#!/usr/bin/python3
"""Payloads in the shapes real clients send, each committed with `ocni-map edit --commit` on a fresh router
database (empty, or made of the bundled sample), with the outcome it must have: the exit status, words the
output must hold, words the read-back must and must not hold, and whether the same commit again changes
nothing (an idempotent push).

  payloads_test.py --ocni-map BIN --datastore samples/datastore.json
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None

# (payload, router it starts on, ocni-map options, exit status, words of the output,
#  XPATH read back, words the read holds, words it does not hold, the same commit again changes nothing)
CASES = [
    # The default instance under its lower-case name: its interfaces replaced, not merged.
    ("default-lower-interfaces-replace.json", "sample", [], 0, ["removed", "Loopback9"],
     "/network-instances/network-instance[name='DEFAULT']", ["Loopback9"], ["Gi0/0/0/0"], True),
    # A device's replay of its whole configuration, as a replace: the router's other VRFs go, the replay's stay.
    ("device-replay.json", "empty", ["--replace"], 0, ["added"], "", ["CUST-A", "MGMT", "Bundle-Ether1", "64512:10"],
     [], True),
    ("device-replay.json", "empty", [], 0, ["added"], "", ["CUST-A-IN", "192.0.2.1:10"], [], True),
    # On the sample it would remove the default instance's route target, which no edit changes: refused, saying so.
    ("device-replay.json", "sample", ["--replace"], 1, ["a replace does not leave them out"], "", ["65000:1", "green"],
     ["CUST-A"], False),
    # NETCONF XML as a device's <data> holds it.
    ("device-data.xml", "empty", [], 0, ["added"], "", ["VOICE", "65001:200", "HundredGigE0/0/0/2.200"], [], True),
    ("red-add-route-target.json", "sample", [], 0, ["added"], "/network-instances/network-instance[name='red']",
     ["65100:7", "100:1"], [], True),
    # A replace of an instance by its config: what no read showed (red's IPv4 export policy) goes too.
    ("red-replaced-by-config.json", "sample", [], 0, ["export-route-policy"],
     "/network-instances/network-instance[name='red']", ["IPV6"], ["EXPORT-RED", "PASS-ALL", "Gi0/0/0/1"], True),
    # Refusals say why.
    ("default-address-families.json", "sample", [], 1, ["no enabled-address-families"], "", [], [], False),
    ("default-route-target.json", "sample", [], 1, ["can not be changed"], "", ["65000:1"], ["65000:99"], False),
    ("capitalised-default-instance.json", "empty", [], 1,
     ["DEFAULT_INSTANCE for non-DEFAULT", "detail: only the names default and DEFAULT"], "", [], ["Default"], False),
    ("interface-detail-mismatch.json", "sample", [], 1,
     ["Invalid interface detail was provided", "detail: an interface entry gives its id alone"], "", [],
     ["Gi0/0/0/9.5"], False),
    # Another spelling of "default" is an L3VRF of that name, and reads back as one.
    ("capitalised-default-vrf.json", "empty", [], 0, ["added"],
     "/network-instances/network-instance[name='Default']", ["L3VRF", "IPV4"], ["DEFAULT_INSTANCE"], True),
]


def ocni_map(*args):
    return subprocess.run([ARGS.ocni_map, *args], capture_output=True, text=True)


class Payloads(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="ocni-payloads-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def test_each_payload_has_its_outcome(self):
        for n, (payload, start, options, status, said, xpath, holds, lacks, again) in enumerate(CASES):
            with self.subTest(payload=payload, start=start):
                db = os.path.join(self.work, f"router-{n}.db")
                r = ocni_map("datastore", "init", db, *([ARGS.datastore] if start == "sample" else []))
                self.assertEqual(r.returncode, 0, r.stderr)
                before = ocni_map("datastore", "export", db).stdout
                request = os.path.join(HERE, payload)
                r = ocni_map("edit", "--commit", *options, "--datastore", db, request)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                for words in said:
                    self.assertIn(words, r.stdout + r.stderr)
                if status:
                    self.assertEqual(ocni_map("datastore", "export", db).stdout, before)
                read = ocni_map("get-config", "--datastore", db, *([xpath] if xpath else []))
                self.assertEqual(read.returncode, 0, read.stderr)
                for words in holds:
                    self.assertIn(words, read.stdout)
                for words in lacks:
                    self.assertNotIn(words, read.stdout)
                if again:
                    r = ocni_map("edit", "--commit", *options, "--datastore", db, request)
                    self.assertEqual((r.returncode, r.stdout), (0, "no change\n"), r.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--ocni-map", required=True)
    parser.add_argument("--datastore", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
