"""Fault and latency rules set through the control API.

A rule names the calls it applies to (service, operation, region and a match on parameters) and what
happens to them: an error answer (code, message, HTTP status) or a delay before the call proceeds.
`count` limits how many calls a rule acts on; `probability` makes it act on a share of them, drawn
from a seeded generator so that a test can repeat a run. Rules are kept in the order they were added;
the first matching fault wins, and every matching delay adds up.
"""

from __future__ import annotations

import itertools
import random
import threading
from dataclasses import asdict, dataclass, field
from typing import Any

from .errors import AwsError


def _text(value: Any) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def values_at(document: Any, path: str) -> list[Any]:
    """Values found at a dotted path. A list step without an index looks into every element, so
    "TagSpecifications.Tags.Key" reaches every tag key and "Filters.0.Name" only the first filter's;
    a list found at the end gives its elements."""
    found = [document]
    for part in path.split(".") if path else []:
        step = []
        for value in found:
            if isinstance(value, list) and part.isdigit():
                step.extend(value[int(part):int(part) + 1])
                continue
            candidates = value if isinstance(value, list) else [value]
            step.extend(c[part] for c in candidates if isinstance(c, dict) and part in c)
        found = step
    flat = []
    for value in found:
        flat.extend(value if isinstance(value, list) else [value])
    return flat


@dataclass
class Rule:
    id: str
    kind: str  # "fault" or "latency"
    service: str | None = None
    operation: str | None = None
    region: str | None = None
    match: dict[str, Any] = field(default_factory=dict)
    error_code: str = "InternalError"
    message: str = "Injected fault."
    http_status: int = 500
    seconds: float = 0.0
    count: int | None = None  # None: no limit
    probability: float = 1.0
    hits: int = 0

    def applies_to(self, service: str | None, operation: str | None, region: str,
                   params: dict[str, Any]) -> bool:
        if self.service is not None and self.service != service:
            return False
        if self.operation is not None and self.operation != operation:
            return False
        if self.region is not None and self.region != region:
            return False
        for path, expected in self.match.items():
            wanted = {_text(v) for v in (expected if isinstance(expected, list) else [expected])}
            if not any(_text(v) in wanted for v in values_at(params, path)):
                return False
        return True


_FIELDS = {"service", "operation", "region", "match", "error_code", "message", "http_status", "seconds",
           "count", "probability"}


class Rules:
    """The rule list. Thread-safe: requests are served on many threads."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._rules: list[Rule] = []
        self._ids = itertools.count(1)
        self._random = random.Random(0)

    def add(self, kind: str, rule_fields: dict[str, Any]) -> Rule:
        """Adds a rule from a control request; ValueError names a field that is not understood."""
        unknown = set(rule_fields) - _FIELDS - {"seed"}
        if unknown:
            raise ValueError(f"unknown field(s): {sorted(unknown)}")
        if kind == "fault" and "error_code" not in rule_fields:
            raise ValueError("a fault needs error_code")
        if kind == "latency" and "seconds" not in rule_fields:
            raise ValueError("a latency rule needs seconds")
        if not isinstance(rule_fields.get("match", {}), dict):
            raise ValueError("match must be an object of parameter path to value")
        with self._lock:
            if "seed" in rule_fields:
                self._random.seed(rule_fields["seed"])
            rule = Rule(id=f"{kind[0]}-{next(self._ids)}", kind=kind,
                        **{k: v for k, v in rule_fields.items() if k in _FIELDS})
            self._rules.append(rule)
            return rule

    def list(self, kind: str) -> list[dict[str, Any]]:
        with self._lock:
            return [asdict(r) for r in self._rules if r.kind == kind]

    def remove(self, kind: str, rule_id: str | None = None) -> int:
        with self._lock:
            before = len(self._rules)
            self._rules = [r for r in self._rules
                           if r.kind != kind or (rule_id is not None and r.id != rule_id)]
            return before - len(self._rules)

    def clear(self) -> None:
        with self._lock:
            self._rules = []
            self._random.seed(0)

    def _fire(self, rule: Rule) -> bool:
        if rule.count is not None and rule.hits >= rule.count:
            return False
        if rule.probability < 1.0 and self._random.random() >= rule.probability:
            return False
        rule.hits += 1
        return True

    def decide(self, service: str | None, operation: str | None, region: str,
               params: dict[str, Any]) -> tuple[float, AwsError | None]:
        """The delay to add and the fault to answer with (None: let the call through)."""
        delay, fault = 0.0, None
        with self._lock:
            for rule in self._rules:
                if not rule.applies_to(service, operation, region, params):
                    continue
                if rule.kind == "latency" and self._fire(rule):
                    delay += rule.seconds
                elif rule.kind == "fault" and fault is None and self._fire(rule):
                    fault = AwsError(rule.error_code, rule.message, rule.http_status)
        return delay, fault
