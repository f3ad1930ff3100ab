"""The instance metadata service and its role, AWS managed policies, and new roles that Lambda and
EventBridge Scheduler cannot use yet."""

import io
import json
import unittest
import urllib.error
import urllib.request
import zipfile

from botocore.utils import InstanceMetadataFetcher, InstanceMetadataRegionFetcher

from testbed_case import TestBedCase

FULL = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Resource": "*",
                                                "Action": ["ec2:*", "s3:*", "logs:*", "events:*", "scheduler:*",
                                                           "lambda:*", "iam:*"]}]}
PASS_ROLE = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "iam:PassRole", "Resource": "*"}]}
TRUST = json.dumps({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "sts:AssumeRole",
                                                            "Principal": {"Service": "lambda.amazonaws.com"}}]})


class MetadataServiceTest(TestBedCase):
    def fetch(self, path, method="GET", headers=None):
        request = urllib.request.Request(self.bed.url + path, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def token(self):
        status, token = self.fetch("/latest/api/token", "PUT", {"X-aws-ec2-metadata-token-ttl-seconds": "21600"})
        self.assertEqual(status, 200)
        return token

    def test_imdsv2_handshake(self):
        token = self.token()
        self.assertEqual(self.fetch("/latest/meta-data/placement/region", headers={"X-aws-ec2-metadata-token": token}),
                         (200, "us-east-1"))
        status, root = self.fetch("/latest/meta-data/", headers={"X-aws-ec2-metadata-token": token})
        self.assertEqual(status, 200)
        self.assertIn("placement/", root.splitlines())
        cases = [  # path, method, headers, status
            ("/latest/meta-data/", "GET", {}, 401),
            ("/latest/meta-data/", "GET", {"X-aws-ec2-metadata-token": "forged"}, 401),
            ("/latest/api/token", "GET", {"X-aws-ec2-metadata-token-ttl-seconds": "60"}, 405),
            ("/latest/api/token", "PUT", {}, 400),
            ("/latest/api/token", "PUT", {"X-aws-ec2-metadata-token-ttl-seconds": "21601"}, 400),
            ("/latest/meta-data/iam/security-credentials/", "GET", {"X-aws-ec2-metadata-token": token}, 404),
        ]
        for path, method, headers, status in cases:
            with self.subTest(path=path, method=method, headers=headers):
                self.assertEqual(self.fetch(path, method, headers)[0], status)

    def test_token_fault_makes_the_service_answer_with_its_status(self):
        self.bed.control("POST", "/faults", {"service": "imds", "operation": "GetToken", "error_code": "Forbidden",
                                             "http_status": 403})
        self.assertEqual(self.fetch("/latest/api/token", "PUT", {"X-aws-ec2-metadata-token-ttl-seconds": "60"})[0], 403)

    def test_role_with_policies_serves_credentials_botocore_can_use(self):
        self.bed.control("POST", "/instance-role", {"role_name": "node-role", "policies": [FULL, PASS_ROLE],
                                                    "region": "eu-west-1"})
        fetcher_args = {"timeout": 5, "num_attempts": 1, "base_url": self.bed.url + "/"}
        self.assertEqual(InstanceMetadataRegionFetcher(**fetcher_args).retrieve_region(), "eu-west-1")
        credentials = InstanceMetadataFetcher(**fetcher_args).retrieve_iam_role_credentials()
        self.assertEqual(credentials["role_name"], "node-role")
        iam = self.client("iam", access_key=credentials["access_key"], secret_key=credentials["secret_key"],
                          session_token=credentials["token"])
        attached = iam.list_attached_role_policies(RoleName="node-role")["AttachedPolicies"]
        self.assertEqual([p["PolicyName"] for p in attached], ["node-role-policy-1", "node-role-policy-2"])
        policy = iam.get_policy(PolicyArn=attached[0]["PolicyArn"])["Policy"]
        version = iam.get_policy_version(PolicyArn=policy["Arn"], VersionId=policy["DefaultVersionId"])
        self.assertEqual(version["PolicyVersion"]["Document"], FULL)
        forged = self.client("iam", access_key=credentials["access_key"], secret_key=credentials["secret_key"],
                             session_token="not-the-token")
        self.assertAwsError("InvalidClientTokenId", forged.list_roles)


class ManagedPolicyTest(TestBedCase):
    def test_aws_managed_policies_can_be_read_and_attached(self):
        iam = self.client("iam")
        for arn in ("arn:aws:iam::aws:policy/AmazonEC2FullAccess",
                    "arn:aws:iam::aws:policy/service-role/AWSLambdaBasicExecutionRole"):
            with self.subTest(arn=arn):
                policy = iam.get_policy(PolicyArn=arn)["Policy"]
                document = iam.get_policy_version(PolicyArn=arn, VersionId=policy["DefaultVersionId"])
                self.assertTrue(document["PolicyVersion"]["Document"]["Statement"])
        iam.create_role(RoleName="fn-role", AssumeRolePolicyDocument=TRUST)
        iam.attach_role_policy(RoleName="fn-role", PolicyArn="arn:aws:iam::aws:policy/AmazonEC2FullAccess")
        self.assertEqual([p["PolicyName"] for p in iam.list_attached_role_policies(RoleName="fn-role")["AttachedPolicies"]],
                         ["AmazonEC2FullAccess"])


class UnusableRoleTest(TestBedCase):
    def role(self, name):
        return self.client("iam").create_role(RoleName=name, AssumeRolePolicyDocument=TRUST)["Role"]["Arn"]

    def create_function(self, name, role):
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("lambda.py", "def lambda_handler(event, context):\n    return None\n")
        return self.client("lambda").create_function(FunctionName=name, Runtime="python3.9", Role=role,
                                                     Handler="lambda.lambda_handler", Code={"ZipFile": archive.getvalue()})

    def create_schedule(self, name, role):
        return self.client("scheduler").create_schedule(
            Name=name, ScheduleExpression="rate(1 minutes)", FlexibleTimeWindow={"Mode": "OFF"},
            Target={"Arn": "arn:aws:lambda:us-east-1:123456789012:function:f", "RoleArn": role})

    def test_each_new_role_is_refused_by_the_next_creations_that_name_it(self):
        older = self.role("older-role")
        self.assertEqual(self.bed.control("POST", "/unusable-roles", {"count": 2}), {"count": 2})
        for create, name, code in ((self.create_function, "function-role", "InvalidParameterValueException"),
                                   (self.create_schedule, "schedule-role", "ValidationException")):
            with self.subTest(name):
                role = self.role(name)
                for attempt in range(2):
                    self.assertAwsError(code, create, f"{name}-{attempt}", role)
                create(f"{name}-last", role)
        self.create_function("with-older-role", older)
        self.bed.reset()
        self.assertEqual(self.bed.control("GET", "/unusable-roles"), {"count": 0})
        self.create_function("after-reset", self.role("function-role"))


if __name__ == "__main__":
    unittest.main()
