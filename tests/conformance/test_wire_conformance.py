"""The client's wire format against botocore's, operation by operation.

Each case goes once through the client (the aws-wire tool, AWS_WIRE in the environment, all cases in
one batch) and once through botocore's own serializer and parser with botocore's models:

- requests: same method, path, query (as a set of pairs), body (form text exactly, JSON and XML by
  content, payloads byte for byte) and every header botocore sets, with the same value. The client
  may add only Content-MD5 where the operation requires a checksum (botocore adds it in a later
  handler) and a Content-Type where botocore leaves it out (application/xml for XML bodies,
  application/octet-stream or text/plain for payloads).
- replies: the same result document (botocore's datetimes and bytes in the client's text forms), or
  for errors the same code, message and request id.

Cases: the hand-written ones of wire_cases.py (what the system sends, replies as services write them),
and for every operation of the client's models generated ones with lists of one, of two and empty,
nested structures, non-ASCII text, booleans and timestamps.
"""

import base64
import hashlib
import json
import math
import os
import subprocess
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import parse_qsl

import botocore.exceptions
import botocore.session
from botocore.awsrequest import HeadersDict
from botocore.parsers import create_parser
from botocore.serialize import create_serializer
from botocore.utils import percent_encode_sequence

import wire_cases
import wire_samples

TOKEN = "aws-wire-idempotency-token"  # what aws-wire puts in idempotency tokens left out
SERVICES = ["ec2", "s3", "efs", "elbv2", "iam", "sts", "lambda", "scheduler", "logs", "pricing", "account"]
SMITHY_CONTENT_TYPES = {"application/xml", "application/octet-stream", "text/plain", "application/json"}


def run_wire(args, stdin=None):
    done = subprocess.run([os.environ["AWS_WIRE"], *args], input=stdin, capture_output=True, text=True,
                          check=True, timeout=120)
    return done.stdout


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, (int, float)) and isinstance(b, (int, float)) and math.isclose(a, b, rel_tol=1e-9)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


