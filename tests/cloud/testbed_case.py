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


FORM = {"Content-Type": "application/x-www-form-urlencoded; charset=utf-8"}


def send_signed(url, service, body, headers=None, path="/", method="POST", region="us-east-1", when=None,
                secret=None):
    """Sends a request signed by botocore's SigV4 signer (at `when`, default now) and returns the HTTP
    status and body; for requests that boto3 would refuse to build."""
    import datetime
    import urllib.error
    import urllib.request
    from unittest import mock

    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    from kestro_testbed.signature import TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY

    request = AWSRequest(method=method, url=url + path, data=body, headers=dict(headers or FORM))
    with mock.patch("botocore.auth.get_current_datetime",
                    return_value=when or datetime.datetime.now(datetime.timezone.utc)):
        SigV4Auth(Credentials(TEST_ACCESS_KEY_ID, secret or TEST_SECRET_ACCESS_KEY), service, region).add_auth(request)
    prepared = request.prepare()
    try:
        with urllib.request.urlopen(urllib.request.Request(prepared.url, data=prepared.body,
                                                           headers=dict(prepared.headers), method=method)) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()
