"""The WSGI layer in front of moto's server application.

Every request passes through here, in this order:
  1. the control API (`CONTROL_PREFIX`) and the instance metadata service are answered here;
  2. an AWS call is decoded (`wire.decode`) and entered in the call log;
  3. its signature is checked with botocore's signer (`signature.check`);
  4. its parameters are checked against botocore's model (`validation.check`);
  5. latency and fault rules apply (`rules.Rules.decide`);
  6. `before` checks of our pieces run; then one of our operations answers, or moto does;
  7. `after` hooks see moto's successful answers; the call log gets the status and error code.

Thread-safety: the werkzeug server runs each request on its own thread; shared state lives in
`Rules`, `CallLog` and the pieces, each with its own lock.
"""

from __future__ import annotations

import io
import re
import threading
import time
import traceback
from typing import Any, Callable, Iterable

from moto.core.serialize import SerializationContext, get_serializer_class
from moto.core.utils import get_service_model as moto_service_model
from werkzeug.wrappers import Request

from . import control, extensions, facts, imds, signature, validation, wire
from .calllog import CallLog
from .errors import AwsError, Reply, error_reply, request_id
from .rules import Rules

CONTROL_PREFIX = "/_kestro"
_ERROR_CODE_PATTERNS = [re.compile(rb"<Code>([^<]+)</Code>"), re.compile(rb'"__type"\s*:\s*"([^"]+)"')]


def serialize_result(call: wire.Call, result: Any) -> Reply:
    """A result document in the wire format of the call's service and protocol (moto's serializers)."""
    model = moto_service_model(call.service)
    serializer = get_serializer_class(model.service_name, call.protocol)(
        operation_model=model.operation_model(call.operation), context=SerializationContext(request_id()))
    out = serializer.serialize(result)
    body = out["body"]
    return out["status_code"], dict(out["headers"]), body.encode("utf-8") if isinstance(body, str) else body


def _error_code(headers: dict[str, str], body: bytes) -> str | None:
    for name, value in headers.items():
        if name.lower() == "x-amzn-errortype":
            return value.split(":", 1)[0]
    for pattern in _ERROR_CODE_PATTERNS:
        match = pattern.search(body[:4096])
        if match:
            return match.group(1).decode("utf-8", "replace").rsplit("#", 1)[-1]
    return None


