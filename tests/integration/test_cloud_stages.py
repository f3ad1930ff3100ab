"""kestro-cmd through the dispatcher's cloud stages (network and cloud prechecks, session, verification,
operation id, key lock, branch) against the cloud test bed, with a stored credential and with the
instance role; then the same under injected faults."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cloud"))

from kestro_testbed.process import RunningTestBed  # noqa: E402
from kestro_testbed.signature import TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY  # noqa: E402

KESTRO_CMD = os.environ["KESTRO_CMD"]
STACK = ["--stack-id", "k8s-abcdefghijklm", "--region", "us-east-1"]
FULL_GRANT = {"Version": "2012-10-17", "Statement": [{
    "Effect": "Allow", "Resource": "*",
    "Action": ["ec2:*", "s3:*", "logs:*", "events:*", "scheduler:*", "lambda:*", "iam:*"]}]}
STAR_ONLY = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Resource": "*", "Action": ["*"]}]}
LOCKED = re.compile(r"^Operation id generated: (op-[a-z0-9]{12})$", re.M)

_BED = None


def testbed():
    global _BED
    if _BED is None:
        _BED = RunningTestBed().start()
    return _BED


def tearDownModule():
    if _BED is not None:
        _BED.stop()


class CloudStagesTest(unittest.TestCase):
    def setUp(self):
        self.bed = testbed()
        self.bed.reset()
        self.home = tempfile.mkdtemp(prefix="kestro-stages-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def run_cmd(self, *args, on_ec2=True, **extra_env):
        port = self.bed.url.rsplit(":", 1)[1]
        env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "AWS_ENDPOINT_URL": self.bed.url, "AWS_EC2_METADATA_SERVICE_ENDPOINT": self.bed.url + "/",
               "KESTRO_NETWORK_TEST_ADDR": "127.0.0.1:" + port, **extra_env}
        if not on_ec2:
            env["AWS_EC2_METADATA_DISABLED"] = "true"
        done = subprocess.run([KESTRO_CMD, *args], env=env, capture_output=True, timeout=120)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def store_key(self, secret=TEST_SECRET_ACCESS_KEY):
        code, out = self.run_cmd("config", "--action", "create", "--cloud", "aws", "--ak", TEST_ACCESS_KEY_ID,
                                 "--sk", secret, "--key-name", "dev")
        self.assertEqual(code, 0, out)
        with open(os.path.join(self.home, ".kestro", ".keys_registry.json"), encoding="utf-8") as f:
            (name,) = json.load(f)
        return name

    def locks(self):
        with open(os.path.join(self.home, ".kestro", "keys_locker.json"), encoding="utf-8") as f:
            return json.load(f)

    def set_role(self, policy):
        self.bed.control("POST", "/instance-role", {"role_name": "kestro-admin", "policies": [policy],
                                                    "region": "us-east-1"})

    def assert_reached_branch(self, code, out):
        # The stack lookup of the per-stack prelude is the first step past stage 12.
        self.assertEqual(code, 8, out)
        self.assertIn("[x] The stack lookup is not built into this version yet.", out)
        self.assertRegex(out, LOCKED)

    def test_stored_credential_runs_every_stage_and_releases_its_lock(self):
        key = self.store_key()
        code, out = self.run_cmd("status", "--key-name", key, *STACK, on_ec2=False)
        self.assert_reached_branch(code, out)
        self.assertIn(f"Cloud key: {key} loaded and locked.", out)
        self.assertNotIn(TEST_SECRET_ACCESS_KEY, out)
        self.assertEqual(self.locks().get(key, {}), {}, "core_exit released the lock")
        (call,) = self.bed.calls("sts", "GetCallerIdentity")
        self.assertEqual(call["access_key"], TEST_ACCESS_KEY_ID)

    def test_instance_role_runs_every_stage_without_a_lock(self):
        self.set_role(FULL_GRANT)
        code, out = self.run_cmd("status", "--use-role", *STACK)
        self.assert_reached_branch(code, out)
        self.assertNotIn("loaded and locked", out)
        self.assertEqual(self.locks(), {})
        (call,) = self.bed.calls("sts", "GetCallerIdentity")
        self.assertTrue(call["access_key"].startswith("ASIA"), call)  # the role's temporary key
        self.assertTrue(self.bed.calls("iam", "GetPolicyVersion"))

    def test_precheck_failures(self):
        self.set_role(STAR_ONLY)
        cases = [
            ("role without the permissions", ("status", "--use-role", *STACK), {},
             "[x] Assume role and policy check failed."),
            ("role asked off EC2", ("status", "--use-role", *STACK), {"on_ec2": False},
             "[x] Key name not provided. Expected: --key-name KEY_NAME."),
            ("no network", ("status", "--use-role", *STACK), {"KESTRO_NETWORK_TEST_ADDR": "127.0.0.1:9"},
             "[x] Network is not available. Please check your network devices or configs."),
        ]
        for name, args, options, message in cases:
            with self.subTest(name):
                code, out = self.run_cmd(*args, **options)
                self.assertEqual(code, 4, out)
                self.assertIn(message, out)
                self.assertNotRegex(out, LOCKED)

    def test_a_secret_no_longer_valid_fails_verification(self):
        key = self.store_key(secret="revoked/secret/key")
        code, out = self.run_cmd("status", "--key-name", key, *STACK)
        self.assertEqual(code, 4, out)
        self.assertIn("[x] Failed to verify the session. Error: SignatureDoesNotMatch", out)
        self.assertNotIn("revoked/secret/key", out)
        self.assertEqual(self.locks(), {})

    def test_thirty_percent_throttling_or_503_still_reaches_the_branch(self):
        # The AWS calls of the command (not the metadata service, which is asked once and never retried):
        # 15% throttled, and 15% of all answered 503 (the second rule sees only what the first let by).
        for service in ("sts", "iam"):
            self.bed.control("POST", "/faults", {"service": service, "error_code": "Throttling", "http_status": 400,
                                                 "probability": 0.15, "seed": 11})
            self.bed.control("POST", "/faults", {"service": service, "error_code": "ServiceUnavailable",
                                                 "http_status": 503, "probability": 0.15 / 0.85})
        self.set_role(FULL_GRANT)
        key = self.store_key()
        # Six attempts: at a 30% fault rate three would fail a call outright 2.7% of the time.
        for args in (("status", "--key-name", key, *STACK), ("status", "--use-role", *STACK)) * 3:
            code, out = self.run_cmd(*args, AWS_MAX_ATTEMPTS="6")
            self.assert_reached_branch(code, out)
        refused = [c for c in self.bed.calls() if c["error_code"] in ("Throttling", "ServiceUnavailable")]
        self.assertTrue(refused, "faults were injected and retried")

    def test_a_non_retryable_error_is_not_retried(self):
        self.bed.control("POST", "/faults", {"service": "sts", "operation": "GetCallerIdentity",
                                             "error_code": "AccessDenied", "http_status": 403})
        key = self.store_key()
        code, out = self.run_cmd("status", "--key-name", key, *STACK)
        self.assertEqual(code, 4, out)
        self.assertIn("[x] Failed to verify the session. Error: AccessDenied", out)
        self.assertEqual(len(self.bed.calls("sts", "GetCallerIdentity")), 1)


if __name__ == "__main__":
    unittest.main()
