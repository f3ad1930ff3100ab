"""New IAM roles that Lambda and EventBridge Scheduler cannot use yet.

On AWS a freshly created role takes a few seconds before other services may assume it: CreateFunction
answers InvalidParameterValueException and CreateSchedule answers ValidationException meanwhile. With
a count N set through the control API, every role created from then on is refused by the next N
function or schedule creations that name it; each refusal uses up one. Count 0 (the default) turns
this off for roles created later.
"""

from __future__ import annotations

import threading

from . import extensions
from .errors import AwsError

_lock = threading.Lock()
_count = 0
_held: dict[str, int] = {}  # role ARN -> refusals left


def set_count(count: int) -> None:
    global _count
    with _lock:
        _count = count


def count() -> int:
    with _lock:
        return _count


@extensions.on_reset
def _reset() -> None:
    set_count(0)
    with _lock:
        _held.clear()


@extensions.after("iam", "CreateRole")
def _role_created(call, bed, reply) -> None:
    import re

    match = re.search(rb"<Arn>([^<]+)</Arn>", reply[2])
    with _lock:
        if match and _count > 0:
            _held[match.group(1).decode("utf-8")] = _count


def _take(role_arn: str | None) -> bool:
    with _lock:
        left = _held.get(role_arn or "", 0)
        if left <= 0:
            return False
        _held[role_arn] = left - 1
        return True


@extensions.before("lambda", "CreateFunction")
def _function(call, bed) -> None:
    if _take(call.params.get("Role")):
        raise AwsError("InvalidParameterValueException",
                       "The role defined for the function cannot be assumed by Lambda.")


@extensions.before("scheduler", "CreateSchedule")
def _schedule(call, bed) -> None:
    if _take((call.params.get("Target") or {}).get("RoleArn")):
        raise AwsError("ValidationException",
                       "The execution role you provide must allow AWS EventBridge Scheduler to assume the "
                       "role.")
