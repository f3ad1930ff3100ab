"""Account ListRegions, GetRegionOptStatus, EnableRegion and DisableRegion (moto lacks them).

The regions are those moto's EC2 knows in the aws partition: regions that need no opt-in are
ENABLED_BY_DEFAULT, the others DISABLED until EnableRegion (which takes effect at once). Tests that
want a smaller account set the enabled regions through the control API (`set_enabled`).
"""

from __future__ import annotations

import threading
from typing import Any

from . import extensions
from .errors import AwsError
from .paging import page

DEFAULT_PAGE = 20
_lock = threading.Lock()
_status: dict[str, str] = {}  # overrides of the default status


def _defaults() -> dict[str, str]:
    from moto.ec2.models.availability_zones_and_regions import RegionsAndZonesBackend

    return {r.name: "ENABLED_BY_DEFAULT" if r.opt_in_status == "opt-in-not-required" else "DISABLED"
            for r in RegionsAndZonesBackend.regions
            if r.endpoint.endswith(".amazonaws.com") and not r.name.startswith("us-gov-")}


def statuses() -> dict[str, str]:
    """Region name -> opt status, in name order."""
    with _lock:
        merged = dict(_defaults(), **_status)
    return dict(sorted(merged.items()))


def set_enabled(regions: list[str]) -> dict[str, str]:
    """Makes exactly `regions` enabled (ValueError for a region that does not exist)."""
    known = _defaults()
    unknown = [r for r in regions if r not in known]
    if unknown:
        raise ValueError(f"unknown region(s): {unknown}")
    with _lock:
        _status.clear()
        for name, default in known.items():
            enabled = default if default == "ENABLED_BY_DEFAULT" else "ENABLED"
            _status[name] = enabled if name in regions else "DISABLED"
    return statuses()


@extensions.on_reset
def _reset() -> None:
    with _lock:
        _status.clear()


def _region(params: dict[str, Any]) -> str:
    name = params.get("RegionName", "")
    if name not in _defaults():
        raise AwsError("ValidationException", f"The region {name} is not valid.")
    return name


@extensions.operation("account", "ListRegions")
def list_regions(call, bed) -> dict[str, Any]:
    wanted = call.params.get("RegionOptStatusContains")
    regions = [{"RegionName": name, "RegionOptStatus": status} for name, status in statuses().items()
               if not wanted or status in wanted]
    items, token = page(regions, call.params, DEFAULT_PAGE, maximum=50, invalid_code="ValidationException")
    return {"Regions": items, "NextToken": token}


@extensions.operation("account", "GetRegionOptStatus")
def get_region_opt_status(call, bed) -> dict[str, Any]:
    name = _region(call.params)
    return {"RegionName": name, "RegionOptStatus": statuses()[name]}


@extensions.operation("account", "EnableRegion")
def enable_region(call, bed) -> dict[str, Any]:
    name = _region(call.params)
    with _lock:
        if _defaults()[name] != "ENABLED_BY_DEFAULT":
            _status[name] = "ENABLED"
    return {}


@extensions.operation("account", "DisableRegion")
def disable_region(call, bed) -> dict[str, Any]:
    name = _region(call.params)
    if _defaults()[name] == "ENABLED_BY_DEFAULT":
        raise AwsError("ValidationException",
                       f"The region {name} is enabled by default and cannot be disabled.")
    with _lock:
        _status[name] = "DISABLED"
    return {}
