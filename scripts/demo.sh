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

printf '\nDemo finished.\n'
