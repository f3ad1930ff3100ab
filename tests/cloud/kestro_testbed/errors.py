"""AWS error replies in each protocol's wire format, and the error type the layer raises for them.

The layer answers faults, signature failures, bad input and the failures of our own operations with
these bodies, shaped as the service would shape them, so a client parses them with its normal code.
"""

from __future__ import annotations

import json
import uuid
from xml.sax.saxutils import escape

Reply = tuple[int, dict[str, str], bytes]


class AwsError(Exception):
    """An error answer: code, message and HTTP status (400 unless the code says otherwise)."""

    def __init__(self, code: str, message: str, status: int = 400):
        super().__init__(f"{code}: {message}")
        self.code = code
        self.message = message
        self.status = status


def request_id() -> str:
    return str(uuid.uuid4())


def error_reply(protocol: str | None, error: AwsError) -> Reply:
    """The reply carrying `error` in the protocol's format (XML of the query family when unknown)."""
    rid = request_id()
    code, message = escape(error.code), escape(error.message)
    headers = {"x-amzn-RequestId": rid}
    if protocol == "ec2":
        body = (f'<?xml version="1.0" encoding="UTF-8"?>\n<Response><Errors><Error><Code>{code}</Code>'
                f"<Message>{message}</Message></Error></Errors><RequestID>{rid}</RequestID></Response>")
        headers["Content-Type"] = "text/xml;charset=UTF-8"
    elif protocol == "json":
        body = json.dumps({"__type": error.code, "message": error.message})
        headers["Content-Type"] = "application/x-amz-json-1.1"
    elif protocol == "rest-json":
        body = json.dumps({"message": error.message})
        headers["Content-Type"] = "application/json"
        headers["x-amzn-ErrorType"] = error.code
    elif protocol == "rest-xml":
        body = (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code><Message>{message}'
                f"</Message><RequestId>{rid}</RequestId></Error>")
        headers["Content-Type"] = "application/xml"
        headers["x-amz-request-id"] = rid
    else:
        kind = "Receiver" if error.status >= 500 else "Sender"
        body = (f'<?xml version="1.0" encoding="UTF-8"?>\n<ErrorResponse><Error><Type>{kind}</Type>'
                f"<Code>{code}</Code><Message>{message}</Message></Error>"
                f"<RequestId>{rid}</RequestId></ErrorResponse>")
        headers["Content-Type"] = "text/xml"
    return error.status, headers, body.encode("utf-8")
