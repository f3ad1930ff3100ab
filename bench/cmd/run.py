#!/usr/bin/env python3
"""Wall time and peak memory of short kestro-cmd commands: `help` and an offline `config` list.

Usage: bench/cmd/run.py [path/to/kestro-cmd] [runs]
Each command runs `runs` times in a throwaway home; prints the median and the worst wall time, and the
peak resident memory measured by GNU time (a child forked straight from this Python process would carry
the interpreter's pages into its own peak). Also prints /bin/true measured the same way, as the floor.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

def measure(argv, env, runs):
    walls, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL)
        walls.append((time.perf_counter() - start) * 1000.0)
        if done.returncode != 0:
            sys.exit(f"{argv} failed with {done.returncode}")
    for _ in range(min(runs, 20)):
        done = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, check=True)
        peaks.append(int(done.stderr.strip().splitlines()[-1]) / 1024.0)
    return walls, peaks

def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build-release/kestro_cmd/kestro-cmd"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    with tempfile.TemporaryDirectory() as home:
        env = {"HOME": home, "PATH": "/usr/bin:/bin"}
        subprocess.run([binary, "config", "--action", "create", "--cloud", "aws", "--ak", "AKIDBENCH",
                        "--sk", "bench-secret", "--key-name", "bench"], env=env, stdout=subprocess.DEVNULL,
                       check=True)
        print(f"{'command':<16} {'median ms':>10} {'max ms':>8} {'median MiB':>11} {'max MiB':>8}  ({runs} runs)")
        for name, argv in (("/bin/true", ["/bin/true"]), ("help", [binary, "help"]),
                           ("config list", [binary, "config", "--action", "list"])):
            walls, peaks = measure(argv, env, runs)
            print(f"{name:<16} {statistics.median(walls):>10.2f} {max(walls):>8.2f} "
                  f"{statistics.median(peaks):>11.2f} {max(peaks):>8.2f}")

if __name__ == "__main__":
    main()