class TestBedLayer:
    """WSGI application: our layer around `moto_app`."""

    def __init__(self, moto_app: Callable) -> None:
        self.moto_app = moto_app
        self.rules = Rules()
        self.calls = CallLog()
        self.imds = imds.MetadataService()
        self.reset_lock = threading.Lock()

    # -- entry ---------------------------------------------------------------------------------------

    def __call__(self, environ: dict[str, Any], start_response: Callable) -> Iterable[bytes]:
        path = environ.get("PATH_INFO", "")
        if path == CONTROL_PREFIX or path.startswith(CONTROL_PREFIX + "/"):
            status, headers, body = control.handle(self, Request(environ), path[len(CONTROL_PREFIX):])
        elif path.startswith("/latest/") and not wire.parse_credential(Request(environ)):
            # Unsigned: the metadata service (a signed "/latest/..." is an S3 bucket named "latest").
            status, headers, body = self._metadata(Request(environ))
        else:
            status, headers, body = self._aws_call(environ)
        if environ.get("REQUEST_METHOD") == "HEAD":
            # A HEAD answer carries the length of what GET would send (an S3 object's size).
            body = b""
        else:
            headers = {k: v for k, v in headers.items() if k.lower() != "content-length"}
            headers["Content-Length"] = str(len(body))
        start_response(f"{status} {_reason(status)}", list(headers.items()))
        return [body]

    def reset(self) -> None:
        """Back to an empty cloud: moto's backends, our pieces, rules, the call log, the metadata role."""
        from moto.moto_api._internal.models import moto_api_backend

        with self.reset_lock:
            moto_api_backend.reset()
            for hook in extensions.RESETS:
                hook()
            self.rules.clear()
            self.calls.clear()
            self.imds.reset()

    # -- instance metadata ---------------------------------------------------------------------------

    def _metadata(self, request: Request) -> Reply:
        operation = "GetToken" if request.path == imds.TOKEN_PATH else "GetMetadata"
        params = {"path": request.path[len(imds.METADATA_PREFIX):]} if operation == "GetMetadata" else {}
        entry = self.calls.open("imds", operation, "", None, params)
        delay, fault = self.rules.decide("imds", operation, "", params)
        if delay:
            time.sleep(delay)
        if fault is not None:
            reply = fault.status, {"Content-Type": "text/plain"}, fault.message.encode("utf-8")
        else:
            reply = self.imds.answer(request)
        entry["status"] = reply[0]
        return reply

    # -- AWS calls -----------------------------------------------------------------------------------

    def _aws_call(self, environ: dict[str, Any]) -> Reply:
        request = Request(environ)
        body = request.get_data(cache=True)
        try:
            call = wire.decode(request, body)
            call.facts = facts.facts(call)
        except Exception as error:  # noqa: BLE001 - a request too odd to read is the client's fault
            return error_reply(None, AwsError("MalformedRequest", f"The request could not be read: {error!r}"))
        entry = self.calls.open(call.service, call.operation, call.region, call.access_key, call.params)
        entry.update(call.facts)
        try:
            reply = self._answer(call, environ, body)
        except AwsError as error:
            reply = error_reply(call.protocol, error)
        except Exception as error:  # noqa: BLE001 - a fault of the test bed itself: answer as AWS would
            traceback.print_exc()
            reply = error_reply(call.protocol, AwsError("InternalError", f"test bed failure: {error!r}", 500))
        entry["status"] = reply[0]
        if reply[0] >= 400:
            entry["error_code"] = _error_code(reply[1], reply[2])
        return reply

    def _answer(self, call: wire.Call, environ: dict[str, Any], body: bytes) -> Reply:
        signature.check(call, self.known_key(call.access_key) if call.credential else None)
        validation.check(call)
        delay, fault = self.rules.decide(call.service, call.operation, call.region,
                                         dict(call.params, **call.facts))
        if delay:
            time.sleep(delay)
        if fault is not None:
            raise fault
        key = (call.service, call.operation)
        for check in extensions.BEFORE.get(key, []):
            check(call, self)
        handler = extensions.OPERATIONS.get(key)
        if handler is not None:
            result = handler(call, self)
            return result if isinstance(result, tuple) else serialize_result(call, result)
        reply = self._moto(environ, body)
        if reply[0] < 300:
            for hook in extensions.AFTER.get(key, []):
                hook(call, self, reply)
        return reply

    def known_key(self, access_key: str) -> signature.KnownKey | None:
        if access_key == signature.TEST_ACCESS_KEY_ID:
            return signature.KnownKey(signature.TEST_SECRET_ACCESS_KEY)
        return self.imds.known_key(access_key) or signature.moto_key(access_key)

    def _moto(self, environ: dict[str, Any], body: bytes) -> Reply:
        environ["wsgi.input"] = io.BytesIO(body)
        environ["CONTENT_LENGTH"] = str(len(body))
        captured: dict[str, Any] = {}

        def start_response(status: str, headers: list[tuple[str, str]], exc_info: Any = None) -> None:
            captured["status"] = int(status.split(" ", 1)[0])
            captured["headers"] = headers

        chunks = self.moto_app(environ, start_response)
        try:
            data = b"".join(chunks)
        finally:
            if hasattr(chunks, "close"):
                chunks.close()
        headers = {}
        for name, value in captured["headers"]:
            if name.lower() not in ("transfer-encoding", "connection"):
                headers[name] = value
        return captured["status"], headers, data


def _reason(status: int) -> str:
    from http import HTTPStatus

    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return "Status"

