"""The layer itself: runner lifecycle, signature check, faults, latency and the call log."""

import datetime
import json
import signal
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from testbed_case import FORM, TestBedCase, send_signed
from kestro_testbed.process import RUNNER, URL_LINE_PREFIX
from kestro_testbed.signature import TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY


class RunnerLifecycleTest(unittest.TestCase):
    """The runner announces one line, then stops cleanly on SIGTERM or when its input closes."""

    def start(self):
        process = subprocess.Popen([sys.executable, RUNNER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        line = process.stdout.readline().decode()
        self.assertTrue(line.startswith(URL_LINE_PREFIX + "http://127.0.0.1:"), line)
        url = line.strip()[len(URL_LINE_PREFIX):]
        with urllib.request.urlopen(url + "/_kestro/health", timeout=30) as reply:
            self.assertEqual(json.loads(reply.read()), {"status": "ok"})
        return process

    def test_sigterm_stops_with_status_zero_and_nothing_more_on_stdout(self):
        process = self.start()
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertEqual(process.stdout.read(), b"")
        process.stdin.close()

    def test_closed_standard_input_stops_the_runner(self):
        process = self.start()
        process.stdin.close()
        self.assertEqual(process.wait(timeout=30), 0)


class SignatureTest(TestBedCase):
    def test_wrong_secret_gets_each_services_signature_error(self):
        cases = [  # service, call, expected code
            ("ec2", lambda c: c.describe_vpcs(), "AuthFailure"),
            ("iam", lambda c: c.list_roles(), "SignatureDoesNotMatch"),
            ("sts", lambda c: c.get_caller_identity(), "SignatureDoesNotMatch"),
            ("s3", lambda c: c.list_buckets(), "SignatureDoesNotMatch"),
            ("lambda", lambda c: c.list_functions(), "InvalidSignatureException"),
            ("logs", lambda c: c.describe_log_groups(), "InvalidSignatureException"),
        ]
        for service, call, code in cases:
            with self.subTest(service=service):
                self.assertAwsError(code, call, self.client(service, secret_key="not-the-secret"))
                call(self.client(service))  # the right secret passes

    def test_unknown_key_is_refused_and_keys_made_by_iam_are_known(self):
        self.assertAwsError("InvalidClientTokenId", self.client("sts", access_key="AKIANOBODYKNOWSTHIS1").get_caller_identity)
        iam = self.client("iam")
        iam.create_user(UserName="operator")
        key = iam.create_access_key(UserName="operator")["AccessKey"]
        self.client("ec2", access_key=key["AccessKeyId"], secret_key=key["SecretAccessKey"]).describe_vpcs()
        self.assertAwsError("AuthFailure", self.client("ec2", access_key=key["AccessKeyId"],
                                                       secret_key=TEST_SECRET_ACCESS_KEY).describe_vpcs)

    def test_stale_requests_and_unsigned_requests_are_refused(self):
        body = b"Action=GetCallerIdentity&Version=2011-06-15"
        now = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(send_signed(self.bed.url, "sts", body, when=now)[0], 200)
        status, reply = send_signed(self.bed.url, "sts", body, when=now - datetime.timedelta(minutes=20))
        self.assertEqual(status, 403)
        self.assertIn(b"Signature expired", reply)
        unsigned = urllib.request.Request(self.bed.url + "/", data=body, method="POST")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(unsigned)
        self.assertIn(b"MissingAuthenticationToken", caught.exception.read())

    def test_payload_that_differs_from_what_was_signed_is_refused(self):
        request = AWSRequest(method="POST", url=self.bed.url + "/", headers=dict(FORM),
                             data=b"Action=GetCallerIdentity&Version=2011-06-15")
        SigV4Auth(Credentials(TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY), "sts", "us-east-1").add_auth(request)
        prepared = request.prepare()
        tampered = urllib.request.Request(prepared.url, data=b"Action=GetCallerIdentity&Version=2011-06-16",
                                          headers=dict(prepared.headers), method="POST")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(tampered)
        self.assertIn(b"SignatureDoesNotMatch", caught.exception.read())


class FaultAndLatencyTest(TestBedCase):
    def run_instance(self, ec2, zone, spot=False):
        params = {"ImageId": "ami-0240400000000a001", "MinCount": 1, "MaxCount": 1,
                  "InstanceType": "m5.large", "Placement": {"AvailabilityZone": zone}}
        if spot:
            params["InstanceMarketOptions"] = {"MarketType": "spot"}
        return ec2.run_instances(**params)

    def test_fault_matches_zone_and_market_type_and_runs_out_after_count(self):
        self.bed.control("POST", "/faults", {
            "service": "ec2", "operation": "RunInstances", "error_code": "InsufficientInstanceCapacity",
            "message": "No capacity.", "http_status": 500, "count": 2,
            "match": {"Placement.AvailabilityZone": "us-east-1a", "InstanceMarketOptions.MarketType": "spot"}})
        ec2 = self.client("ec2")
        self.run_instance(ec2, "us-east-1a")  # on demand: not matched
        self.run_instance(ec2, "us-east-1b", spot=True)  # other zone: not matched
        for _ in range(2):
            error = self.assertAwsError("InsufficientInstanceCapacity", self.run_instance, ec2, "us-east-1a", True)
            self.assertEqual(error.response["ResponseMetadata"]["HTTPStatusCode"], 500)
        self.run_instance(ec2, "us-east-1a", spot=True)  # count used up
        rules = self.bed.control("GET", "/faults")["rules"]
        self.assertEqual(rules[0]["hits"], 2)
        statuses = [(c["status"], c["error_code"]) for c in self.bed.calls("ec2", "RunInstances")]
        self.assertEqual(statuses, [(200, None), (200, None), (500, "InsufficientInstanceCapacity"),
                                    (500, "InsufficientInstanceCapacity"), (200, None)])

    def test_rules_match_the_zone_and_market_a_launch_implies(self):
        ec2 = self.client("ec2")
        vpc = ec2.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
        subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.0.1.0/24", AvailabilityZone="us-east-1b")["Subnet"]
        self.bed.control("POST", "/faults", {"service": "ec2", "operation": "RunInstances",
                                             "match": {"@zone": "us-east-1b", "@market": "on-demand"},
                                             "error_code": "InsufficientInstanceCapacity"})

        def launch(**extra):
            return ec2.run_instances(ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1, **extra)
        by_interface = {"NetworkInterfaces": [{"DeviceIndex": 0, "SubnetId": subnet["SubnetId"]}]}
        self.assertAwsError("InsufficientInstanceCapacity", launch, **by_interface)
        self.assertAwsError("InsufficientInstanceCapacity", launch, SubnetId=subnet["SubnetId"])
        launch(InstanceMarketOptions={"MarketType": "spot"}, **by_interface)
        launch(Placement={"AvailabilityZone": "us-east-1c"})
        logged = [(c["@zone"], c["@market"], c["status"]) for c in self.bed.calls("ec2", "RunInstances")]
        self.assertEqual(logged, [("us-east-1b", "on-demand", 500), ("us-east-1b", "on-demand", 500),
                                  ("us-east-1b", "spot", 200), ("us-east-1c", "on-demand", 200)])

    def test_fault_in_each_protocol_reaches_boto3_with_its_code(self):
        cases = [("iam", "ListRoles", lambda c: c.list_roles()),
                 ("lambda", "ListFunctions", lambda c: c.list_functions()),
                 ("logs", "DescribeLogGroups", lambda c: c.describe_log_groups()),
                 ("s3", "ListBuckets", lambda c: c.list_buckets())]
        for service, operation, call in cases:
            with self.subTest(service=service):
                self.bed.control("POST", "/faults", {"service": service, "operation": operation,
                                                     "error_code": "Throttling", "http_status": 400, "count": 1})
                self.assertAwsError("Throttling", call, self.client(service))
                call(self.client(service))

    def test_probability_is_repeatable_with_a_seed(self):
        def outcomes():
            self.bed.control("DELETE", "/faults")
            self.bed.control("POST", "/faults", {"service": "sts", "error_code": "Throttling",
                                                 "http_status": 400, "probability": 0.5, "seed": 7})
            sts, seen = self.client("sts"), []
            for _ in range(12):
                try:
                    sts.get_caller_identity()
                    seen.append(True)
                except Exception:  # noqa: BLE001
                    seen.append(False)
            return seen
        first = outcomes()
        self.assertIn(True, first)
        self.assertIn(False, first)
        self.assertEqual(outcomes(), first)

    def test_latency_delays_matching_calls_until_removed(self):
        self.bed.control("POST", "/latency", {"service": "sts", "seconds": 0.4})
        sts = self.client("sts")
        started = time.monotonic()
        sts.get_caller_identity()
        self.assertGreaterEqual(time.monotonic() - started, 0.4)
        self.assertEqual(len(self.bed.control("GET", "/latency")["rules"]), 1)
        self.bed.control("DELETE", "/latency")
        self.assertEqual(self.bed.control("GET", "/latency")["rules"], [])

    def test_bad_rules_are_refused(self):
        for body in ({"service": "ec2"}, {"error_code": "X", "colour": "red"}, {"error_code": "X", "match": [1]}):
            with self.subTest(body=body), self.assertRaises(urllib.error.HTTPError) as caught:
                self.bed.control("POST", "/faults", body)
            self.assertEqual(caught.exception.code, 400)


class CallLogTest(TestBedCase):
    def test_calls_are_logged_with_model_named_parameters(self):
        ec2 = self.client("ec2", region="eu-west-1")
        ec2.describe_instances(Filters=[{"Name": "tag:kestro_stack_id", "Values": ["k8s-1", "k8s-2"]}])
        self.client("lambda").list_functions(MaxItems=5)
        (call,) = self.bed.calls("ec2")
        self.assertEqual((call["operation"], call["region"], call["access_key"], call["status"]),
                         ("DescribeInstances", "eu-west-1", TEST_ACCESS_KEY_ID, 200))
        self.assertEqual(call["params"], {"Filters": [{"Name": "tag:kestro_stack_id", "Values": ["k8s-1", "k8s-2"]}]})
        (call,) = self.bed.calls("lambda", "ListFunctions")
        self.assertEqual(call["params"], {"MaxItems": 5})
        self.bed.control("DELETE", "/calls")
        self.assertEqual(self.bed.calls(), [])


if __name__ == "__main__":
    unittest.main()
