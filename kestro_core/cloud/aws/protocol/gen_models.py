#!/usr/bin/env python3
"""Writes the compiled-in AWS API models of the client (generated/model_*.cpp).

Run by a developer when the set of operations changes or the official models are updated; the build
never runs it. It reads the official models (service-2.json, paginators-1.json, waiters-2.json of each
service) and keeps, per service, only the operations the system calls, every shape reachable from their
input and output, their paginators, the waiters the system uses and the metadata. Documentation,
examples, enums and validation limits are dropped: the protocol layer does not read them.

    gen_models.py [--reference DIR] [--out DIR] [--check]

--reference defaults to $KESTRO_AWS_REFERENCE, else ../shared/aws beside the repository.
--check writes nothing and exits 1 when the committed sources differ from what would be written
(77, "skipped", when the official models are not there to compare with).
"""

import argparse
import json
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
REPO_ROOT = HERE.parents[3]

# Operations the system calls, per service (the test bed's additions included).
OPERATIONS = {
    "ec2": [
        "AllocateAddress", "AssociateAddress", "AssociateRouteTable", "AttachInternetGateway",
        "AuthorizeSecurityGroupIngress", "CancelSpotInstanceRequests", "CreateInternetGateway",
        "CreateRoute", "CreateRouteTable", "CreateSecurityGroup", "CreateSubnet", "CreateVpc",
        "DeleteInternetGateway", "DeleteRouteTable", "DeleteSecurityGroup", "DeleteSnapshot",
        "DeleteSubnet", "DeleteTags", "DeleteVolume", "DeleteVpc", "DeregisterImage",
        "DescribeAddresses", "DescribeAvailabilityZones", "DescribeCapacityBlockExtensionOfferings",
        "DescribeCapacityBlockOfferings", "DescribeCapacityReservations", "DescribeImages",
        "DescribeInstanceStatus", "DescribeInstanceTypes", "DescribeInstances",
        "DescribeInternetGateways", "DescribeRouteTables", "DescribeSecurityGroups",
        "DescribeSnapshots", "DescribeSpotInstanceRequests", "DescribeSpotPriceHistory",
        "DescribeSubnets", "DescribeTags", "DescribeVolumes", "DescribeVpcs",
        "DetachInternetGateway", "DisassociateAddress", "DisassociateRouteTable",
        "GetInstanceTypesFromInstanceRequirements", "ModifyInstanceAttribute", "ModifyVpcAttribute",
        "PurchaseCapacityBlock", "PurchaseCapacityBlockExtension", "ReleaseAddress",
        "RevokeSecurityGroupEgress", "RevokeSecurityGroupIngress", "RunInstances", "StartInstances",
        "StopInstances", "TerminateInstances",
    ],
    "s3": [
        "CreateBucket", "DeleteBucket", "DeleteObject", "DeleteObjects", "GetObject", "HeadBucket",
        "ListObjectsV2", "PutBucketTagging", "PutObject",
    ],
    "efs": [
        "CreateFileSystem", "CreateMountTarget", "DeleteFileSystem", "DeleteMountTarget",
        "DescribeFileSystems", "DescribeMountTargets",
    ],
    "elbv2": [
        "CreateListener", "CreateLoadBalancer", "CreateTargetGroup", "DeleteLoadBalancer",
        "DeleteTargetGroup", "DescribeLoadBalancers", "DescribeTargetGroups",
        "ModifyTargetGroupAttributes", "RegisterTargets",
    ],
    "iam": [
        "AddRoleToInstanceProfile", "AttachRolePolicy", "CreateInstanceProfile", "CreatePolicy",
        "CreateRole", "DeleteInstanceProfile", "DeletePolicy", "DeletePolicyVersion", "DeleteRole",
        "DeleteRolePolicy", "DetachGroupPolicy", "DetachRolePolicy", "DetachUserPolicy",
        "GetInstanceProfile", "GetPolicy", "GetPolicyVersion", "GetRole", "ListAttachedRolePolicies",
        "ListEntitiesForPolicy", "ListInstanceProfilesForRole", "ListPolicies", "ListPolicyVersions",
        "ListRolePolicies", "ListRoles", "RemoveRoleFromInstanceProfile", "TagInstanceProfile",
        "TagPolicy", "TagRole",
    ],
    "sts": ["AssumeRole", "GetCallerIdentity"],
    "lambda": [
        "AddPermission", "CreateFunction", "DeleteFunction", "Invoke", "ListFunctions",
        "PutFunctionConcurrency",
    ],
    "scheduler": ["CreateSchedule", "DeleteSchedule", "GetSchedule", "ListSchedules", "UpdateSchedule"],
    "logs": ["CreateLogGroup", "DeleteLogGroup", "DescribeLogGroups"],
    "pricing": ["GetProducts"],
    "account": ["ListRegions"],
}

# Waiters the system uses; their operations must be in OPERATIONS.
WAITERS = {
    "ec2": ["InstanceRunning", "InstanceStopped", "InstanceTerminated"],
    "iam": ["RoleExists", "InstanceProfileExists"],
    "elbv2": ["LoadBalancerAvailable"],
}

# Traits the protocol layer reads; everything else in a shape, member or operation is dropped.
SHAPE_KEYS = {
    "type", "members", "member", "key", "value", "required", "locationName", "queryName",
    "flattened", "location", "payload", "streaming", "timestampFormat", "xmlNamespace",
    "resultWrapper", "xmlAttribute", "jsonvalue", "hostLabel", "idempotencyToken", "document",
    "union", "shape",
}
OPERATION_KEYS = {"name", "http", "input", "output", "endpoint", "httpChecksumRequired", "httpChecksum"}
METADATA_KEYS = {
    "apiVersion", "endpointPrefix", "globalEndpoint", "jsonVersion", "protocol", "serviceId",
    "signingName", "targetPrefix", "xmlNamespace", "uid",
}
CHUNK = 12000  # characters per string literal
DELIMITER = "kestro"


