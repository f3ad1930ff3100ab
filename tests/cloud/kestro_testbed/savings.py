"""Lambda Invoke: the stack's spot-savings function, and every other function recorded only.

moto would run a function in a container; here no code runs. An invocation of a function that exists in
moto's Lambda is answered as AWS answers the invocation type (Event 202, RequestResponse 200, DryRun
204), and the call log keeps its payload. An unknown function gets ResourceNotFoundException, a payload
that is not JSON InvalidRequestContentException, as Lambda answers.

The function "{stack_id}-spot-savings-updater" is played by this module. Its payload (written by the
program) names the stack, its region, pairs [instance id, "open" | "close" | "check"], the request time
(ISO 8601) and fetch_only. For each stack it keeps the open/close/check records of the spot instances,
then writes two objects to the bucket named after the stack:

  cost/spot_savings_summary.json   {stack_id, stack_region, updated, instances, open_instances,
                                    spot_hours, on_demand_usd, spot_usd, savings_usd}
  cost/spot_savings_details.json   {instance id: {instance_type, availability_zone, state, spot_hours,
                                                  on_demand_usd, spot_usd, savings_usd, checks, events}}

Hours run from each open to its close (or to the request time while open); the prices are those of the
test bed's catalogue (prices.py). A RequestResponse invocation answers {"statusCode": 200, "body": JSON
text of {"info": {"summary", "details"}}}. A payload the function cannot use (a missing or mistyped
member, a pair that is not [id, action], another stack's id) or a missing bucket is the function's own
failure: X-Amz-Function-Error "Unhandled" with an errorMessage payload, as Lambda reports
a raised exception; Event invocations keep the failure in the stack's records ("errors").
"""

from __future__ import annotations

import datetime
import json
import threading
from typing import Any

from . import extensions, prices
from .errors import AwsError, Reply

SUFFIX = "-spot-savings-updater"
SUMMARY_KEY = "cost/spot_savings_summary.json"
DETAILS_KEY = "cost/spot_savings_details.json"
ACTIONS = ("open", "close", "check")

_lock = threading.Lock()
_stacks: dict[str, dict[str, Any]] = {}  # stack id -> {"instances": {...}, "errors": [...]}


class FunctionError(Exception):
    """The savings function failed; Lambda reports it as an unhandled error."""


@extensions.on_reset
def _reset() -> None:
    with _lock:
        _stacks.clear()


def records(stack_id: str) -> dict[str, Any]:
    with _lock:
        return json.loads(json.dumps(_stacks.get(stack_id, {"instances": {}, "errors": []})))


def _payload(stack_id: str, body: bytes) -> dict[str, Any]:
    payload = json.loads(body or b"null")  # the invocation has made sure it is JSON
    if not isinstance(payload, dict):
        raise FunctionError("payload must be a JSON object")
    types = {"stack_region": str, "stack_id": str, "spot_instances": list, "request_time": str,
             "fetch_only": bool}
    for name, kind in types.items():
        if not isinstance(payload.get(name), kind):
            raise FunctionError(f"'{name}' must be a {kind.__name__}")
    if payload["stack_id"] != stack_id:
        raise FunctionError(f"payload is for stack {payload['stack_id']}, this function serves {stack_id}")
    for pair in payload["spot_instances"]:
        if not (isinstance(pair, list) and len(pair) == 2 and all(isinstance(p, str) for p in pair)
                and pair[1] in ACTIONS):
            raise FunctionError(f"spot_instances entries must be [instance_id, open|close|check]: {pair!r}")
    try:
        moment = datetime.datetime.fromisoformat(payload["request_time"])
    except ValueError:
        raise FunctionError(f"request_time is not an ISO 8601 date-time: {payload['request_time']}") from None
    if moment.tzinfo is None:
        raise FunctionError("request_time carries no UTC offset")
    payload["moment"] = moment
    return payload


def _instance_facts(account: str, region: str, instance_id: str) -> tuple[str, str]:
    from moto.ec2.models import ec2_backends

    try:
        instance = ec2_backends[account][region].get_instance(instance_id)
        return instance.instance_type, instance._placement.zone
    except Exception:  # noqa: BLE001 - an instance that is gone keeps what was recorded before
        return "", ""


def _apply(account: str, stack: dict[str, Any], payload: dict[str, Any]) -> None:
    stamp = payload["moment"].timestamp()
    for instance_id, action in payload["spot_instances"]:
        entry = stack["instances"].setdefault(instance_id, {
            "instance_type": "", "availability_zone": "", "open_since": None, "spot_seconds": 0.0,
            "checks": 0, "events": []})
        instance_type, zone = _instance_facts(account, payload["stack_region"], instance_id)
        entry["instance_type"] = instance_type or entry["instance_type"]
        entry["availability_zone"] = zone or entry["availability_zone"]
        entry["events"].append([action, payload["request_time"]])
        if action == "open" and entry["open_since"] is None:
            entry["open_since"] = stamp
        elif action == "close" and entry["open_since"] is not None:
            entry["spot_seconds"] += max(0.0, stamp - entry["open_since"])
            entry["open_since"] = None
        elif action == "check":
            entry["checks"] += 1


