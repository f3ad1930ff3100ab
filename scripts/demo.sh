#!/usr/bin/env bash
# A short tour of what works, in a throwaway home directory (nothing of the real ~/.kestro is touched).
set -euo pipefail
build_dir=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cmd="$root/$build_dir/kestro_cmd/kestro-cmd"

demo_home=$(mktemp -d)
trap 'rm -rf "$demo_home"' EXIT
export HOME="$demo_home"

step() { printf '\n\033[1m== %s\033[0m\n$ %s\n' "$1" "${*:2}"; }
run() { "$@" || echo "(exit status $?)"; }

step "The help text" kestro-cmd help
run "$cmd" help

step "Store a credential (the name gets a random suffix)" \
  kestro-cmd config --action create --cloud aws --ak AKIDEXAMPLEDEMO --sk '<secret>' --key-name demo
output=$("$cmd" config --action create --cloud aws --ak AKIDEXAMPLEDEMO --sk demo-secret-not-real --key-name demo)
printf '%s\n' "$output"
key_name=$(printf '%s\n' "$output" | sed -n 's/.*"key_name": "\(.*\)".*/\1/p' | head -n 1)

step "List the credentials (the secret never shows)" kestro-cmd config --action list
run "$cmd" config --action list

step "Update the credential" kestro-cmd config --action update --cloud aws --ak ... --sk ... --key-name "$key_name"
run "$cmd" config --action update --cloud aws --ak AKIDEXAMPLEDEMO2 --sk demo-secret-2 --key-name "$key_name"

step "What is stored: metadata in the clear, the keys encrypted" cat "~/.kestro/.keys_registry.json"
cat "$HOME/.kestro/.keys_registry.json"; echo

step "Delete the credential" kestro-cmd config --action delete --key-name "$key_name"
run "$cmd" config --action delete --key-name "$key_name"

step "A wrong command word" kestro-cmd launch
run "$cmd" launch

# The cloud test bed (the AWS emulator with our extensions) stands in for AWS from here on.
python_bin=$(sed -n 's/^KESTRO_PYTHON:FILEPATH=//p' "$root/$build_dir/CMakeCache.txt")
testbed_out="$demo_home/testbed.out"
"${python_bin:-python3}" "$root/tests/cloud/run_testbed.py" --ignore-stdin >"$testbed_out" 2>"$demo_home/testbed.err" &
testbed_pid=$!
trap 'kill "$testbed_pid" 2>/dev/null; wait "$testbed_pid" 2>/dev/null; rm -rf "$demo_home"' EXIT
for _ in $(seq 300); do
  grep -q '^KESTRO_TESTBED_URL=' "$testbed_out" 2>/dev/null && break
  kill -0 "$testbed_pid" 2>/dev/null || { cat "$demo_home/testbed.err"; exit 1; }
  sleep 0.1
done
endpoint=$(sed -n 's/^KESTRO_TESTBED_URL=//p' "$testbed_out")
export AWS_ENDPOINT_URL="$endpoint" AWS_EC2_METADATA_DISABLED=true
export KESTRO_NETWORK_TEST_ADDR="${endpoint#http://}"
printf '\n(cloud test bed at %s)\n' "$endpoint"

step "Store the test bed's key pair" kestro-cmd config --action create --cloud aws --ak AKIAKESTROTESTBED001 --sk ... --key-name bed
output=$("$cmd" config --action create --cloud aws --ak AKIAKESTROTESTBED001 \
  --sk kestro/testbed/secret/key/0123456789abcdef --key-name bed)
printf '%s\n' "$output"
bed_key=$(printf '%s\n' "$output" | sed -n 's/.*"key_name": "\(.*\)".*/\1/p' | head -n 1)

step "A cloud command: prechecks, verified session, operation id, key lock (the stack lookup comes later)" \
  kestro-cmd status --key-name "$bed_key" --stack-id k8s-demo000000000 --region us-east-1
run "$cmd" status --key-name "$bed_key" --stack-id k8s-demo000000000 --region us-east-1
printf 'Key locks left behind: %s\n' "$(cat "$HOME/.kestro/keys_locker.json")"

step "A wrong secret is refused by the session check" kestro-cmd status --key-name wrong...
wrong=$("$cmd" config --action create --cloud aws --ak AKIAKESTROTESTBED001 --sk not-the-secret --key-name wrong |
  sed -n 's/.*"key_name": "\(.*\)".*/\1/p' | head -n 1)
run "$cmd" status --key-name "$wrong" --stack-id k8s-demo000000000 --region us-east-1

svc="$root/$build_dir/kestro_svc/kestro-svc"
if [[ -x "$svc" && -x "$root/kestro_svc/demo_svc.sh" ]]; then
  step "The HTTP service: health, help and a config list over HTTP" kestro-svc --addr 127.0.0.1 --port 19885
  "$root/kestro_svc/demo_svc.sh" "$svc" 19885 || echo "(the service step failed)"
fi

printf '\nDemo finished.\n'
