#!/usr/bin/env python3
"""Client-side CPU cost of one AWS call: this client (aws-protocol-bench) against botocore, same calls,
same run. For each call: serialize the input with its checks, sign the request, parse the reply.

    run_bench.py PATH/TO/aws-protocol-bench [--seconds S]

botocore's side does what its client does for these steps: the validating serializer,
prepare_request_dict and create_request_object, SigV4 (S3: S3SigV4Auth) signing, the protocol parser.
Times are process CPU time; the ratio is botocore's cost over this client's.
"""

import argparse
import base64
import json
import math
import os
import subprocess
import sys
import tempfile
import time

import botocore.session
from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import HeadersDict, create_request_object, prepare_request_dict
from botocore.credentials import Credentials
from botocore.parsers import create_parser
from botocore.serialize import create_serializer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_cases  # noqa: E402

CREDENTIALS = Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")


def to_botocore(shape, value):
    if shape is None:
        return value
    if shape.type_name == "blob":
        return base64.b64decode(value)
    if shape.type_name == "structure":
        return {k: to_botocore(shape.members[k], v) for k, v in value.items()}
    if shape.type_name == "list":
        return [to_botocore(shape.member, v) for v in value]
    if shape.type_name == "map":
        return {k: to_botocore(shape.value, v) for k, v in value.items()}
    return value


def botocore_call(session, service, operation, params, status, headers, body, sign=True):
    """A function doing one call's client-side work in botocore (without signing when not `sign`)."""
    model = session.get_service_model(service)
    op = model.operation_model(operation)
    params = to_botocore(op.input_shape, params)
    serializer = create_serializer(model.metadata["protocol"], include_validation=True)
    parser = create_parser(model.metadata["protocol"])
    endpoint = f"https://{model.endpoint_prefix}.eu-west-1.amazonaws.com"
    auth_class = S3SigV4Auth if service == "s3" else SigV4Auth
    signer = auth_class(CREDENTIALS, model.signing_name or model.endpoint_prefix, "eu-west-1")
    body = body.encode("utf-8")

    def call():
        request_dict = serializer.serialize_to_request(params, op)
        prepare_request_dict(request_dict, endpoint_url=endpoint)
        request = create_request_object(request_dict)
        if sign:
            signer.add_auth(request)
        response = {"status_code": status, "headers": HeadersDict(dict(headers)), "body": body,
                    "context": {"operation_name": operation}}
        parser.parse(response, op.output_shape)

    return call


def time_botocore(call, seconds):
    for _ in range(20):
        call()
    calls, start = 0, time.process_time()
    while time.process_time() - start < seconds:
        for _ in range(5):
            call()
        calls += 5
    return (time.process_time() - start) * 1e9 / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench_binary")
    parser.add_argument("--seconds", type=float, default=1.0)
    args = parser.parse_args()

    cases = [{"name": n, "service": s, "operation": o, "params": p, "status": st, "headers": h, "body": b}
             for n, s, o, p, st, h, b in bench_cases.CASES]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as handle:
        json.dump(cases, handle)
        cases_path = handle.name
    try:
        output = subprocess.run([args.bench_binary, cases_path, str(args.seconds)], capture_output=True,
                                text=True, check=True).stdout
    finally:
        os.unlink(cases_path)
    ours = {line["name"]: line for line in map(json.loads, output.splitlines())}

    session = botocore.session.get_session()
    signed = all(line["signed"] for line in ours.values())
    tables = [("protocol layer: serialize + parse", "protocol_ns", False)]
    if signed:
        tables.append(("whole call: serialize + sign + parse", "call_ns", True))
    for title, key, sign in tables:
        ratios = []
        print(f"\nclient-side CPU per call, {title} (microseconds)")
        print(f"{'call':42} {'kestro':>10} {'botocore':>10} {'ratio':>8}")
        for case in cases:
            call = botocore_call(session, case["service"], case["operation"], case["params"], case["status"],
                                 case["headers"], case["body"], sign)
            theirs_ns = time_botocore(call, args.seconds)
            ours_ns = ours[case["name"]][key]
            ratios.append(theirs_ns / ours_ns)
            print(f"{case['name']:42} {ours_ns / 1000:10.1f} {theirs_ns / 1000:10.1f} {theirs_ns / ours_ns:7.1f}x")
        geometric = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean of the ratios':42} {'':10} {'':10} {geometric:7.1f}x")
        print(f"lowest ratio: {min(ratios):.1f}x (aim: at least 10x)")
    if not signed:
        print("\nnote: built without the client's signer; only the protocol layer was timed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
