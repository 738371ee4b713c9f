#!/bin/sh
# Check our YANG modules: they load without a word from yanglint, the
# sample requests validate against them and, when the published
# OpenConfig models sit next to the source tree, against those too; the
# same with the plug-in's deviation module, which also refuses what the
# router refuses.
# Usage: check_modules.sh SRCDIR
set -u
src=${1:?usage: $0 SRCDIR}
ours=$src/platform/yang
reqs=$src/tests/yang/requests
dev=$src/manageability/yang/framework/mapping/oc-ni/ni-base/yang/Tarnwell-KELO-QEL-openconfig-network-instance-deviations.yang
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
run "load ${dev##*/} with our modules" yanglint -D -p "$ours" "$ours"/*.yang "$dev"
[ -f "$pub_ni" ] && run "load ${dev##*/} with the published models" yanglint -Q -ii -D -p "$pub" -p "$ietf" "$pub_ni" "$dev"

# All our modules, as the framework loads them (identity modules implemented).
ours_edit() { yanglint -D -p "$ours" -p "$ietf" -t edit "$ours"/*.yang "$nc" "$1"; }
pub_edit() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t edit "$pub_ni" "$nc" "$1"; }
ours_dev_edit() { yanglint -D -p "$ours" -p "$ietf" -t edit "$ours"/*.yang "$dev" "$nc" "$1"; }
pub_dev_edit() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t edit "$pub_ni" "$dev" "$nc" "$1"; }
checks="ours_edit ours_dev_edit"
if [ -f "$pub_ni" ]; then checks="$checks pub_edit pub_dev_edit"; else echo "SKIP: published models not found"; fi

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
ours_dev_get() { yanglint -D -p "$ours" -t getconfig "$ours"/*.yang "$dev" "$1"; }
pub_dev_get() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t getconfig "$pub_ni" "$dev" "$1"; }
# Whole configuration, every constraint checked: what the router holds fits its deviations.
ours_config() { yanglint -D -p "$ours" -t config "$ours"/*.yang "$1"; }
ours_dev_config() { yanglint -D -p "$ours" -t config "$ours"/*.yang "$dev" "$1"; }
gets="ours_get ours_dev_get ours_dev_config"
[ -f "$pub_ni" ] && gets="$gets pub_get pub_dev_get"
for r in "$src"/tests/e2e/golden/get-config*.json "$src"/tests/e2e/golden/get-config*.xml; do
    for c in $gets; do run "$c ${r##*/}" $c "$r"; done
done
sed 's/"subinterface": 100/"subinterface": "x"/' "$src"/tests/e2e/golden/get-config.json >"$tmp/bad-reply.json"
for c in $gets; do reject "$c bad-reply.json" $c "$tmp/bad-reply.json"; done

# The golden replies with state validate as get data, state included, against both.
ours_state() { yanglint -D -p "$ours" -t get "$ours"/*.yang "$1"; }
pub_state() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t get "$pub_ni" "$1"; }
ours_dev_state() { yanglint -D -p "$ours" -t get "$ours"/*.yang "$dev" "$1"; }
pub_dev_state() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t get "$pub_ni" "$dev" "$1"; }
states="ours_state ours_dev_state"
[ -f "$pub_ni" ] && states="$states pub_state pub_dev_state"
for r in "$src"/tests/e2e/golden/get.json "$src"/tests/e2e/golden/get.xml "$src"/tests/e2e/golden/get-red-*.json; do
    for c in $states; do run "$c ${r##*/}" $c "$r"; done
done
sed 's/"openconfig-policy-types:BGP"/"openconfig-types:IPV4"/' "$src"/tests/e2e/golden/get.json >"$tmp/bad-state.json"
for c in $states; do reject "$c bad-state.json" $c "$tmp/bad-state.json"; done

# What the router refuses, the deviation refuses: each edit fits the module
# without it and fails with it.  A node not supported fails the parse of an
# edit; a constraint needs the whole configuration.
ours_dev_none() { yanglint -D -p "$ours" -p "$ietf" -t edit "$ours"/*.yang "$dev" "$nc" "$1"; }
pub_dev_none() { yanglint -Q -ii -D -p "$pub" -p "$ietf" -t edit "$pub_ni" "$dev" "$nc" "$1"; }
n=0
while read -r kind body; do
    n=$((n + 1)); f=$tmp/refused$n.json
    echo '{"openconfig-network-instance:network-instances":{"network-instance":[{"name":"red","config":{"name":"red"'"$body"'}]}}' >"$f"
    case $kind in
    none)   without=ours_edit; with="ours_dev_none"; [ -f "$pub_ni" ] && with="$with pub_dev_none" ;;
    config) without=ours_config; with=ours_dev_config ;;
    esac
    run "$without $body" $without "$f"
    for c in $with; do reject "$c $body" $c "$f"; done
done <<'TABLE'
none   ,"description":"the red one"}
none   },"inter-instance-policies":{"apply-policy":{"config":{"default-export-policy":"ACCEPT_ROUTE"}}}
config ,"enabled":false}
config ,"type":"openconfig-network-instance-types:DEFAULT_INSTANCE"}
config ,"type":"openconfig-network-instance-types:L2VSI"}
config ,"type":"openconfig-network-instance-types:L3VRF","enabled-address-families":["openconfig-types:MPLS"]}
config },"inter-instance-policies":{"apply-policy":{"config":{"export-policy":["A","B"]}}}
config },"tables":{"table":[{"protocol":"openconfig-policy-types:BGP","address-family":"openconfig-types:IPV4","config":{"protocol":"openconfig-policy-types:BGP","address-family":"openconfig-types:IPV4"}}]}
config },"protocols":{"protocol":[{"identifier":"openconfig-policy-types:STATIC","name":"s","config":{"identifier":"openconfig-policy-types:STATIC","name":"s"}}]}
TABLE
run "ours_config policy-blue.json" ours_config "$reqs/policy-blue.json"
reject "ours_dev_config policy-blue.json (two import policies)" ours_dev_config "$reqs/policy-blue.json"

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