class Botocore:
    def __init__(self):
        self.session = botocore.session.get_session()
        self.models = {s: self.session.get_service_model(s) for s in SERVICES}

    def operation(self, service, name):
        return self.models[service].operation_model(name)

    def request(self, service, name, params):
        model = self.models[service]
        op = model.operation_model(name)
        params = wire_samples.to_botocore_input(op.input_shape, params) if op.input_shape else {}
        for member, shape in (op.input_shape.members.items() if op.input_shape else []):
            if shape.metadata.get("idempotencyToken") and member not in params:
                params[member] = TOKEN
        serialized = create_serializer(model.metadata["protocol"]).serialize_to_request(params, op)
        path, _, constant = serialized["url_path"].partition("?")
        query = parse_qsl(constant, keep_blank_values=True)
        if isinstance(serialized["query_string"], dict):
            for key, value in serialized["query_string"].items():
                query += [(key, str(v)) for v in value] if isinstance(value, list) else [(key, str(value))]
        body = serialized["body"]
        if isinstance(body, dict):
            body = percent_encode_sequence(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        return {"method": serialized["method"], "path": path, "query": sorted(query),
                "headers": dict(serialized["headers"]), "body": body or b""}

    def parse(self, service, name, status, headers, body):
        model = self.models[service]
        op = model.operation_model(name)
        response = {"status_code": status, "headers": HeadersDict(dict(headers)), "body": body,
                    "context": {"operation_name": name}}
        parsed = create_parser(model.metadata["protocol"]).parse(response, op.output_shape)
        if status >= 300:
            return {"error": {"code": parsed["Error"].get("Code", ""), "message": parsed["Error"].get("Message", ""),
                              "request_id": parsed.get("ResponseMetadata", {}).get("RequestId", "")}}
        parsed.pop("ResponseMetadata", None)
        return {"result": wire_samples.from_botocore_output(op.output_shape, parsed) if op.output_shape else {}}


class WireConformanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("AWS_WIRE"):
            raise unittest.SkipTest("AWS_WIRE (the aws-wire tool) is not set")
        cls.boto = Botocore()
        cls.our_models = {s: json.loads(run_wire(["model", s])) for s in SERVICES}
        cls.requests = cls.request_cases()
        cls.replies = cls.reply_cases()
        lines = [json.dumps({"id": i, "service": s, "operation": o, "params": p})
                 for i, (s, o, p, _) in enumerate(cls.requests)]
        lines += [json.dumps({"id": f"r{i}", "service": s, "operation": o,
                              "response": {"status": st, "headers": h, "body_base64": base64.b64encode(b).decode()}})
                  for i, (s, o, st, h, b, _) in enumerate(cls.replies)]
        answers = [json.loads(line) for line in run_wire(["batch"], "\n".join(lines) + "\n").splitlines()]
        cls.answers = {a["id"]: a for a in answers}

    @classmethod
    def operations(cls):
        for service in SERVICES:
            for name in cls.our_models[service]["operations"]:
                yield service, name

    @classmethod
    def request_cases(cls):
        cases = list(wire_cases.REQUESTS)
        for service, name in cls.operations():
            op = cls.boto.operation(service, name)
            if op.input_shape is None:
                cases.append((service, name, {}, "no input"))
                continue
            for variant in range(3):
                sampler = wire_samples.Sampler(cls.our_models[service]["shapes"], variant)
                cases.append((service, name, sampler.structure(op.input_shape, 0), f"generated #{variant}"))
        return cases

    @classmethod
    def reply_cases(cls):
        cases = [(s, o, st, h, b.encode("utf-8"), what) for s, o, st, h, b, what in wire_cases.REPLIES]
        for service, name in cls.operations():
            op = cls.boto.operation(service, name)
            protocol = cls.boto.models[service].metadata["protocol"]
            for variant in range(2):
                sampler = wire_samples.Sampler(cls.our_models[service]["shapes"], variant)
                value = sampler.structure(op.output_shape, 0) if op.output_shape else {}
                status, headers, body = wire_samples.render_reply(protocol, op, value, ascii_json=variant == 0)
                cases.append((service, name, status, headers, body, f"generated #{variant}"))
        return cases

    # ----- requests ------------------------------------------------------------------------------

    def check_body(self, service, name, ours, theirs, content_type):
        protocol = self.boto.models[service].metadata["protocol"]
        if protocol in ("ec2", "query") or ours == theirs:
            self.assertEqual(ours, theirs)
        elif "json" in content_type and protocol in ("json", "rest-json"):
            self.assertEqual(json.loads(ours), json.loads(theirs))
        elif content_type == "application/xml":
            canon = lambda raw: ET.canonicalize(xml_data=raw.decode(), strip_text=True)  # noqa: E731
            self.assertEqual(canon(ours), canon(theirs))
        else:
            self.assertEqual(ours, theirs)

    def check_headers(self, service, name, ours, theirs, body):
        ours = HeadersDict(dict(ours))
        op = self.boto.operation(service, name)
        list_headers = {m.serialization.get("name", n).lower() for n, m in op.input_shape.members.items()
                        if m.serialization.get("location") == "header" and m.type_name == "list"} \
            if op.input_shape else set()
        for header, value in theirs.items():
            self.assertIn(header, ours, f"header {header} missing")
            if header.lower() in list_headers:  # "a,b" and "a, b" are the same list
                self.assertEqual([v.strip() for v in ours[header].split(",")], value.split(","))
            else:
                self.assertEqual(ours[header], value, f"header {header}")
        for header, value in ours.items():
            if header in HeadersDict(theirs):
                continue
            if header.lower() == "content-md5" and (op.http_checksum_required or
                                                    op.http_checksum.get("requestChecksumRequired")):
                self.assertEqual(value, base64.b64encode(hashlib.md5(body).digest()).decode())
            elif header.lower() == "content-type":
                self.assertIn(value, SMITHY_CONTENT_TYPES)
            else:
                self.fail(f"extra header {header}: {value}")

    def test_requests_match_botocore(self):
        for index, (service, name, params, what) in enumerate(self.requests):
            with self.subTest(f"{service} {name}: {what}"):
                answer = self.answers[index]
                self.assertIn("request", answer, answer.get("error"))
                ours = answer["request"]
                theirs = self.boto.request(service, name, params)
                body = base64.b64decode(ours["body_base64"])
                self.assertEqual(ours["method"], theirs["method"])
                self.assertEqual(ours["path"], theirs["path"])
                self.assertEqual(sorted(tuple(p) for p in ours["query"]), theirs["query"])
                self.check_headers(service, name, ours["headers"], theirs["headers"], body)
                content_type = HeadersDict(dict(ours["headers"])).get("Content-Type", "")
                self.check_body(service, name, body, theirs["body"], content_type)

    # ----- replies -------------------------------------------------------------------------------

    def test_replies_match_botocore(self):
        for index, (service, name, status, headers, body, what) in enumerate(self.replies):
            with self.subTest(f"{service} {name} {status}: {what}"):
                answer = self.answers[f"r{index}"]
                theirs = self.boto.parse(service, name, status, headers, body)
                if "error" in theirs:
                    self.assertIn("error", answer, answer.get("result"))
                    ours = answer["error"]
                    self.assertEqual(ours["kind"], "service")
                    self.assertEqual(ours["http_status"], status)
                    self.assertEqual({k: ours[k] for k in ("code", "message", "request_id")}, theirs["error"])
                    continue
                self.assertIn("result", answer, answer.get("error"))
                expected = theirs["result"]
                payload = self.boto.operation(service, name).output_shape
                payload = payload.serialization.get("payload") if payload else None
                if payload and expected.get(payload) in ("", b"") and payload not in answer["result"]:
                    del expected[payload]  # an empty payload: botocore gives "", the client leaves it out
                self.assertTrue(same(answer["result"], expected),
                                f"\nours:     {json.dumps(answer['result'])[:2000]}\n"
                                f"botocore: {json.dumps(expected)[:2000]}")

    def test_invalid_input_is_refused_as_botocore_refuses_it(self):
        cases = [("ec2", "DescribeInstances", {"Filters": [{"Name": 1}]}),
                 ("ec2", "StopInstances", {}),
                 ("iam", "GetRole", {"RoleName": "r", "Unknown": 1}),
                 ("lambda", "Invoke", {"FunctionName": "f", "Payload": "not base64!"})]
        lines = [json.dumps({"id": i, "service": s, "operation": o, "params": p}) for i, (s, o, p) in enumerate(cases)]
        answers = [json.loads(line) for line in run_wire(["batch"], "\n".join(lines) + "\n").splitlines()]
        for (service, name, params), answer in zip(cases, answers):
            with self.subTest(f"{service} {name} {params}"):
                self.assertEqual(answer.get("error", {}).get("code"), "ParamValidation")
                if name != "Invoke":  # botocore takes any text as blob bytes
                    with self.assertRaises(botocore.exceptions.ParamValidationError):
                        self.boto.request(service, name, params)


if __name__ == "__main__":
    unittest.main()
