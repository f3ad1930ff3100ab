"""kestro-svc against real HTTP clients: start-up, the two endpoints, request validation, keep-alive,
limits, concurrency, and what happens to workers when they or the service die."""

import http.client
import json
import os
import signal
import socket
import threading
import time
import unittest

from svc_harness import (PROCESSING_FAILED, SERVING_PREFIX, Service, SilentEndpoint, free_port, is_alive,
                         run_to_exit, wait_until)

STARTING = "[*] Starting Kestro server. Version: "
HINT = "[*] Hints: You can specify address and port with arguments. E.g. --addr 127.0.0.1 --port 10001"
INTERRUPTED = "[!] Service interrupted."
RECORD_FIELDS = ["status_alias", "status_code", "output_msg", "error_msg", "warn_msg"]


class StartupTest(unittest.TestCase):

    def test_refused_address_or_port_ends_with_status_1(self):
        cases = [
            (["--addr", "localhost", "--port", "10001"],
             "[x] The address: localhost is not a valid IP address string."),
            (["--addr", "127.0.0.1", "--port", "1023"],
             "[x] The port: 1023 is out of the recommended range: [1024, 32768]."),
            (["--addr", "127.0.0.1", "--port", "32769"],
             "[x] The port: 32769 is out of the recommended range: [1024, 32768]."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, lines = run_to_exit(args)
                self.assertEqual(status, 1)
                self.assertTrue(lines[0].startswith(STARTING), lines)
                self.assertEqual(lines[1:], ["[*] Using specified address: %s:%s" % (args[1], args[3]),
                                             message])

    def test_no_arguments_serve_on_the_defaults_until_interrupted(self):
        with Service(args=[]) as service:
            service.start(wait_serving=False)
            line = service.wait_for_line(lambda l: l.startswith(("[*] Serving", "[!]")))
            if not line.startswith(SERVING_PREFIX):
                self.assertEqual(service.stop(), 1)
                self.skipTest("default port 19885 is taken on this machine: " + line)
            self.assertEqual(service.output()[1:4],
                             [HINT, "[*] Using default address: 0.0.0.0:19885",
                              "[*] Serving HTTP on 0.0.0.0:19885."])
            service.port = 19885
            self.assertEqual(service.request("GET", "/healthz")[2], {"status": "healthy"})
            self.assertEqual(service.stop(signal.SIGINT), 0)
            self.assertEqual(service.output()[-1], INTERRUPTED)

    def test_specified_pair_serves_and_sigterm_stops_cleanly(self):
        with Service() as service:
            service.start()
            self.assertIn("[*] Using specified address: 127.0.0.1:%d" % service.port, service.output())
            self.assertEqual(service.request("GET", "/healthz")[:1], (200,))
            self.assertEqual(service.stop(signal.SIGTERM), 0)
            self.assertEqual(service.output()[-1], INTERRUPTED)

    def test_port_in_use_fails_the_start(self):
        with Service() as first:
            first.start()
            status, lines = run_to_exit(["--addr", "127.0.0.1", "--port", str(first.port)])
            self.assertEqual(status, 1)
            self.assertTrue(lines[-1].startswith("[!] Service running failed. Error: "), lines)

    def test_ipv6_literal(self):
        if not socket.has_ipv6:
            self.skipTest("no IPv6 on this machine")
        port = free_port()
        with Service(args=["--addr", "::1", "--port", str(port)]) as service:
            try:
                service.start()
            except RuntimeError as failure:
                self.skipTest("IPv6 loopback unavailable: %s" % failure)
            conn = http.client.HTTPConnection("::1", port, timeout=10)
            conn.request("GET", "/healthz")
            self.assertEqual(json.loads(conn.getresponse().read()), {"status": "healthy"})
            conn.close()


class EndpointTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.service = Service(env={"KESTRO_SVC_READ_TIMEOUT_SECS": "1"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.service.close()

    def pool_lines(self):
        return sum(1 for line in self.service.output() if line.startswith("[*] Process pool size: "))

    def test_help_returns_the_record_in_field_order(self):
        conn = self.service.connect()
        conn.request("POST", "/kestro-core", json.dumps({"data": {"command": "help"}}))
        response = conn.getresponse()
        raw = response.read()
        conn.close()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/json")
        record = json.loads(raw, object_pairs_hook=lambda pairs: pairs)
        self.assertEqual([key for key, _ in record], RECORD_FIELDS)
        record = dict(record)
        self.assertEqual((record["status_alias"], record["status_code"]), ("succeeded", 0))
        self.assertIn("--action (create | list | update | delete)", record["output_msg"])
        # The core prints into the service's own output, and the pool line comes first.
        self.service.wait_for_line(lambda l: l.startswith("Kestro [Version: "))
        self.assertRegex("\n".join(self.service.output()),
                         r"\[\*\] Process pool size: \d+\.\nKestro \[Version: ")

    def test_config_runs_in_the_services_home(self):
        created = self.service.post_command({"command": "config", "action": "create", "cloud": "aws",
                                             "ak": "AKIDSVCTEST", "sk": "not-a-real-secret",
                                             "key-name": "svc", "pk-file": "/client/side/path"})[1]
        self.assertEqual(created["status_code"], 0, created)
        listed = self.service.post_command({"command": "config", "action": "list"})[1]
        self.assertEqual(listed["status_code"], 0, listed)
        key_name = json.loads(created["output_msg"])["key_name"]
        self.assertIn(key_name, json.loads(listed["output_msg"]))
        self.assertNotIn("not-a-real-secret", listed["output_msg"])
        self.assertTrue(os.path.isdir(os.path.join(self.service.home, ".kestro")))

    def test_conversion_failures_are_records(self):
        cases = [({"command": "sshell"}, 1003), ({"stack-id": "x"}, 1002)]
        for data, code in cases:
            with self.subTest(data=data):
                status, record = self.service.post_command(data)
                self.assertEqual(status, 200)
                self.assertEqual(record["status_code"], code)
                self.assertEqual(list(record), RECORD_FIELDS)

    def test_bodies_without_an_object_data_get_422_and_run_nothing(self):
        before = self.pool_lines()
        bodies = [
            json.dumps({"command": "help"}),
            json.dumps({"data": "help"}),
            json.dumps([{"data": {"command": "help"}}]),
            "{not json",
            "",
        ]
        for body in bodies:
            with self.subTest(body=body):
                status, _, reply = self.service.request("POST", "/kestro-core", body)
                self.assertEqual(status, 422)
                self.assertIsInstance(reply["detail"], str)
                self.assertTrue(reply["detail"])
        self.assertEqual(self.pool_lines(), before)

    def test_other_paths_and_methods(self):
        cases = [("GET", "/", 404, None), ("GET", "/kestro-core", 405, "POST"),
                 ("POST", "/healthz", 405, "GET"), ("DELETE", "/kestro-core", 405, "POST"),
                 ("GET", "/healthz?probe=1", 200, None)]
        for method, path, expected, allow in cases:
            with self.subTest(method=method, path=path):
                status, headers, _ = self.service.request(method, path)
                self.assertEqual(status, expected)
                self.assertEqual(headers.get("Allow"), allow)

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        conn = self.service.connect()
        try:
            first_socket = None
            for method, path, body in [("GET", "/healthz", None),
                                       ("POST", "/kestro-core", json.dumps({"data": {"command": "help"}})),
                                       ("GET", "/nowhere", None),
                                       ("POST", "/kestro-core", "{}"),
                                       ("GET", "/healthz", None)]:
                conn.request(method, path, body=body)
                response = conn.getresponse()
                response.read()
                self.assertFalse(response.will_close, (method, path))
                first_socket = first_socket or conn.sock
                self.assertIs(conn.sock, first_socket)
        finally:
            conn.close()

    def test_oversized_body_gets_413(self):
        body = json.dumps({"data": {"command": "help", "pad": "x" * (1024 * 1024)}})
        status, headers, reply = self.service.request("POST", "/kestro-core", body)
        self.assertEqual(status, 413)
        self.assertIn("detail", reply)

    def test_slow_client_is_cut_off_without_holding_others(self):
        slow = socket.create_connection(("127.0.0.1", self.service.port))
        try:
            slow.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n")  # header never finished
            self.assertEqual(self.service.request("GET", "/healthz")[0], 200)
            slow.settimeout(10)
            started = time.monotonic()
            self.assertEqual(slow.recv(1024), b"")  # closed by the service's read time-out
            self.assertLess(time.monotonic() - started, 9)
        finally:
            slow.close()

    def test_broken_requests_get_an_error_and_the_connection_closes(self):
        cases = [
            (b"GET /healthz HTTP/1.1\r\nBad Header Line\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET /healthz HTTP/1.1\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", b"HTTP/1.1 431 "),
            (b"POST /kestro-core HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", b"HTTP/1.1 413 "),
        ]
        for request, status_line in cases:
            with self.subTest(status_line=status_line), \
                    socket.create_connection(("127.0.0.1", self.service.port)) as raw:
                raw.sendall(request)
                raw.settimeout(10)
                reply = b""
                while chunk := raw.recv(65536):
                    reply += chunk
                self.assertTrue(reply.startswith(status_line), reply[:200])
                self.assertIn(b"Connection: close", reply)


class ConcurrencyTest(unittest.TestCase):

    def test_200_concurrent_commands_each_get_their_own_record(self):
        with Service() as service:
            service.start()
            replies = {}

            def post(i):
                # Each request names itself in its invalid command word, so a swapped reply would show.
                data = {"command": "help"} if i % 4 == 0 else {"command": "bogus-%d" % i}
                replies[i] = service.post_command(data, timeout=120)

            threads = [threading.Thread(target=post, args=(i,)) for i in range(200)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(len(replies), 200)
            for i, (status, record) in sorted(replies.items()):
                self.assertEqual(status, 200, i)
                if i % 4 == 0:
                    self.assertEqual(record["status_code"], 0, i)
                else:
                    self.assertEqual(record["status_code"], 1003, i)
                    self.assertIn("Command: bogus-%d is invalid." % i, record["error_msg"])
            self.assertEqual(service.worker_pids(), [])  # every worker reaped, no zombies
            self.assertEqual(service.stop(), 0)
            # Every line the workers printed arrived whole: no banner was cut or merged with another line.
            lines = service.output()
            banners = [line for line in lines if "[Version: " in line and not line.startswith(STARTING)]
            self.assertEqual(len(banners), 50)  # conversion failures never reach the dispatcher
            self.assertTrue(all(line.startswith("Kestro [Version: ") and line.endswith("]") for line in banners))
            invalid = [line for line in lines if "is invalid. Valid:" in line]
            self.assertEqual(len(invalid), 150)
            self.assertTrue(all(line.startswith("[x] Command: bogus-") for line in invalid))



class SlowCommandTest(unittest.TestCase):
    """Commands held inside their first AWS call by an endpoint that never answers."""

    def setUp(self):
        self.endpoint = SilentEndpoint()
        self.addCleanup(self.endpoint.close)
        self.service = Service(env=self.endpoint.environment())
        self.addCleanup(self.service.close)
        self.service.start()
        created = self.service.post_command({"command": "config", "action": "create", "cloud": "aws",
                                             "ak": "AKIDSLOWTEST", "sk": "slow-secret", "key-name": "slow"})[1]
        self.key_name = json.loads(created["output_msg"])["key_name"]

    def start_slow_commands(self, count):
        """Posts `count` cloud commands in the background; returns their reply slots once every one of
        them is waiting on the endpoint (skips when this build ends cloud commands before any call)."""
        replies = [None] * count

        def post(i):
            try:
                replies[i] = self.service.post_command(
                    {"command": "list", "key-name": self.key_name, "regions": "us-east-1"}, timeout=600)
            except OSError as lost:  # the tests that stop the service cut these connections
                replies[i] = ("connection lost", lost)

        threads = [threading.Thread(target=post, args=(i,), daemon=True) for i in range(count)]
        for thread in threads:
            thread.start()
        reached = wait_until(lambda: self.endpoint.requests >= count or any(replies), timeout=60)
        if any(replies):
            self.skipTest("cloud commands end before any AWS call in this build: %s" % (replies,))
        self.assertTrue(reached, "the commands never reached the endpoint")
        self.threads = threads
        return replies

    def test_health_and_other_commands_are_served_meanwhile(self):
        replies = self.start_slow_commands(3)
        for _ in range(20):
            self.assertEqual(self.service.request("GET", "/healthz", timeout=10)[2], {"status": "healthy"})
        self.assertEqual(self.service.post_command({"command": "help"}, timeout=10)[1]["status_code"], 0)
        self.assertEqual(replies, [None] * 3)
        self.assertEqual(len(self.service.worker_pids()), 3)

    def test_killed_worker_gives_the_processing_failure_string(self):
        replies = self.start_slow_commands(1)
        [worker] = self.service.worker_pids()
        os.kill(worker, signal.SIGKILL)
        self.threads[0].join(30)
        status, reply = replies[0]
        self.assertEqual(status, 200)
        self.assertIsInstance(reply, str)
        self.assertTrue(reply.startswith(PROCESSING_FAILED), reply)
        self.assertIn("signal 9", reply)
        self.service.wait_for_line(lambda line: line == reply)
        # The service goes on, and the dead worker was reaped.
        self.assertEqual(self.service.request("GET", "/healthz")[0], 200)
        self.assertTrue(wait_until(lambda: self.service.worker_pids() == []))

    def test_stopped_service_kills_and_reaps_its_workers(self):
        self.start_slow_commands(2)
        workers = self.service.worker_pids()
        self.assertEqual(self.service.stop(signal.SIGTERM), 0)
        self.assertEqual(self.service.output()[-1], INTERRUPTED)
        self.assertEqual([pid for pid in workers if is_alive(pid)], [])

    def test_workers_do_not_outlive_a_killed_service(self):
        self.start_slow_commands(2)
        workers = self.service.worker_pids()
        self.service.stop(signal.SIGKILL)
        self.assertTrue(wait_until(lambda: not any(is_alive(pid) for pid in workers)),
                        [pid for pid in workers if is_alive(pid)])


if __name__ == "__main__":
    unittest.main()
