#!/usr/bin/env python3
"""Benchmark of kestro-svc with wrk (Debian package `wrk`).

Measures, in one run of one service process:
  1. GET /healthz requests per second and p99 latency while the service is idle;
  2. the same while 50 cloud commands are in flight (each held in its first AWS call by an endpoint
     that accepts and never answers), and the ratio of the two p99 figures;
  3. POST /kestro-core `help` commands per second, each run in its own worker process.

Usage: run_bench.py --svc path/to/kestro-svc [--duration 10] [--connections 16] [--json out.json]
Build the service as Release for figures worth recording (see README.md).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "svc"))

from svc_harness import SilentEndpoint, free_port, wait_until  # noqa: E402

SLOW_COMMANDS = 50
HELP_SCRIPT = """
wrk.method = "POST"
wrk.body = '{"data": {"command": "help"}}'
wrk.headers["Content-Type"] = "application/json"
"""
UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3}


def run_wrk(url, duration, connections, script=None):
    """(requests per second, p99 latency in ms, non-2xx or socket errors) of one wrk run."""
    command = ["wrk", "-t2", "-c%d" % connections, "-d%ds" % duration, "--latency", "--timeout", "10s"]
    if script:
        command += ["-s", script]
    text = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
    value, unit = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M).groups()
    errors = sum(int(n) for n in re.findall(r"(?:Non-2xx or 3xx responses|connect|read|write|timeout)[: ]+(\d+)",
                                            text))
    return rps, float(value) * UNITS[unit], errors


def post(port, data, timeout=600):
    request = urllib.request.Request("http://127.0.0.1:%d/kestro-core" % port, method="POST",
                                     data=json.dumps({"data": data}).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return json.loads(reply.read())


def start_slow_commands(port, endpoint, key_name):
    import threading

    replies = []

    def one():
        try:
            replies.append(post(port, {"command": "list", "key-name": key_name, "regions": "us-east-1"}))
        except OSError as lost:  # cut when the service stops at the end
            replies.append(lost)

    for _ in range(SLOW_COMMANDS):
        threading.Thread(target=one, daemon=True).start()
    if not wait_until(lambda: endpoint.requests >= SLOW_COMMANDS or replies, timeout=120):
        raise SystemExit("the slow commands never reached the silent endpoint")
    if replies:
        raise SystemExit("cloud commands end before any AWS call in this build: %s" % replies[:1])
    return replies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--svc", required=True)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--connections", type=int, default=16)
    parser.add_argument("--json")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        raise SystemExit("wrk is not installed (Debian package wrk)")

    endpoint = SilentEndpoint()
    home = tempfile.mkdtemp(prefix="kestro-bench-home-")
    port = free_port()
    output = open(os.path.join(home, "service.out"), "wb")
    env = dict(os.environ, HOME=home, **endpoint.environment())
    service = subprocess.Popen([args.svc, "--addr", "127.0.0.1", "--port", str(port)], stdout=output,
                               stderr=subprocess.STDOUT, env=env)
    health = "http://127.0.0.1:%d/healthz" % port
    try:
        def up():
            try:
                return urllib.request.urlopen(health, timeout=1).status == 200
            except OSError:
                return False

        if not wait_until(up, timeout=20):
            raise SystemExit("the service did not start")
        created = post(port, {"command": "config", "action": "create", "cloud": "aws", "ak": "AKIDBENCH",
                              "sk": "bench-secret", "key-name": "bench"})
        key_name = json.loads(created["output_msg"])["key_name"]
        script = os.path.join(home, "help.lua")
        with open(script, "w") as lua:
            lua.write(HELP_SCRIPT)

        results = {"duration_s": args.duration, "connections": args.connections, "cpus": os.cpu_count()}
        results["idle"] = dict(zip(("rps", "p99_ms", "errors"),
                                   run_wrk(health, args.duration, args.connections)))
        start_slow_commands(port, endpoint, key_name)
        results["under_load"] = dict(zip(("rps", "p99_ms", "errors"),
                                         run_wrk(health, args.duration, args.connections)))
        results["slow_commands_in_flight"] = SLOW_COMMANDS
        results["p99_ratio"] = round(results["under_load"]["p99_ms"] / results["idle"]["p99_ms"], 2)
        results["help"] = dict(zip(("rps", "p99_ms", "errors"),
                                   run_wrk("http://127.0.0.1:%d/kestro-core" % port, args.duration,
                                           args.connections, script)))
    finally:
        service.terminate()
        service.wait(30)
        output.close()
        endpoint.close()
        shutil.rmtree(home, ignore_errors=True)

    print(json.dumps(results, indent=2))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=2)


if __name__ == "__main__":
    main()
