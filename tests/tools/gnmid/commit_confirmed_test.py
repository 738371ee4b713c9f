#!/usr/bin/python3
"""ocni-gnmid and the extensions a request carries: those it does not serve are refused, never ignored.
The server, its certificates and the stubs are gnmi_test.py's."""
import argparse
import sys
import unittest

import grpc

import gnmi_test as base
from gnmi_test import path, ietf

g = None  # gnmi_pb2
ext = None  # gnmi_ext_pb2
RT = "/network-instances/network-instance[name=green]/inter-instance-policies/import-export-policy/config/import-route-target"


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
