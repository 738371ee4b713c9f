#!/usr/bin/env python3
"""Writes an edit that sets N import route targets on red (the shape of
samples/requests/set-red-policies.json), or deletes each of them:
python3 bench/route_targets_request.py N [delete]"""
import json
import sys

n = int(sys.argv[1])
delete = len(sys.argv) > 2 and sys.argv[2] == "delete"
# Distinct targets of both forms: ASN:number and address:number.
targets = [f"{100 + i // 1000}:{i % 1000}" if i % 2 else f"10.{(i >> 16) & 255}.{(i >> 8) & 255}.{i & 255}:7"
           for i in range(n)]
policy = {"config": {"import-route-target": targets}}
if delete:
    policy["config"]["@import-route-target"] = [{"ietf-netconf:operation": "delete"} for _ in targets]
request = {"openconfig-network-instance:network-instances": {"network-instance": [
    {"name": "red", "inter-instance-policies": {"import-export-policy": policy}}]}}
json.dump(request, sys.stdout, indent=1)
sys.stdout.write("\n")
