"""Shared base of the test bed's own tests: one runner process per test program, reset before each
test, and a boto3 client factory signed with the test key pair."""

import atexit
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from botocore.exceptions import ClientError  # noqa: E402

from kestro_testbed.process import RunningTestBed  # noqa: E402

_SHARED = None


def shared_testbed() -> RunningTestBed:
    global _SHARED
    if _SHARED is None:
        _SHARED = RunningTestBed().start()
        atexit.register(_SHARED.stop)
    return _SHARED


class TestBedCase(unittest.TestCase):
    bed: RunningTestBed

    @classmethod
    def setUpClass(cls) -> None:
        cls.bed = shared_testbed()

    def setUp(self) -> None:
        self.bed.reset()

    def client(self, service: str, region: str = "us-east-1", **kwargs):
        return self.bed.client(service, region=region, **kwargs)

    def assertAwsError(self, code: str, call, *args, **kwargs) -> ClientError:
        """Runs `call` and requires it to fail with the AWS error `code`; returns the error."""
        with self.assertRaises(ClientError) as caught:
            call(*args, **kwargs)
        self.assertEqual(caught.exception.response["Error"]["Code"], code,
                         caught.exception.response["Error"])
        return caught.exception
