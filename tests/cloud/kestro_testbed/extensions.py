"""Registry of our pieces: operations moto lacks, checks before and after moto answers, reset hooks.

Each piece is a small module that registers itself here when imported (see `pieces.py`):

  @operation("ec2", "DescribeCapacityReservations")
  def describe_capacity_reservations(call, bed): ...   # returns the result document (serialized in
                                                      # the service's wire format) or a raw Reply;
                                                      # raises AwsError for an error answer
  @before("lambda", "CreateFunction")                 # may raise AwsError to answer instead of moto
  @after("iam", "CreateRole")                         # sees moto's successful answer
  @on_reset                                            # clears the piece's own state
"""

from __future__ import annotations

from collections import defaultdict
from typing import Any, Callable

Handler = Callable[..., Any]

OPERATIONS: dict[tuple[str, str], Handler] = {}
BEFORE: dict[tuple[str, str], list[Handler]] = defaultdict(list)
AFTER: dict[tuple[str, str], list[Handler]] = defaultdict(list)
RESETS: list[Callable[[], None]] = []


def operation(service: str, name: str) -> Callable[[Handler], Handler]:
    def register(handler: Handler) -> Handler:
        OPERATIONS[(service, name)] = handler
        return handler
    return register


def before(service: str, name: str) -> Callable[[Handler], Handler]:
    def register(handler: Handler) -> Handler:
        BEFORE[(service, name)].append(handler)
        return handler
    return register


def after(service: str, name: str) -> Callable[[Handler], Handler]:
    def register(handler: Handler) -> Handler:
        AFTER[(service, name)].append(handler)
        return handler
    return register


def on_reset(hook: Callable[[], None]) -> Callable[[], None]:
    RESETS.append(hook)
    return hook
