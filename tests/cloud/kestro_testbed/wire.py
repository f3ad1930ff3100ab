"""Decoding of an incoming AWS request: service, region, operation and parameters.

Every later piece of the layer (signature check, validation, faults, call log, our operations) works on
the `Call` made here, so the wire format is read once, with botocore's models and moto's own request
parsers. The service comes from the SigV4 credential scope (Authorization header or X-Amz-Credential),
as AWS and moto's server route it.
"""

from __future__ import annotations

import functools
import re
from dataclasses import dataclass, field
from typing import Any
from urllib.parse import parse_qsl, unquote

import botocore.session
from moto.core.parse import PROTOCOL_PARSERS
from moto.core.request import determine_request_protocol
from moto.core.utils import get_service_model as moto_service_model
from werkzeug.datastructures import MultiDict
from werkzeug.wrappers import Request

# Signing names whose botocore service name differs. Elastic Load Balancing signs both API versions
# with one name; the Version parameter tells them apart.
_SIGNING_TO_SERVICE = {
    "elasticfilesystem": "efs",
    "elasticloadbalancing": "elbv2",
    "execute-api": "apigateway",
    "monitoring": "cloudwatch",
    "states": "stepfunctions",
}
_ELB_CLASSIC_VERSION = "2012-06-01"
_QUERY_AUTH_KEYS = {"X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires",
                    "X-Amz-SignedHeaders", "X-Amz-Signature", "X-Amz-Security-Token"}


@dataclass
class Credential:
    """The SigV4 credential scope and signature a request carries."""

    access_key: str
    date: str
    region: str
    signing_name: str
    signed_headers: list[str]
    signature: str
    in_query: bool  # presigned URL rather than an Authorization header


@dataclass
class Call:
    """One AWS API request as the layer sees it."""

    request: Request
    body: bytes
    credential: Credential | None
    service: str | None = None  # botocore service name, e.g. "ec2", "lambda"
    region: str = "us-east-1"
    protocol: str | None = None
    operation: str | None = None
    params: dict[str, Any] = field(default_factory=dict)
    url_params: dict[str, str] = field(default_factory=dict)
    parse_error: str | None = None  # a body or parameter the model could not read
    facts: dict[str, Any] = field(default_factory=dict)  # see facts.py

    @property
    def access_key(self) -> str | None:
        return self.credential.access_key if self.credential else None

    @property
    def account_id(self) -> str:
        """The account moto files the caller's resources under (its default for keys it did not issue)."""
        from moto.iam.models import get_account_id_from

        return get_account_id_from(self.access_key or "")


@functools.lru_cache(maxsize=None)
def _botocore_session() -> botocore.session.Session:
    return botocore.session.get_session()


@functools.lru_cache(maxsize=None)
def botocore_model(service: str):
    """botocore's own model of a service (the reference for validation); None when unknown."""
    try:
        return _botocore_session().get_service_model(service)
    except Exception:  # noqa: BLE001 - unknown service names are expected here
        return None


def parse_credential(request: Request) -> Credential | None:
    """Reads the SigV4 credential from the Authorization header or the query; None when unsigned."""
    auth = request.headers.get("Authorization", "")
    if auth.startswith("AWS4-HMAC-SHA256 "):
        fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(",")
                      if "=" in part)
        scope = fields.get("Credential", "").split("/")
        if len(scope) != 5:
            return None
        return Credential(scope[0], scope[1], scope[2], scope[3],
                          fields.get("SignedHeaders", "").split(";"), fields.get("Signature", ""), False)
    if "X-Amz-Credential" in request.args:
        scope = request.args["X-Amz-Credential"].split("/")
        if len(scope) != 5:
            return None
        return Credential(scope[0], scope[1], scope[2], scope[3],
                          request.args.get("X-Amz-SignedHeaders", "").split(";"),
                          request.args.get("X-Amz-Signature", ""), True)
    return None


def _form_values(request: Request, body: bytes) -> MultiDict:
    values = MultiDict((k, v) for k, v in request.args.items(multi=True) if k not in _QUERY_AUTH_KEYS)
    if request.mimetype == "application/x-www-form-urlencoded":
        values.update(MultiDict(parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True)))
    return values


