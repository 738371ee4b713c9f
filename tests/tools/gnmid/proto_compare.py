#!/usr/bin/python3
"""The project's gNMI definition against the published one: both compiled
with protoc to descriptor sets, and every message (its fields: name, number,
type, label, type name, oneof), enum (its values) and RPC (its types and
streaming) compared by full name, both ways.  Skipped (77) where the
published files are absent."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from google.protobuf import descriptor_pb2

# Where the published gnmi.proto imports its extensions from.
EXT_IMPORT = "github.com/openconfig/gnmi/proto/gnmi_ext/gnmi_ext.proto"


def descriptors(protoc, include, files, out):
    subprocess.run([protoc, "-I", include, "--descriptor_set_out=" + out, *files], check=True)
    s = descriptor_pb2.FileDescriptorSet()
    with open(out, "rb") as f:
        s.ParseFromString(f.read())
    return s


def shapes(fds):
    """Every definition of the set by full name: what a client's wire format depends on."""
    out = {}

    def enum(prefix, e):
        out["enum " + prefix + e.name] = sorted((v.name, v.number) for v in e.value)

    def message(prefix, m):
        name = prefix + m.name
        oneofs = [o.name for o in m.oneof_decl]
        out["message " + name] = sorted(
            (f.name, f.number, descriptor_pb2.FieldDescriptorProto.Type.Name(f.type),
             descriptor_pb2.FieldDescriptorProto.Label.Name(f.label), f.type_name,
             oneofs[f.oneof_index] if f.HasField("oneof_index") else "") for f in m.field)
        out["map-entry " + name] = m.options.map_entry
        for n in m.nested_type:
            message(name + ".", n)
        for e in m.enum_type:
            enum(name + ".", e)

    for f in fds.file:
        prefix = "." + f.package + "." if f.package else "."
        for m in f.message_type:
            message(prefix, m)
        for e in f.enum_type:
            enum(prefix, e)
        for s in f.service:
            out["service " + prefix + s.name] = sorted(
                (m.name, m.input_type, m.output_type, m.client_streaming, m.server_streaming) for m in s.method)
        for x in f.extension:
            out["extension " + prefix + x.name] = (x.extendee, x.number, x.type)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--reference", required=True)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.reference, "gnmi.proto")):
        print(f"SKIP: no published gNMI definition at {args.reference}")
        return 77
    tmp = tempfile.mkdtemp(prefix="gnmi-proto-")
    try:
        ref = os.path.join(tmp, "ref")
        os.makedirs(os.path.join(ref, os.path.dirname(EXT_IMPORT)))
        shutil.copy(os.path.join(args.reference, "gnmi.proto"), ref)
        shutil.copy(os.path.join(args.reference, "gnmi_ext.proto"), os.path.join(ref, EXT_IMPORT))
        theirs = shapes(descriptors(args.protoc, ref, ["gnmi.proto", EXT_IMPORT], os.path.join(tmp, "ref.pb")))
        ours = shapes(descriptors(args.protoc, args.ours, ["gnmi.proto", "gnmi_ext.proto"], os.path.join(tmp, "ours.pb")))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    faults = []
    for name in sorted(set(ours) | set(theirs)):
        if name not in theirs:
            faults.append(f"{name}: ours only")
        elif name not in ours:
            faults.append(f"{name}: published only")
        elif ours[name] != theirs[name]:
            faults.append(f"{name}:\n  ours:      {ours[name]}\n  published: {theirs[name]}")
    for f in faults:
        print("DIFFERENT", f)
    print(f"{len(ours)} definitions compared, {len(faults)} different")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
