"""The control API under /_kestro (a path AWS never uses). JSON in, JSON out; see README.md.

  GET    /health                      {"status": "ok"}
  POST   /reset                       empty cloud, no rules, empty call log, no instance role
  GET    /faults   POST /faults       list / add a fault rule (see rules.py for the fields)
  DELETE /faults[/<id>]               remove all fault rules, or one
  GET    /latency  POST /latency      list / add a latency rule
  DELETE /latency[/<id>]
  GET    /calls?service=&operation=&since=   the call log;  DELETE /calls clears it
  GET    /unusable-roles  POST /unusable-roles {"count": N}   new IAM roles refused by the next N
                                      function or schedule creations that name them
  GET    /instance-role   POST /instance-role {"role_name", "policies"?, "region"?}
  DELETE /instance-role               the instance has no role
  GET    /regions     POST /regions {"enabled": [...]}   the account's regions; POST leaves exactly
                                      those regions enabled
  GET    /savings/<stack_id>          the savings function's records of a stack
"""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Any

from werkzeug.wrappers import Request

from . import pieces
from .errors import Reply

if TYPE_CHECKING:
    from .layer import TestBedLayer


def _json(status: int, document: Any) -> Reply:
    return status, {"Content-Type": "application/json"}, json.dumps(document, default=str).encode("utf-8")


class BadRequest(Exception):
    pass


def _body(request: Request) -> dict[str, Any]:
    data = request.get_data(cache=True)
    if not data.strip():
        return {}
    try:
        document = json.loads(data)
    except ValueError as error:
        raise BadRequest(f"body is not JSON: {error}") from None
    if not isinstance(document, dict):
        raise BadRequest("body must be a JSON object")
    return document


def _rules(bed: TestBedLayer, kind: str, request: Request, rest: list[str]) -> Reply:
    if request.method == "GET" and not rest:
        return _json(200, {"rules": bed.rules.list(kind)})
    if request.method == "POST" and not rest:
        try:
            rule = bed.rules.add(kind, _body(request))
        except (TypeError, ValueError) as error:
            raise BadRequest(str(error)) from None
        return _json(200, {"id": rule.id})
    if request.method == "DELETE" and len(rest) <= 1:
        return _json(200, {"removed": bed.rules.remove(kind, rest[0] if rest else None)})
    raise BadRequest("unknown rule request")


def _calls(bed: TestBedLayer, request: Request) -> Reply:
    if request.method == "DELETE":
        bed.calls.clear()
        return _json(200, {"calls": []})
    since = int(request.args.get("since", "0"))
    return _json(200, {"calls": bed.calls.select(request.args.get("service"), request.args.get("operation"),
                                                  since), "dropped": bed.calls.dropped})


def _instance_role(bed: TestBedLayer, request: Request) -> Reply:
    if request.method == "GET":
        return _json(200, {"role_name": bed.imds.role_name, "region": bed.imds.region})
    if request.method == "DELETE":
        return _json(200, bed.imds.set_role(None))
    body = _body(request)
    if not isinstance(body.get("role_name"), str):
        raise BadRequest("role_name (text) is required")
    try:
        return _json(200, bed.imds.set_role(body["role_name"], body.get("policies"), body.get("region")))
    except Exception as error:  # noqa: BLE001 - moto's IAM refusal (duplicate role, bad policy)
        raise BadRequest(f"cannot create the role: {error}") from None


def _unusable_roles(request: Request) -> Reply:
    if request.method == "POST":
        count = _body(request).get("count")
        if not isinstance(count, int) or count < 0:
            raise BadRequest("count (integer >= 0) is required")
        pieces.role_holds.set_count(count)
    return _json(200, {"count": pieces.role_holds.count()})


def _regions(request: Request) -> Reply:
    if request.method == "POST":
        enabled = _body(request).get("enabled")
        if not isinstance(enabled, list) or not all(isinstance(r, str) for r in enabled):
            raise BadRequest("enabled (list of region names) is required")
        try:
            return _json(200, {"regions": pieces.account.set_enabled(enabled)})
        except ValueError as error:
            raise BadRequest(str(error)) from None
    return _json(200, {"regions": pieces.account.statuses()})


def handle(bed: TestBedLayer, request: Request, path: str) -> Reply:
    """Answers one control request; `path` is what follows the control prefix."""
    parts = [p for p in path.split("/") if p]
    head, rest = (parts[0], parts[1:]) if parts else ("", [])
    try:
        if head == "health":
            return _json(200, {"status": "ok"})
        if head == "reset" and request.method == "POST":
            bed.reset()
            return _json(200, {"status": "reset"})
        if head in ("faults", "latency"):
            return _rules(bed, "fault" if head == "faults" else "latency", request, rest)
        if head == "calls":
            return _calls(bed, request)
        if head == "instance-role":
            return _instance_role(bed, request)
        if head == "unusable-roles":
            return _unusable_roles(request)
        if head == "regions":
            return _regions(request)
        if head == "savings" and len(rest) == 1:
            return _json(200, pieces.savings.records(rest[0]))
    except BadRequest as error:
        return _json(400, {"error": str(error)})
    return _json(404, {"error": f"no control endpoint {request.method} {path}"})