def _service_name(signing_name: str, values: MultiDict) -> str:
    service = _SIGNING_TO_SERVICE.get(signing_name, signing_name)
    if service == "elbv2" and values.get("Version") == _ELB_CLASSIC_VERSION:
        service = "elb"
    return service


@dataclass
class _Route:
    method: str
    pattern: re.Pattern
    query: dict[str, str]
    headers: list[str]
    operation: str
    score: tuple


def _compile_uri(path: str) -> tuple[re.Pattern, int]:
    parts = []
    for piece in re.split(r"(\{[^}]+\})", path):
        if piece.startswith("{"):
            name = piece[1:-1]
            greedy = name.endswith("+")
            name = name.rstrip("+")
            parts.append(f"(?P<{re.sub(r'[^A-Za-z0-9_]', '_', name)}>{'.+' if greedy else '[^/]+'})")
        else:
            parts.append(re.escape(piece))
    literal = sum(len(p) for p in re.split(r"\{[^}]+\}", path))
    return re.compile("^" + "".join(parts).rstrip("/") + "/?$"), literal


def _required_headers(shape) -> list[str]:
    if shape is None:
        return []
    return [shape.members[m].serialization.get("name", m) for m in shape.required_members
            if shape.members[m].serialization.get("location") == "header"]


@functools.lru_cache(maxsize=None)
def _rest_routes(service: str) -> list[_Route]:
    model = botocore_model(service)
    routes = []
    for name in model.operation_names:
        http = model.operation_model(name).http
        path, _, query = http.get("requestUri", "/").partition("?")
        # botocore adds x-id to some S3 URIs for its own bookkeeping; clients need not send it.
        required = {k: v for k, v in parse_qsl(query, keep_blank_values=True) if k != "x-id"}
        # Operations on one URI differ by a required header (CopyObject's x-amz-copy-source).
        headers = _required_headers(model.operation_model(name).input_shape)
        pattern, literal = _compile_uri(path)
        routes.append(_Route(http.get("method", "POST"), pattern, required, headers, name,
                             (len(required) + len(headers), literal, -path.count("{"))))
    routes.sort(key=lambda r: r.score, reverse=True)
    return routes


def _match_rest(service: str, request: Request) -> tuple[str | None, dict[str, str]]:
    path = request.environ.get("RAW_URI", request.path).split("?", 1)[0] or "/"
    for route in _rest_routes(service):
        if route.method != request.method:
            continue
        if any(k not in request.args or (v and request.args.get(k) != v) for k, v in route.query.items()):
            continue
        if any(h not in request.headers for h in route.headers):
            continue
        match = route.pattern.match(path)
        if match:
            return route.operation, {k: unquote(v) for k, v in match.groupdict().items()}
    return None, {}


def _operation(call: Call, values: MultiDict) -> tuple[str | None, dict[str, str]]:
    if call.protocol in ("ec2", "query"):
        return values.get("Action"), {}
    if call.protocol == "json":
        target = call.request.headers.get("X-Amz-Target", "")
        return (target.rsplit(".", 1)[-1] or None), {}
    return _match_rest(call.service, call.request)


def decode(request: Request, body: bytes) -> Call:
    """Builds the Call of a request. Service and operation stay None when the request does not tell."""
    call = Call(request=request, body=body, credential=parse_credential(request))
    if call.credential is None:
        return call
    values = _form_values(request, body)
    call.service = _service_name(call.credential.signing_name, values)
    call.region = call.credential.region
    model = botocore_model(call.service)
    if model is None:
        return call
    try:
        call.protocol = determine_request_protocol(model, request.content_type or "")
    except NotImplementedError:
        call.protocol = model.protocol
    call.operation, call.url_params = _operation(call, values)
    if call.operation not in model.operation_names:
        return call
    _parse_params(call, values)
    return call


def _parse_params(call: Call, values: MultiDict) -> None:
    model = moto_service_model(call.service)
    parser = PROTOCOL_PARSERS[call.protocol](model.operation_model(call.operation))
    try:
        call.params = dict(parser.parse({
            "method": call.request.method,
            "values": values,
            "headers": call.request.headers,
            "body": call.body,
            "url_path": call.request.path,
            "url_params": call.url_params,
        }))
    except Exception as error:  # noqa: BLE001 - any parse failure is the client's malformed input
        call.parse_error = f"{type(error).__name__}: {error}"