def _figures(stack_id: str, region: str, stack: dict[str, Any], moment: datetime.datetime) -> tuple[dict, dict]:
    details, totals = {}, {"spot_hours": 0.0, "on_demand_usd": 0.0, "spot_usd": 0.0}
    for instance_id, entry in stack["instances"].items():
        seconds = entry["spot_seconds"]
        if entry["open_since"] is not None:
            seconds += max(0.0, moment.timestamp() - entry["open_since"])
        hours = seconds / 3600
        known = entry["instance_type"] in prices.catalogue() and entry["availability_zone"]
        on_demand, spot = 0.0, 0.0
        if known:
            on_demand = hours * prices.on_demand_usd(entry["instance_type"], region)
            spot = hours * prices.spot_usd(entry["instance_type"], region, entry["availability_zone"])
        details[instance_id] = {
            "instance_type": entry["instance_type"], "availability_zone": entry["availability_zone"],
            "state": "open" if entry["open_since"] is not None else "closed", "spot_hours": round(hours, 4),
            "on_demand_usd": round(on_demand, 4), "spot_usd": round(spot, 4),
            "savings_usd": round(on_demand - spot, 4), "checks": entry["checks"], "events": entry["events"]}
        for name, value in (("spot_hours", hours), ("on_demand_usd", on_demand), ("spot_usd", spot)):
            totals[name] += value
    summary = {"stack_id": stack_id, "stack_region": region, "updated": moment.isoformat(),
               "instances": len(details), "open_instances": sum(d["state"] == "open" for d in details.values()),
               **{k: round(v, 4) for k, v in totals.items()},
               "savings_usd": round(totals["on_demand_usd"] - totals["spot_usd"], 4)}
    return summary, details


def _store(account: str, stack_id: str, summary: dict, details: dict) -> None:
    from moto.s3.models import s3_backends

    backend = s3_backends[account]["aws"]
    if stack_id not in backend.buckets:
        raise FunctionError(f"NoSuchBucket: the bucket {stack_id} does not exist")
    backend.put_object(stack_id, SUMMARY_KEY, json.dumps(summary).encode("utf-8"))
    backend.put_object(stack_id, DETAILS_KEY, json.dumps(details).encode("utf-8"))


def run(account: str, stack_id: str, body: bytes) -> dict[str, Any]:
    """One invocation of a stack's savings function; its result, or FunctionError."""
    payload = _payload(stack_id, body)
    with _lock:
        stack = _stacks.setdefault(stack_id, {"instances": {}, "errors": []})
        _apply(account, stack, payload)
        summary, details = _figures(stack_id, payload["stack_region"], stack, payload["moment"])
    _store(account, stack_id, summary, details)
    return {"statusCode": 200, "body": json.dumps({"info": {"summary": summary, "details": details}})}


def _function(call) -> Any:
    from moto.awslambda.models import lambda_backends

    name = call.params.get("FunctionName", "")
    try:
        return lambda_backends[call.account_id][call.region].get_function(name, call.params.get("Qualifier"))
    except Exception:  # noqa: BLE001 - moto raises its own not-found error types
        raise AwsError("ResourceNotFoundException",
                       f"Function not found: arn:aws:lambda:{call.region}:{call.account_id}:function:{name}",
                       404) from None


@extensions.operation("lambda", "Invoke")
def invoke(call, bed) -> Reply:
    function = _function(call)
    try:
        json.loads(call.params.get("Payload") or b"{}")
    except ValueError as error:
        raise AwsError("InvalidRequestContentException",
                       f"Could not parse request body into json: {error}") from None
    kind = call.params.get("InvocationType", "RequestResponse")
    headers = {"Content-Type": "application/json", "X-Amz-Executed-Version": "$LATEST"}
    if kind == "DryRun":
        return 204, headers, b""
    result, failure = None, None
    if function.function_name.endswith(SUFFIX):
        stack_id = function.function_name[:-len(SUFFIX)]
        try:
            result = run(call.account_id, stack_id, call.params.get("Payload") or b"")
        except FunctionError as error:
            failure = {"errorMessage": str(error), "errorType": "FunctionError", "stackTrace": []}
            with _lock:
                _stacks.setdefault(stack_id, {"instances": {}, "errors": []})["errors"].append(str(error))
    if kind == "Event":
        return 202, headers, b""
    if failure is not None:
        return 200, dict(headers, **{"X-Amz-Function-Error": "Unhandled"}), json.dumps(failure).encode("utf-8")
    return 200, headers, json.dumps(result).encode("utf-8")
