"""Lambda Invoke: the stack's savings function keeps spot records and writes the two savings objects;
other functions are only recorded."""

import io
import json
import unittest
import zipfile

from testbed_case import TestBedCase

STACK = "k8s-abcdefghijklm"
SAVINGS = f"{STACK}-spot-savings-updater"


def payload(pairs, request_time, fetch_only=False, stack_id=STACK):
    return json.dumps({"stack_region": "us-east-1", "stack_id": stack_id, "spot_instances": pairs,
                       "request_time": request_time, "fetch_only": fetch_only}, indent=2)


class SavingsFunctionTest(TestBedCase):
    def setUp(self):
        super().setUp()
        role = self.client("iam").create_role(RoleName="fn-role", AssumeRolePolicyDocument="{}")["Role"]["Arn"]
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("lambda.py", "def lambda_handler(event, context):\n    return None\n")
        self.lam = self.client("lambda")
        for name in (SAVINGS, f"{STACK}-node-handler"):
            self.lam.create_function(FunctionName=name, Runtime="python3.9", Role=role, Handler="lambda.lambda_handler",
                                     Code={"ZipFile": archive.getvalue()})
        self.s3 = self.client("s3")
        self.s3.create_bucket(Bucket=STACK)
        ec2 = self.client("ec2")
        self.spot = [ec2.run_instances(ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1, InstanceType="m5.large",
                                       InstanceMarketOptions={"MarketType": "spot"})["Instances"][0]["InstanceId"]
                     for _ in range(2)]

    def stored(self, key):
        return json.loads(self.s3.get_object(Bucket=STACK, Key=key)["Body"].read())

    def test_open_close_and_check_give_figures_and_objects(self):
        a, b = self.spot
        self.assertEqual(self.lam.invoke(FunctionName=SAVINGS, InvocationType="Event",
                                         Payload=payload([[a, "open"], [b, "open"]], "2026-01-01T00:00:00+00:00"))[
                             "StatusCode"], 202)
        self.lam.invoke(FunctionName=SAVINGS, InvocationType="Event",
                        Payload=payload([[b, "close"]], "2026-01-01T02:00:00+00:00"))
        reply = self.lam.invoke(FunctionName=SAVINGS, InvocationType="RequestResponse",
                                Payload=payload([[a, "check"]], "2026-01-01T10:00:00.500000+00:00", fetch_only=True))
        self.assertNotIn("FunctionError", reply)
        info = json.loads(json.loads(reply["Payload"].read())["body"])["info"]
        details = info["details"]
        self.assertEqual((details[a]["state"], details[a]["spot_hours"], details[a]["checks"]), ("open", 10.0001, 1))
        self.assertEqual((details[b]["state"], details[b]["spot_hours"]), ("closed", 2.0))
        summary = info["summary"]
        self.assertEqual((summary["instances"], summary["open_instances"]), (2, 1))
        self.assertGreater(summary["savings_usd"], 0)
        self.assertAlmostEqual(summary["on_demand_usd"] - summary["spot_usd"], summary["savings_usd"], places=3)
        self.assertEqual(self.stored("cost/spot_savings_summary.json"), summary)
        self.assertEqual(self.stored("cost/spot_savings_details.json"), details)

    def test_payloads_the_function_cannot_use_are_its_own_errors(self):
        cases = [  # name, payload
            ("pairs as objects", payload([{"instance_id": self.spot[0], "action": "open"}], "2026-01-01T00:00:00+00:00")),
            ("unknown action", payload([[self.spot[0], "pause"]], "2026-01-01T00:00:00+00:00")),
            ("time without offset", payload([], "2026-01-01T00:00:00")),
            ("another stack", payload([], "2026-01-01T00:00:00+00:00", stack_id="k8s-zzzzzzzzzzzzz")),
            ("missing member", json.dumps({"stack_id": STACK})),
        ]
        for name, body in cases:
            with self.subTest(name):
                reply = self.lam.invoke(FunctionName=SAVINGS, Payload=body)
                self.assertEqual((reply["StatusCode"], reply.get("FunctionError")), (200, "Unhandled"))
                self.assertIn("errorMessage", json.loads(reply["Payload"].read()))
        self.lam.invoke(FunctionName=SAVINGS, InvocationType="Event", Payload=payload([[1, "open"]], "x"))
        self.assertEqual(len(self.bed.control("GET", f"/savings/{STACK}")["errors"]), len(cases) + 1)
        self.s3.delete_bucket(Bucket=STACK)
        reply = self.lam.invoke(FunctionName=SAVINGS, Payload=payload([], "2026-01-01T00:00:00+00:00"))
        self.assertEqual(reply.get("FunctionError"), "Unhandled")

    def test_other_functions_are_recorded_and_unknown_ones_refused(self):
        reply = self.lam.invoke(FunctionName=f"{STACK}-node-handler", InvocationType="Event", Payload=b'{"node": "x"}')
        self.assertEqual(reply["StatusCode"], 202)
        (call,) = [c for c in self.bed.calls("lambda", "Invoke")]
        self.assertEqual((call["params"]["FunctionName"], call["params"]["Payload"]),
                         (f"{STACK}-node-handler", '{"node": "x"}'))
        self.assertAwsError("ResourceNotFoundException", self.lam.invoke, FunctionName="no-such-function", Payload=b"{}")
        self.assertAwsError("InvalidRequestContentException", self.lam.invoke, FunctionName=SAVINGS, Payload=b"{bad")


if __name__ == "__main__":
    unittest.main()
