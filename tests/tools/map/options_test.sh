#!/bin/sh
# The three tools' command lines, read one way: --help prints the usage on standard output and exits 0; a usage
# error names its fault and prints the usage on standard error, and exits 64.  The other stream stays empty.
# usage: options_test.sh OCNI_MAP OCNI_NETCONFD OCNI_GNMID VERSION
set -u
map=$1 netconfd=$2 gnmid=$3 version=$4
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
passed=0 failed=0
# check STATUS STREAM TEXT COMMAND...: the exit status, TEXT in STREAM (out or err), nothing in the other.
check() {
  status=$1 stream=$2 text=$3
  shift 3
  "$@" >"$d/out" 2>"$d/err"
  got=$?
  other=err
  [ "$stream" = err ] && other=out
  if [ "$got" -eq "$status" ] && grep -qF -- "$text" "$d/$stream" && [ ! -s "$d/$other" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $* (exit $got, wanted $status and \"$text\" on std$stream)"
    sed 's/^/  out: /' "$d/out"
    sed 's/^/  err: /' "$d/err"
  fi
}
green="/network-instances/network-instance[name='green']"
server="--datastore $d/router.db --host-key $d/host_key --authorized-keys $d/keys"

check 0 out "usage: ocni-map [OPTIONS] SUBCOMMAND" "$map" --help
# --version: one line, the tool's name and the project's version, whatever else a command line requires.
for tool in "$map" "$netconfd" "$gnmid"; do
  check 0 out "$(basename "$tool") $version" "$tool" --version
  [ "$(wc -l <"$d/out")" -eq 1 ] || { failed=$((failed + 1)); echo "FAILED: $tool --version is not one line"; }
done
check 0 out "usage: ocni-map edit [OPTIONS] REQUEST" "$map" edit --help
check 0 out "usage: ocni-map datastore init [OPTIONS] DB [FROM]" "$map" datastore init -h
check 64 err "not expected: --no-such-option" "$map" edit --no-such-option request.json
check 64 err "not expected: no-such-command" "$map" no-such-command
check 64 err "usage: ocni-map datastore [OPTIONS] SUBCOMMAND" "$map" datastore
check 64 err "not expected: --stats" "$map" get-config --stats
check 64 err "--lock-timeout: takes milliseconds" "$map" get-config --lock-timeout 1e3
# A repeated option takes its last value.
check 0 out '"openconfig-network-instance:network-instances"' "$map" get-config --output xml --output json "$green"

check 0 out "usage: ocni-netconfd [OPTIONS]" "$netconfd" --help
# An unknown option is named before the required ones it may be the misspelling of.
check 64 err "not expected: --no-such-option" "$netconfd" --no-such-option
check 64 err "--authorized-keys is required" "$netconfd" --datastore "$d/router.db" --host-key "$d/host_key"
check 64 err "--max-sessions: takes a number from 1 to 100000, not \"0x10\"" "$netconfd" $server --max-sessions 0x10
# Decimal with a leading zero, never octal: 0100001 is 100001, past the bound (as octal it would be 32769).
check 64 err "--max-sessions: takes a number from 1 to 100000, not \"0100001\"" "$netconfd" $server --max-sessions 0100001
check 64 err "--user: takes a name" "$netconfd" $server --user ""

check 0 out "usage: ocni-gnmid [OPTIONS]" "$gnmid" --help
check 64 err "not expected: --no-such-option" "$gnmid" --datastore "$d/router.db" --insecure --no-such-option
check 64 err "--tls-cert excludes --insecure" "$gnmid" --datastore "$d/router.db" --insecure --tls-cert c.pem
check 64 err "--max-message-bytes: takes a number from 1 to 1073741824" "$gnmid" --datastore "$d/router.db" --insecure \
  --max-message-bytes 1073741825
# A certificate without its key, or a key without its certificate, names the one missing.
check 64 err "--tls-cert requires --tls-key" "$gnmid" --datastore "$d/router.db" --tls-cert c.pem --client-ca ca.pem
check 64 err "--tls-key requires --tls-cert" "$gnmid" --datastore "$d/router.db" --tls-key k.pem --client-ca ca.pem
check 64 err "--tls-key requires --tls-cert" "$gnmid" --datastore "$d/router.db" --tls-key k.pem

# --listen, read alike by both servers: an IPv4 address, or an IPv6 one in brackets, and a port from 0 to 65535; a
# name (localhost too) is never resolved.
gnmi="--datastore $d/router.db --insecure"
for form in localhost:830 ::1:830 "[127.0.0.1]:830" 127.0.0.1:65536 127.0.0.1: "[::1]:" "[::1]" 127.0.0.1 \
  127.0.0.1:+80 127.0.0.1:0x50 0x7f.0.0.1:830 "127.0.0.1 :830" ":830"; do
  for run in "$netconfd $server" "$gnmid $gnmi"; do
    check 64 err "--listen: takes an IP address and a port (127.0.0.1:PORT, [::1]:PORT; port 0 takes a free one), not \"$form\"" \
      $run --listen "$form"
  done
done

# Serving: port 0 takes a free port, which the server logs; a port another program holds ends the server with exit 3
# and the reason in words.
"$map" datastore init "$d/router.db" >/dev/null
echo "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGv2alCR+Q3aXB8m4W44CjP2rSDSk5acHuMT7QDsgWYm test" >"$d/keys"
# serves RUN... LISTEN ADDRESS: the server started, its log names ADDRESS and a port other than 0 within 30 s.
serves() {
  address=$1
  shift
  "$@" >"$d/out" 2>"$d/err" &
  pid=$!
  for _ in $(seq 300); do
    grep -q "listening on" "$d/err" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  wait "$pid"
  if grep -qE "listening on $address port [1-9][0-9]*" "$d/err"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $* (wanted \"listening on $address port\" and a port other than 0)"
    sed 's/^/  err: /' "$d/err"
  fi
}
python3 -c '
import socket, sys, time
held = socket.socket()
held.bind(("127.0.0.1", 0))
held.listen()
print(held.getsockname()[1], flush=True)
time.sleep(120)' >"$d/held" &
holder=$!
trap 'kill $holder 2>/dev/null; rm -rf "$d"' EXIT
for _ in $(seq 100); do [ -s "$d/held" ] && break; sleep 0.1; done
held=$(cat "$d/held")
for run in "$netconfd $server" "$gnmid $gnmi"; do
  serves 127.0.0.1 $run --listen 127.0.0.1:0
  serves ::1 $run --listen "[::1]:0"
  check 3 err "cannot listen on 127.0.0.1 port $held: Address already in use" $run --listen "127.0.0.1:$held"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
