#!/bin/sh
# Commits run side by side on one database: each sees what the others
# committed before it, and none is lost.
set -eu
tool=$1
samples=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$tool" datastore init "$dir/router.db"
"$tool" edit --commit --datastore "$dir/router.db" "$samples/requests/create-blue.json" > /dev/null
for i in 1 2 3 4 5 6 7 8; do
  printf '{"openconfig-network-instance:network-instances": {"network-instance": [{"name": "blue",
    "inter-instance-policies": {"import-export-policy": {"config": {"export-route-target": ["7:%s"]}}}}]}}' "$i" \
    > "$dir/rt$i.json"
done
for i in 1 2 3 4 5 6 7 8; do
  "$tool" edit --commit --datastore "$dir/router.db" "$dir/rt$i.json" > "$dir/out$i" 2>&1 &
done
wait
"$tool" get-config --datastore "$dir/router.db" > "$dir/read.json"
for i in 1 2 3 4 5 6 7 8; do
  grep -q "\"7:$i\"" "$dir/read.json" || { echo "route target 7:$i was lost"; cat "$dir/out$i"; exit 1; }
done
echo "every commit kept"
