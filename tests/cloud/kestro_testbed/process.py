"""The test bed as a child process, for Python tests (the C++ twin is tests/cloud/testbed_fixture.h).

    from kestro_testbed.process import RunningTestBed
    with RunningTestBed() as bed:
        ec2 = bed.client("ec2")            # boto3 client signed with the test key pair
        bed.control("POST", "/faults", {...})

The runner is started with the interpreter running this code, on a free loopback port; its standard
input is a pipe held here, so the runner also stops when this process dies.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import urllib.error
import urllib.request
from typing import Any

from .signature import TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY

RUNNER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "run_testbed.py")
URL_LINE_PREFIX = "KESTRO_TESTBED_URL="
CONTROL_PREFIX = "/_kestro"
START_TIMEOUT = 60


class RunningTestBed:
    """One runner process. Use as a context manager, or call start() and stop()."""

    def __init__(self, python: str | None = None, extra_args: list[str] | None = None) -> None:
        self._command = [python or sys.executable, RUNNER, "--host", "127.0.0.1", "--port", "0"]
        self._command += extra_args or []
        self.process: subprocess.Popen | None = None
        self.url = ""
        self._session = None
        self._clients: dict[tuple, Any] = {}

    def start(self) -> "RunningTestBed":
        self.process = subprocess.Popen(self._command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode("utf-8").strip()
        if not line.startswith(URL_LINE_PREFIX):
            self.stop()
            raise RuntimeError(f"test bed did not start: {line!r}")
        self.url = line[len(URL_LINE_PREFIX):]
        return self

    def stop(self) -> int | None:
        """Closes the runner's input and waits for it; returns its exit status."""
        if self.process is None:
            return None
        self.process.stdin.close()
        try:
            return self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()
        finally:
            self.process.stdout.close()

    def __enter__(self) -> "RunningTestBed":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def environment(self) -> dict[str, str]:
        """Variables that point an AWS SDK or a built program at this test bed."""
        return {"AWS_ENDPOINT_URL": self.url, "AWS_EC2_METADATA_SERVICE_ENDPOINT": self.url + "/",
                "AWS_ACCESS_KEY_ID": TEST_ACCESS_KEY_ID, "AWS_SECRET_ACCESS_KEY": TEST_SECRET_ACCESS_KEY,
                "AWS_DEFAULT_REGION": "us-east-1", "AWS_REGION": "us-east-1"}

    def control(self, method: str, path: str, body: Any = None) -> Any:
        """Calls the control API; returns the decoded JSON reply. HTTPError for a refused request."""
        data = json.dumps(body).encode("utf-8") if body is not None else None
        request = urllib.request.Request(self.url + CONTROL_PREFIX + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as reply:
            return json.loads(reply.read())

    def reset(self) -> None:
        self.control("POST", "/reset")

    def calls(self, service: str | None = None, operation: str | None = None) -> list[dict[str, Any]]:
        query = "&".join(f"{k}={v}" for k, v in (("service", service), ("operation", operation)) if v)
        return self.control("GET", "/calls" + (f"?{query}" if query else ""))["calls"]

    def client(self, service: str, region: str = "us-east-1", access_key: str = TEST_ACCESS_KEY_ID,
               secret_key: str = TEST_SECRET_ACCESS_KEY, session_token: str | None = None) -> Any:
        """A boto3 client for this test bed, without retries so that injected faults surface at once.
        Clients are made once per set of arguments and kept: making one costs far more than a call."""
        key = (service, region, access_key, secret_key, session_token)
        if key not in self._clients:
            import boto3
            from botocore.config import Config

            if self._session is None:
                self._session = boto3.session.Session()
            self._clients[key] = self._session.client(
                service, region_name=region, endpoint_url=self.url, aws_access_key_id=access_key,
                aws_secret_access_key=secret_key, aws_session_token=session_token,
                config=Config(retries={"total_max_attempts": 1}))
        return self._clients[key]
