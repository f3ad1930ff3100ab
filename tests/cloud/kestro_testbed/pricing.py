"""Pricing GetProducts for EC2 (moto has no Pricing service): price-list documents as AWS returns
them, for the types of moto's catalogue in every region that offers them.

Each type and region has one product per combination of operating system (Linux, Windows, RHEL,
SUSE), tenancy (Shared, Dedicated), capacity status (Used, UnusedCapacityReservation,
AllocatedCapacityReservation) and pre-installed software (NA, SQL Std), all with market option
OnDemand and an hourly OnDemand term priced by prices.on_demand_usd. Filters of every type are applied
to the product attributes (TERM_MATCH and EQUALS exact, CONTAINS, ANY_OF and NONE_OF with
comma-separated values); service codes other than AmazonEC2 have no products.
"""

from __future__ import annotations

import hashlib
import itertools
import json
from typing import Any, Iterator

from . import extensions, prices
from .errors import AwsError
from .paging import page

PUBLICATION_DATE = "2025-06-01T00:00:00Z"
EFFECTIVE_DATE = "2025-06-01T00:00:00Z"
ON_DEMAND_TERM = "JRTCKXETXF"
RATE_CODE = "6YS6EN2CT7"
DEFAULT_PAGE = 100
_VARIANTS = list(itertools.product(("Linux", "Windows", "RHEL", "SUSE"), ("Shared", "Dedicated"),
                                   ("Used", "UnusedCapacityReservation", "AllocatedCapacityReservation"),
                                   ("NA", "SQL Std")))
_LOCATIONS = {
    "us-east-1": "US East (N. Virginia)", "us-east-2": "US East (Ohio)", "us-west-1": "US West (N. California)",
    "us-west-2": "US West (Oregon)", "eu-west-1": "EU (Ireland)", "eu-west-2": "EU (London)",
    "eu-west-3": "EU (Paris)", "eu-central-1": "EU (Frankfurt)", "eu-north-1": "EU (Stockholm)",
    "ap-northeast-1": "Asia Pacific (Tokyo)", "ap-southeast-1": "Asia Pacific (Singapore)",
    "ap-southeast-2": "Asia Pacific (Sydney)", "ap-south-1": "Asia Pacific (Mumbai)",
    "ca-central-1": "Canada (Central)", "sa-east-1": "South America (Sao Paulo)",
}


def _sku(*parts: str) -> str:
    return hashlib.sha256("|".join(parts).encode()).hexdigest()[:16].upper()


def _attributes(instance_type: str, region: str, variant: tuple[str, ...]) -> dict[str, str]:
    info = prices.catalogue()[instance_type]
    os_name, tenancy, capacity, software = variant
    return {
        "servicecode": "AmazonEC2", "servicename": "Amazon Elastic Compute Cloud",
        "instanceType": instance_type, "instanceFamily": instance_type.split(".")[0],
        "vcpu": str(info.get("VCpuInfo", {}).get("DefaultVCpus", 0)),
        "memory": f"{info.get('MemoryInfo', {}).get('SizeInMiB', 0) / 1024:g} GiB",
        "regionCode": region, "location": _LOCATIONS.get(region, region), "locationType": "AWS Region",
        "operatingSystem": os_name, "tenancy": tenancy, "capacitystatus": capacity, "preInstalledSw": software,
        "marketoption": "OnDemand", "licenseModel": "No License required", "operation": "RunInstances",
        "usagetype": f"BoxUsage:{instance_type}", "productFamily": "Compute Instance",
    }


def _document(attributes: dict[str, str]) -> str:
    sku = _sku(*attributes.values())
    price = prices.on_demand_usd(attributes["instanceType"], attributes["regionCode"],
                                 attributes["operatingSystem"], attributes["tenancy"])
    term, rate = f"{sku}.{ON_DEMAND_TERM}", f"{sku}.{ON_DEMAND_TERM}.{RATE_CODE}"
    return json.dumps({
        "product": {"productFamily": attributes["productFamily"], "attributes": attributes, "sku": sku},
        "serviceCode": "AmazonEC2",
        "terms": {"OnDemand": {term: {
            "priceDimensions": {rate: {
                "unit": "Hrs", "endRange": "Inf", "beginRange": "0", "appliesTo": [], "rateCode": rate,
                "description": f"${price:.4f} per On Demand {attributes['operatingSystem']} "
                               f"{attributes['instanceType']} Instance Hour",
                "pricePerUnit": {"USD": f"{price:.10f}"}}},
            "sku": sku, "effectiveDate": EFFECTIVE_DATE, "offerTermCode": ON_DEMAND_TERM,
            "termAttributes": {}}}},
        "version": "20250601000000", "publicationDate": PUBLICATION_DATE,
    })


def _test(kind: str, actual: str | None, wanted: str) -> bool:
    if actual is None:
        return False
    if kind in ("TERM_MATCH", "EQUALS"):
        return actual == wanted
    if kind == "CONTAINS":
        return wanted in actual
    choices = [v.strip() for v in wanted.split(",")]
    return actual in choices if kind == "ANY_OF" else actual not in choices


def _exact(filters: list[dict[str, str]], field: str) -> str | None:
    return next((f["Value"] for f in filters if f["Field"] == field and f["Type"] in ("TERM_MATCH", "EQUALS")),
                None)


def _products(filters: list[dict[str, str]]) -> Iterator[str]:
    from moto.ec2.models.instance_types import INSTANCE_TYPE_OFFERINGS

    only_type, only_region = _exact(filters, "instanceType"), _exact(filters, "regionCode")
    regions = [only_region] if only_region else sorted(INSTANCE_TYPE_OFFERINGS["region"])
    for region in regions:
        offered = prices.offered_in_region(region)
        for instance_type in ([only_type] if only_type else sorted(offered)):
            if instance_type not in offered or instance_type not in prices.catalogue():
                continue
            for variant in _VARIANTS:
                attributes = _attributes(instance_type, region, variant)
                if all(_test(f["Type"], attributes.get(f["Field"]), f["Value"]) for f in filters):
                    yield _document(attributes)


@extensions.operation("pricing", "GetProducts")
def get_products(call, bed) -> dict[str, Any]:
    params = call.params
    version = params.get("FormatVersion", "aws_v1")
    if version != "aws_v1":
        raise AwsError("InvalidParameterException", f"Unsupported format version: {version}.")
    if call.region not in ("us-east-1", "eu-central-1", "ap-south-1"):
        raise AwsError("InvalidParameterException",
                       f"The Price List API is not available in {call.region}.")
    filters = params.get("Filters", [])
    found = _products(filters) if params.get("ServiceCode") == "AmazonEC2" else iter(())
    items, token = page(found, params, DEFAULT_PAGE, maximum=100, invalid_code="InvalidNextTokenException")
    return {"FormatVersion": version, "PriceList": items, "NextToken": token}
