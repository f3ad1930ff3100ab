"""The log of AWS calls the test bed received, for tests that check what a program sent.

Each entry holds the service, operation, region, access key id, the parameters as the API model names
them (JSON-safe: timestamps as ISO 8601 text, blobs as UTF-8 text when they are text, else base64),
the HTTP status of the answer and its error code. The log keeps the latest `LIMIT` calls.
"""

from __future__ import annotations

import base64
import datetime
import itertools
import threading
import time
from typing import Any

LIMIT = 20000


def json_safe(value: Any) -> Any:
    if isinstance(value, dict):
        return {str(k): json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    if isinstance(value, (datetime.datetime, datetime.date)):
        return value.isoformat()
    if isinstance(value, (bytes, bytearray)):
        try:
            return bytes(value).decode("utf-8")
        except UnicodeDecodeError:
            return {"base64": base64.b64encode(bytes(value)).decode("ascii")}
    if value is None or isinstance(value, (str, int, float, bool)):
        return value
    return str(value)


class CallLog:
    """Thread-safe list of call entries."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._entries: list[dict[str, Any]] = []
        self._seq = itertools.count(1)
        self.dropped = 0

    def open(self, service: str | None, operation: str | None, region: str, access_key: str | None,
             params: dict[str, Any]) -> dict[str, Any]:
        """Records a call as it arrives; the caller fills in `status` and `error_code` when answered."""
        entry = {"seq": next(self._seq), "time": time.time(), "service": service, "operation": operation,
                 "region": region, "access_key": access_key, "params": json_safe(params),
                 "status": None, "error_code": None}
        with self._lock:
            self._entries.append(entry)
            if len(self._entries) > LIMIT:
                self._entries.pop(0)
                self.dropped += 1
        return entry

    def select(self, service: str | None = None, operation: str | None = None,
               since: int = 0) -> list[dict[str, Any]]:
        with self._lock:
            return [dict(e) for e in self._entries
                    if (service is None or e["service"] == service)
                    and (operation is None or e["operation"] == operation) and e["seq"] > since]

    def clear(self) -> None:
        with self._lock:
            self._entries = []
            self.dropped = 0