def trim(node):
    """A shape or member reference with only the traits the protocol layer reads."""
    out = {}
    for key, value in node.items():
        if key not in SHAPE_KEYS:
            continue
        if key == "members":
            value = {name: trim(member) for name, member in value.items()}
        elif key in ("member", "key", "value"):
            value = trim(value)
        out[key] = value
    return out


def reachable_shapes(shapes, roots):
    seen, stack = [], list(roots)
    while stack:
        name = stack.pop()
        if name in seen:
            continue
        seen.append(name)
        shape = shapes[name]
        refs = list(shape.get("members", {}).values())
        refs += [shape[k] for k in ("member", "key", "value") if k in shape]
        stack.extend(ref["shape"] for ref in refs)
    return seen


def trimmed_model(service_dir, service):
    model = json.loads((service_dir / "service-2.json").read_text())
    paginators = json.loads((service_dir / "paginators-1.json").read_text()).get("pagination", {})
    waiters_path = service_dir / "waiters-2.json"
    waiters = json.loads(waiters_path.read_text()).get("waiters", {}) if waiters_path.exists() else {}
    operations, roots = {}, []
    for name in OPERATIONS[service]:
        op = model["operations"][name]
        operations[name] = {k: v for k, v in op.items() if k in OPERATION_KEYS}
        for side in ("input", "output"):
            if side in op:
                operations[name][side] = trim(op[side])
                roots.append(op[side]["shape"])
    names = set(reachable_shapes(model["shapes"], roots))
    shapes = {n: trim(s) for n, s in model["shapes"].items() if n in names}
    kept_waiters = {}
    for name in WAITERS.get(service, []):
        waiter = waiters[name]
        if waiter["operation"] not in operations:
            raise SystemExit(f"{service}: waiter {name} calls {waiter['operation']}, not in OPERATIONS")
        kept_waiters[name] = waiter
    return {
        "metadata": {k: v for k, v in model["metadata"].items() if k in METADATA_KEYS},
        "operations": operations,
        "shapes": shapes,
        "paginators": {k: v for k, v in paginators.items() if k in operations},
        "waiters": kept_waiters,
    }


def cpp_identifier(service):
    return "".join(part.capitalize() for part in service.replace("-", "_").split("_"))


def model_source(service, document):
    text = json.dumps(document, separators=(",", ":"), ensure_ascii=True)
    if f'){DELIMITER}"' in text:
        raise SystemExit(f"{service}: model text contains the raw string delimiter")
    parts = [text[i:i + CHUNK] for i in range(0, len(text), CHUNK)]
    literals = ",\n".join(f'    R"{DELIMITER}({part}){DELIMITER}"' for part in parts)
    ident = cpp_identifier(service)
    return (
        "// Generated by gen_models.py from the official AWS API model; do not edit.\n"
        "// clang-format off\n"
        '#include "kestro_core/cloud/aws/protocol/embedded_models.h"\n\n'
        "namespace aws::embedded {\n\n"
        "namespace {\n"
        f"constexpr std::string_view kParts[] = {{\n{literals}}};\n"
        "}  // namespace\n\n"
        f'extern const EmbeddedModel k{ident}Model{{"{service}", kParts}};\n\n'
        "}  // namespace aws::embedded\n"
    )


def index_source(services):
    decls = "".join(f"extern const EmbeddedModel k{cpp_identifier(s)}Model;\n" for s in services)
    refs = ", ".join(f"&k{cpp_identifier(s)}Model" for s in services)
    return (
        "// Generated by gen_models.py; do not edit.\n"
        "// clang-format off\n"
        '#include "kestro_core/cloud/aws/protocol/embedded_models.h"\n\n'
        "namespace aws::embedded {\n\n"
        f"{decls}\n"
        "std::span<const EmbeddedModel* const> all_models() {\n"
        f"  static const EmbeddedModel* const kModels[] = {{{refs}}};\n"
        "  return kModels;\n"
        "}\n\n"
        "}  // namespace aws::embedded\n"
    )


def generated_files(reference):
    files = {}
    for service in OPERATIONS:
        document = trimmed_model(reference / "models" / service, service)
        files[f"model_{service.replace('-', '_')}.cpp"] = model_source(service, document)
    files["model_index.cpp"] = index_source(list(OPERATIONS))
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_ref = os.environ.get("KESTRO_AWS_REFERENCE", str(REPO_ROOT.parent / "shared" / "aws"))
    parser.add_argument("--reference", default=default_ref)
    parser.add_argument("--out", default=str(HERE / "generated"))
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    reference, out = pathlib.Path(args.reference), pathlib.Path(args.out)
    if not (reference / "models").is_dir():
        print(f"skipped: no AWS models under {reference}", file=sys.stderr)
        return 77 if args.check else 2
    files = generated_files(reference)
    if args.check:
        stale = [n for n, text in files.items()
                 if not (out / n).exists() or (out / n).read_text() != text]
        extra = [p.name for p in out.glob("model_*.cpp") if p.name not in files]
        for name in stale + extra:
            print(f"out of date: {name}", file=sys.stderr)
        return 1 if stale or extra else 0
    out.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (out / name).write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
