#!/bin/sh
# Check our YANG modules: they load without a word from yanglint, the
# sample requests validate against them and, when the published
# OpenConfig models sit next to the source tree, against those too.
# Usage: check_modules.sh SRCDIR
set -u
src=${1:?usage: $0 SRCDIR}
ours=$src/platform/yang
reqs=$src/tests/yang/requests
ietf=/usr/share/yuma/modules/ietf
nc=$ietf/ietf-netconf@2011-06-01.yang
pub=$src/../shared/yang/openconfig-1.4.0
pub_ni=$pub/release/models/network-instance/openconfig-network-instance.yang
fail=0
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# run WHAT CMD...: CMD must succeed and print nothing (warnings count).
run() {
    what=$1; shift
    if ! "$@" >"$tmp/out" 2>&1 || [ -s "$tmp/out" ]; then
        echo "FAIL: $what"; cat "$tmp/out"; fail=1
    fi
}
# reject WHAT CMD...: CMD must fail.
reject() {
    what=$1; shift
    if "$@" >/dev/null 2>&1; then echo "FAIL: $what accepted"; fail=1; fi
}

[ -f "$nc" ] || { echo "FAIL: $nc missing (package libyuma-base)"; exit 1; }

for m in "$ours"/*.yang; do
    run "load ${m##*/}" yanglint -D -p "$ours" "$m"
done
run "load all modules together" yanglint -D -p "$ours" "$ours"/*.yang

# All our modules, as the framework loads them (identity modules implemented).
ours_edit() { yanglint -D -p "$ours" -p "$ietf" -t edit "$ours"/*.yang "$nc" "$1"; }
pub_edit() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t edit "$pub_ni" "$nc" "$1"; }
checks=ours_edit
if [ -f "$pub_ni" ]; then checks="ours_edit pub_edit"; else echo "SKIP: published models not found"; fi

# The bundled examples too; yanglint takes what a NETCONF <config> holds, not the element itself.
for r in "$reqs"/*.json "$reqs"/*.xml "$src"/samples/requests/*.json "$src"/samples/requests/*.xml; do
    f=$r
    if head -n 1 "$r" | grep -q '^<config'; then
        f=$tmp/unwrapped-${r##*/}
        sed '1d;$d' "$r" >"$f"
    fi
    for c in $checks; do run "$c ${r##*/}" $c "$f"; done
done

# The golden get-config replies are what a client accepts: they validate as
# get-config data against our modules and the published ones.
ours_get() { yanglint -D -p "$ours" -t getconfig "$ours"/*.yang "$1"; }
pub_get() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t getconfig "$pub_ni" "$1"; }
gets=ours_get
[ -f "$pub_ni" ] && gets="ours_get pub_get"
for r in "$src"/tests/e2e/golden/get-config*.json "$src"/tests/e2e/golden/get-config*.xml; do
    for c in $gets; do run "$c ${r##*/}" $c "$r"; done
done
sed 's/"subinterface": 100/"subinterface": "x"/' "$src"/tests/e2e/golden/get-config.json >"$tmp/bad-reply.json"
for c in $gets; do reject "$c bad-reply.json" $c "$tmp/bad-reply.json"; done

# The golden replies with state validate as get data, state included, against both.
ours_state() { yanglint -D -p "$ours" -t get "$ours"/*.yang "$1"; }
pub_state() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t get "$pub_ni" "$1"; }
states=ours_state
[ -f "$pub_ni" ] && states="ours_state pub_state"
for r in "$src"/tests/e2e/golden/get.json "$src"/tests/e2e/golden/get.xml "$src"/tests/e2e/golden/get-red-*.json; do
    for c in $states; do run "$c ${r##*/}" $c "$r"; done
done
sed 's/"openconfig-policy-types:BGP"/"openconfig-types:IPV4"/' "$src"/tests/e2e/golden/get.json >"$tmp/bad-state.json"
for c in $states; do reject "$c bad-state.json" $c "$tmp/bad-state.json"; done

# Value spaces of the pattern types: ok = both accept, bad = both reject.
n=0
while read -r want kind value; do
    n=$((n + 1)); f=$tmp/v$n.json
    case $kind in
    rt)  body='"inter-instance-policies":{"import-export-policy":{"config":{"import-route-target":["'$value'"]}}}' ;;
    pfx) body='"protocols":{"protocol":[{"identifier":"openconfig-policy-types:STATIC","name":"DEFAULT","static-routes":{"static":[{"prefix":"'$value'"}]}}]}' ;;
    esac
    echo '{"openconfig-network-instance:network-instances":{"network-instance":[{"name":"t",'"$body"'}]}}' >"$f"
    for c in $checks; do
        if [ "$want" = ok ]; then run "$c $kind $value" $c "$f"; else reject "$c $kind $value" $c "$f"; fi
    done
done <<'TABLE'
ok  rt  0:0
ok  rt  65535:4294967295
ok  rt  4294967295:65535
ok  rt  255.255.255.255:65535
ok  rt  route-target:70000:5
ok  rt  route-origin:10.1.1.1:300
ok  rt  color:01:7
ok  rt  AUTO
bad rt  65536:65536
bad rt  4294967296:1
bad rt  01:5
bad rt  256.1.1.1:1
bad rt  route-target:100
bad rt  color:2:7
ok  pfx 10.0.0.0/8
ok  pfx 2001:db8::/32
ok  pfx ::/0
ok  pfx 1:2:3:4:5:6:7::/64
ok  pfx 1:2:3:4:5:6:7:8/128
bad pfx 10.0.0.0/33
bad pfx 10.0.0/8
bad pfx 1::2:3:4:5:6:7:8/64
bad pfx 2001:db8::/129
bad pfx 2001:db8:::1/64
TABLE

[ $fail -eq 0 ] && echo "PASS"
exit $fail
