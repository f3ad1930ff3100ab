"""Pagination of our operations' lists: opaque NextToken values holding an offset."""

from __future__ import annotations

import base64
import itertools
from typing import Any, Iterable

from .errors import AwsError


def page(items: Iterable[Any], params: dict[str, Any], default: int, maximum: int | None = None,
         invalid_code: str = "InvalidParameterValue") -> tuple[list[Any], str | None]:
    """One page of `items` (any iterable: only what the page needs is drawn) as MaxResults and
    NextToken in `params` ask; the token of the next page is None on the last page. A token this
    module did not issue, or a MaxResults out of range, is refused with `invalid_code`."""
    size = params.get("MaxResults", default)
    if size < 1 or (maximum is not None and size > maximum):
        raise AwsError(invalid_code, f"MaxResults must be between 1 and {maximum or 'any'}; got {size}.")
    start = 0
    if params.get("NextToken"):
        try:
            kind, offset = base64.urlsafe_b64decode(params["NextToken"].encode()).decode().split(":")
            start = int(offset)
            if kind != "offset" or start < 0:
                raise ValueError
        except (ValueError, UnicodeDecodeError):
            raise AwsError(invalid_code, "The pagination token is not valid.") from None
    end = start + size
    window = list(itertools.islice(items, start, end + 1))
    token = base64.urlsafe_b64encode(f"offset:{end}".encode()).decode() if len(window) > size else None
    return window[:size], token
