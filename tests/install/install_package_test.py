"""The Debian package, built by CPack into a scratch directory and unpacked with dpkg -x: the tools run from the
unpacked files alone, wherever they are (no path of the trees they were built from is read), ocni-map reads the
sample and commits to a database, and the NETCONF and gNMI servers each answer a read of it."""
import argparse
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
GREEN = "/network-instances/network-instance[name='green']"
SUBTREE_GREEN = ('<network-instances xmlns="http://openconfig.net/yang/network-instance">'
                 "<network-instance><name>green</name></network-instance></network-instances>")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="ocni-package-")
        # The package's own directory: its staging stays apart from the build tree's files.
        subprocess.run(["cpack", "--config", ARGS.cpack_config, "-B", os.path.join(cls.dir, "pkg")], check=True,
                       stdout=subprocess.DEVNULL)
        debs = glob.glob(os.path.join(cls.dir, "pkg", "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        # Unpacked, then moved: the tools find their files from where they are, not where they were put.
        unpacked = os.path.join(cls.dir, "unpacked")
        subprocess.run(["dpkg", "-x", cls.deb, unpacked], check=True)
        cls.root = os.path.join(cls.dir, "moved")
        shutil.move(unpacked, cls.root)
        cls.bin = os.path.join(cls.root, "usr", "bin")
        cls.share = os.path.join(cls.root, "usr", "share", "ocni")
        # Run from the scratch directory (libyang looks in the working directory too), no library path given.
        cls.env = {**{k: v for k, v in os.environ.items() if not k.startswith("LD_")}, "PWD": cls.dir}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def tool(self, name, *args, check=True):
        r = subprocess.run([os.path.join(self.bin, name), *args], capture_output=True, text=True, env=self.env,
                           cwd=self.dir)
        if check:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_package_names_its_dependencies(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True, text=True,
                                 check=True).stdout
        for lib in ["libyang2", "libnetconf2", "libssh", "libsqlite3", "libgrpc++", "libprotobuf", "libssl",
                    "libxml2", "libyuma-base"]:
            self.assertIn(lib, depends)

    def test_version_of_each_tool(self):
        for name in ["ocni-map", "ocni-netconfd", "ocni-gnmid"]:
            with self.subTest(name=name):
                self.assertEqual(self.tool(name, "--version").stdout, f"{name} {ARGS.version}\n")

    def test_sample_read_from_the_unpacked_files_alone(self):
        # With strace at hand, not a file of the source or build trees is opened or looked at.
        cmd = [os.path.join(self.bin, "ocni-map"), "get-config", GREEN]
        trace = os.path.join(self.dir, "trace")
        if shutil.which("strace"):
            cmd = ["strace", "-f", "-o", trace, "-e", "trace=%file", *cmd]
        # The leak check cannot run under a tracer.
        env = {**self.env, "ASAN_OPTIONS": "detect_leaks=0"}
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('"name": "green"', r.stdout)
        if os.path.exists(trace):
            with open(trace) as f:
                touched = [line for line in f if any(t in line for t in ARGS.trees)]
            self.assertEqual(touched, [], "".join(touched))

    def test_commit_to_a_database(self):
        db = os.path.join(self.dir, "commit.db")
        self.tool("ocni-map", "datastore", "init", db)
        r = self.tool("ocni-map", "edit", "--commit", "--datastore", db,
                      os.path.join(self.share, "samples", "requests", "create-blue.json"))
        blue = self.tool("ocni-map", "get-config", "--datastore", db,
                         "/network-instances/network-instance[name='blue']").stdout
        self.assertIn('"name": "blue"', blue, r.stdout)

    def server_db(self, name):
        db = os.path.join(self.dir, name)
        self.tool("ocni-map", "datastore", "init", db, os.path.join(self.share, "samples", "datastore.json"))
        return db

    def test_netconf_server_answers_a_read(self):
        import paramiko
        from ncclient import manager
        d = tempfile.mkdtemp(dir=self.dir)
        key = paramiko.ECDSAKey.generate()
        key.write_private_key_file(os.path.join(d, "client"))
        with open(os.path.join(d, "keys"), "w") as f:
            f.write(f"{key.get_name()} {key.get_base64()} test\n")
        for _ in range(5):  # a port taken between the probe and the bind: another one
            port = free_port()
            proc = subprocess.Popen([os.path.join(self.bin, "ocni-netconfd"), "--datastore", self.server_db("nc.db"),
                                     "--host-key", os.path.join(d, "host_key"), "--authorized-keys",
                                     os.path.join(d, "keys"), "--listen", f"127.0.0.1:{port}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
            deadline = time.time() + 30
            while time.time() < deadline and proc.poll() is None:
                with socket.socket() as s:
                    if s.connect_ex(("127.0.0.1", port)) == 0:
                        break
                time.sleep(0.05)
            if proc.poll() is None:
                break
        try:
            with manager.connect(host="127.0.0.1", port=port, username="netconf",
                                 key_filename=os.path.join(d, "client"), hostkey_verify=False, allow_agent=False,
                                 look_for_keys=False, timeout=60) as m:
                reply = m.get_config("running", filter=("subtree", SUBTREE_GREEN)).data_xml
            self.assertIn("<name>green</name>", reply)
        finally:
            proc.terminate()
            proc.wait(timeout=30)

    def test_gnmi_server_answers_a_read(self):
        sys.path.insert(0, ARGS.stubs)
        import grpc
        import gnmi_pb2 as g
        import gnmi_pb2_grpc as gnmi_grpc
        log = os.path.join(self.dir, "gnmid.log")
        proc = subprocess.Popen([os.path.join(self.bin, "ocni-gnmid"), "--datastore", self.server_db("gnmi.db"),
                                 "--insecure", "--listen", "127.0.0.1:0"], stdout=subprocess.DEVNULL,
                                stderr=open(log, "w"), env=self.env)
        try:
            port, deadline = None, time.time() + 30
            while port is None and time.time() < deadline and proc.poll() is None:
                with open(log, errors="replace") as f:
                    m = re.search(r"listening on \S+ port (\d+)", f.read())
                port = m and int(m.group(1))
                time.sleep(0.05)
            self.assertIsNotNone(port, "the server does not start")
            path = g.Path(elem=[g.PathElem(name="network-instances"),
                                g.PathElem(name="network-instance", key={"name": "green"})])
            with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
                r = gnmi_grpc.gNMIStub(channel).Get(g.GetRequest(path=[path], encoding=g.JSON_IETF), timeout=60)
            self.assertIn(b"green", r.notification[0].update[0].val.json_ietf_val)
        finally:
            proc.terminate()
            proc.wait(timeout=30)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack-config", required=True)
    parser.add_argument("--stubs", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--trees", nargs="+", required=True, help="the source and build trees, never read")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
