"""EC2 DescribeSpotPriceHistory with a price per zone (moto answers one price for every zone and
ignores the zone it is asked about).

Prices never change here, so each zone, type and product description has one record: the price in
effect at the end of the asked window (EndTime, or now), dated at the top of the hour before it. Only
zones that offer the type have a price. Prices come from prices.spot_usd.
"""

from __future__ import annotations

import datetime
import fnmatch
from typing import Any

from . import extensions, prices
from .paging import page

PRODUCTS = ("Linux/UNIX", "Linux/UNIX (Amazon VPC)", "Windows", "Windows (Amazon VPC)")
DEFAULT_PAGE = 1000


def _filters(params: dict[str, Any]) -> dict[str, list[str]]:
    found: dict[str, list[str]] = {}
    for item in params.get("Filters", []):
        found.setdefault(item.get("Name", ""), []).extend(item.get("Values", []))
    return found


def _accepts(patterns: list[str] | None, value: str) -> bool:
    return patterns is None or any(fnmatch.fnmatchcase(value, p) for p in patterns)


def _as_of(params: dict[str, Any]) -> datetime.datetime:
    now = datetime.datetime.now(datetime.timezone.utc)
    end = params.get("EndTime")
    if isinstance(end, datetime.datetime):
        end = end if end.tzinfo else end.replace(tzinfo=datetime.timezone.utc)
        now = min(now, end)
    return now.replace(minute=0, second=0, microsecond=0)


@extensions.operation("ec2", "DescribeSpotPriceHistory")
def describe_spot_price_history(call, bed) -> dict[str, Any]:
    params, filters = call.params, _filters(call.params)
    types = params.get("InstanceTypes") or sorted(prices.offered_in_region(call.region))
    products = params.get("ProductDescriptions") or list(PRODUCTS)
    zone = params.get("AvailabilityZone")
    stamp = _as_of(params)
    records = []
    for instance_type in types:
        if instance_type not in prices.offered_in_region(call.region) or \
                not _accepts(filters.get("instance-type"), instance_type):
            continue
        for az in prices.zones_offering(call.region, instance_type):
            if (zone and az != zone) or not _accepts(filters.get("availability-zone"), az):
                continue
            for product in products:
                if not _accepts(filters.get("product-description"), product):
                    continue
                price = prices.spot_usd(instance_type, call.region, az)
                if product.startswith("Windows"):
                    price = round(price * prices.on_demand_usd(instance_type, call.region, "Windows")
                                  / prices.on_demand_usd(instance_type, call.region), 6)
                records.append({"AvailabilityZone": az, "InstanceType": instance_type,
                                "ProductDescription": product, "SpotPrice": f"{price:.6f}", "Timestamp": stamp})
    items, token = page(records, params, DEFAULT_PAGE)
    return {"SpotPriceHistory": items, "NextToken": token}
