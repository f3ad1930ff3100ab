"""Bad input reaches the client as the error AWS gives, also where moto is lax.

moto ignores parameters it does not know and fills in many it does not get. Before a call reaches moto
or our operations, its parameters are checked against botocore's model of the operation:
  - an operation the service does not have (query, EC2 and JSON protocols);
  - a body or value that cannot be read (malformed JSON, text where a number belongs);
  - a parameter the operation does not have, at any depth;
  - a missing required parameter, a value of the wrong type, a too-short text or list, a number out
    of range (botocore's own ParamValidator, the checks an SDK makes before sending).
The error codes are the protocol family's: EC2 answers UnknownParameter, MissingParameter and
InvalidParameterValue; the query services ValidationError; the JSON services ValidationException, and
SerializationException for a body that is not JSON or a value of the wrong JSON type. S3 requests are
left to moto.
"""

from __future__ import annotations

import json
from typing import Any

from botocore.validate import ParamValidator

from .errors import AwsError
from .wire import Call, botocore_model

_SKIPPED_SERVICES = {"s3"}
_QUERY_CONTROL_KEYS = {"Action", "Version"}


def _fail(protocol: str, kind: str, message: str) -> AwsError:
    if protocol == "ec2":
        code = {"unknown": "UnknownParameter", "missing": "MissingParameter"}.get(kind, "InvalidParameterValue")
    elif protocol == "query":
        code = "ValidationError"
    else:
        code = "SerializationException" if kind == "malformed" else "ValidationException"
    return AwsError(code, message)


# -- query and EC2 protocols: every form key must name a member ------------------------------------------

def _query_name(shape: Any, default: str, protocol: str) -> str:
    serialization = shape.serialization
    if protocol == "ec2":
        if "queryName" in serialization:
            return serialization["queryName"]
        name = serialization.get("name")
        return name[0].upper() + name[1:] if name else default
    return serialization.get("name", default)


def _query_key_known(shape: Any, parts: list[str], protocol: str) -> bool:
    if not parts:
        return True
    if shape.type_name == "structure":
        for name, member in shape.members.items():
            if _query_name(member, name, protocol) == parts[0]:
                return _query_key_known(member, parts[1:], protocol)
        return False
    if shape.type_name in ("list", "map"):
        if protocol == "query" and not shape.serialization.get("flattened"):
            wrapper = shape.member.serialization.get("name", "member") if shape.type_name == "list" else "entry"
            if parts[0] != wrapper:
                return False
            parts = parts[1:]
        if not parts or not parts[0].isdigit():
            return False
        if shape.type_name == "list":
            return _query_key_known(shape.member, parts[1:], protocol)
        rest = parts[1:]
        if rest and rest[0] == shape.key.serialization.get("name", "key"):
            return len(rest) == 1
        return bool(rest) and rest[0] == shape.value.serialization.get("name", "value") and \
            _query_key_known(shape.value, rest[1:], protocol)
    return False


def _check_query_keys(call: Call, shape: Any) -> None:
    from .wire import _form_values

    for key in _form_values(call.request, call.body).keys():
        if key in _QUERY_CONTROL_KEYS:
            continue
        if shape is None or not _query_key_known(shape, key.split("."), call.protocol):
            raise _fail(call.protocol, "unknown", f"The parameter {key} is not recognized")


# -- JSON protocols: the body as sent, plus the members carried in the URI, query and headers -------------

def _json_body(call: Call) -> Any:
    try:
        return json.loads(call.body) if call.body.strip() else {}
    except ValueError as error:
        raise _fail(call.protocol, "malformed", f"Could not parse request body into json: {error}") from None


def _json_document(call: Call, shape: Any) -> dict[str, Any]:
    payload = shape.serialization.get("payload")
    # A blob or text payload (Lambda's Invoke) is the body itself, not JSON members.
    body = _json_body(call) if not payload or shape.members[payload].type_name == "structure" else None
    if call.protocol == "json":
        if not isinstance(body, dict):
            raise _fail(call.protocol, "malformed", "The request body must be a JSON object.")
        return body
    document: dict[str, Any] = {}
    for name, member in shape.members.items():
        if "location" in member.serialization and name in call.params:
            document[name] = call.params[name]
    if payload:
        if shape.members[payload].type_name == "structure":
            document[payload] = body
        elif payload in call.params:
            document[payload] = call.params[payload]
        return document
    if not isinstance(body, dict):
        raise _fail(call.protocol, "malformed", "The request body must be a JSON object.")
    by_wire_name = {m.serialization.get("name", n): n for n, m in shape.members.items()
                    if "location" not in m.serialization}
    for key, value in body.items():
        document[by_wire_name.get(key, key)] = value
    return document


def _report(call: Call, document: dict[str, Any], shape: Any) -> None:
    report = ParamValidator().validate(document, shape)
    if not report.has_errors():
        return
    kind, name, details = report._errors[0]
    if kind == "missing required field":
        where = f"{name.lstrip('.')}." if name else ""
        raise _fail(call.protocol, "missing",
                    f"The request must contain the parameter {where}{details['required_name']}")
    if kind == "unknown field":
        where = f"{name.lstrip('.')}." if name else ""
        raise _fail(call.protocol, "unknown",
                    f"The parameter {where}{details['unknown_param']} is not recognized")
    # A JSON value of the wrong type does not deserialize at all on AWS's side.
    problem = "malformed" if kind == "invalid type" and call.protocol in ("json", "rest-json") else "invalid"
    last = report.generate_report().splitlines()[-1]
    raise _fail(call.protocol, problem, f"1 validation error detected: {last}")


def check(call: Call) -> None:
    """Raises the AwsError AWS would answer for bad input; quiet for a call that is well formed."""
    model = botocore_model(call.service) if call.service else None
    if model is None or call.service in _SKIPPED_SERVICES:
        return
    if call.operation not in model.operation_names:
        if call.protocol in ("ec2", "query", "json"):
            code = "UnknownOperationException" if call.protocol == "json" else "InvalidAction"
            raise AwsError(code, f"The action {call.operation} is not valid for this web service.")
        return
    if call.parse_error:
        raise _fail(call.protocol, "malformed", f"The request could not be read: {call.parse_error}")
    shape = model.operation_model(call.operation).input_shape
    if call.protocol in ("ec2", "query"):
        _check_query_keys(call, shape)
        if shape is not None:
            _report(call, call.params, shape)
    elif shape is not None:
        _report(call, _json_document(call, shape), shape)
