"""Starts kestro-svc as a real process and talks to it over real HTTP.

Every service runs with its own temporary HOME, so no real ~/.kestro is touched. The program is found
through KESTRO_SVC_BIN (set by CTest).
"""

import http.client
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

SERVING_PREFIX = "[*] Serving HTTP on "
FAILED_PREFIX = "[!] Service running failed. Error: "
PROCESSING_FAILED = "[x] Processing failed. Error: "


def service_binary():
    path = os.environ.get("KESTRO_SVC_BIN")
    if not path:
        raise RuntimeError("KESTRO_SVC_BIN is not set; run the tests through ctest")
    return path


def free_port():
    """A port in the service's accepted range (1024-32768) that nobody listens on right now.

    The kernel's ephemeral ports lie above that range, so binding port 0 can't be used.
    """
    for _ in range(200):
        port = random.randint(20000, 32000)
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port found")


class Service:
    """One kestro-svc process. Collects its standard output line by line."""

    def __init__(self, args=None, env=None, home=None):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kestro-svc-home-")
        self.args = args
        self.port = None
        self.extra_env = env or {}
        self.lines = []
        self.raw = bytearray()
        self._changed = threading.Condition()
        self.process = None
        self.eof = False

    def start(self, args=None, wait_serving=True):
        if args is None and self.args is None:
            self.port = free_port()
            args = ["--addr", "127.0.0.1", "--port", str(self.port)]
        args = args if args is not None else self.args
        env = dict(os.environ, HOME=self.home, **self.extra_env)
        self.process = subprocess.Popen([service_binary()] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env)
        threading.Thread(target=self._collect, daemon=True).start()
        if wait_serving:
            line = self.wait_for_line(lambda l: l.startswith((SERVING_PREFIX, FAILED_PREFIX)))
            if not line.startswith(SERVING_PREFIX):
                raise RuntimeError("service did not start: %s" % line)
        return self

    def _collect(self):
        for raw in iter(self.process.stdout.readline, b""):
            with self._changed:
                self.raw += raw
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self.eof = True
            self._changed.notify_all()

    def wait_for_line(self, matches, timeout=20):
        """The first output line for which matches(line) holds; fails after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if matches(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.eof:
                    raise AssertionError("no matching line; output:\n" + "\n".join(self.lines))
                self._changed.wait(min(left, 0.2))

    def output(self):
        with self._changed:
            return list(self.lines)

    def connect(self, timeout=30):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """(status, headers, parsed JSON body) on a fresh connection."""
        conn = self.connect(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), json.loads(response.read() or b"null")
        finally:
            conn.close()

    def post_command(self, data, timeout=60):
        status, _, body = self.request("POST", "/kestro-core", json.dumps({"data": data}),
                                       {"Content-Type": "application/json"}, timeout)
        return status, body

    def worker_pids(self):
        """Process ids of the service's children (its workers) right now."""
        pids = []
        task_root = "/proc/%d/task" % self.process.pid
        for task in os.listdir(task_root):
            with open(os.path.join(task_root, task, "children")) as children:
                pids += [int(pid) for pid in children.read().split()]
        return pids

    def stop(self, sig=signal.SIGTERM, timeout=20):
        """Sends `sig` and returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.process.wait(timeout)
        with self._changed:
            self._changed.wait_for(lambda: self.eof, 5)
        return status

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process:
            self.process.stdout.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_to_exit(args, timeout=20):
    """Runs the service with `args` when it is expected to exit by itself: (exit status, lines)."""
    home = tempfile.mkdtemp(prefix="kestro-svc-home-")
    try:
        done = subprocess.run([service_binary()] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, HOME=home), timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace").splitlines()
    finally:
        shutil.rmtree(home, ignore_errors=True)


class SilentEndpoint:
    """A TCP listener that accepts every connection, reads what arrives and never answers.

    Pointed at as the AWS endpoint, it holds a cloud command inside its first AWS call for as long as
    the test needs: a slow command that depends on nothing but the program's own code.
    """

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(512)
        self.port = self.listener.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.url = "http://" + self.address
        self.requests = 0  # connections that sent something
        self._connections = []
        self._changed = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self._connections.append(conn)
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        counted = False
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                return
            if not data:
                return
            if not counted:
                counted = True
                with self._changed:
                    self.requests += 1
                    self._changed.notify_all()

    def wait_for_requests(self, count, timeout=30):
        with self._changed:
            return self._changed.wait_for(lambda: self.requests >= count, timeout)

    def environment(self):
        """Environment that sends every AWS call of a command here (and skips instance metadata)."""
        return {
            "AWS_ENDPOINT_URL": self.url,
            "KESTRO_NETWORK_TEST_ADDR": self.address,
            "AWS_EC2_METADATA_DISABLED": "true",
            "AWS_EC2_METADATA_SERVICE_ENDPOINT": self.url,
            "AWS_DEFAULT_REGION": "us-east-1",
        }

    def close(self):
        self.listener.close()
        for conn in self._connections:
            conn.close()


def is_alive(pid):
    """Whether process `pid` exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def wait_until(predicate, timeout=10, pause=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(pause)
    return predicate()
