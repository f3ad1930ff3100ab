"""EC2 Capacity Blocks for ML and capacity reservations (moto lacks them all):
DescribeCapacityBlockOfferings, PurchaseCapacityBlock, DescribeCapacityBlockExtensionOfferings,
PurchaseCapacityBlockExtension and DescribeCapacityReservations.

Offerings exist for the types that list the "capacity-block" usage class and are offered in the region:
blocks start at 11:30 UTC on each of the first three days of the asked start range (not before now) and
must end by the end of the range. Durations follow AWS's rule: whole days from 1 to 7, then whole weeks
up to 26. An offering can be bought once, as a reservation of type "capacity-block" that is "scheduled"
until it starts, "active" until it ends and "expired" after. An extension starts where the block ends.
State is kept per account and region, and cleared by a reset.
"""

from __future__ import annotations

import datetime
import fnmatch
import hashlib
import secrets
import threading
from typing import Any

from . import extensions, prices
from .errors import AwsError
from .paging import page

_lock = threading.Lock()
_offerings: dict[tuple[str, str], dict[str, dict[str, Any]]] = {}  # (account, region) -> id -> offering
_extensions: dict[tuple[str, str], dict[str, dict[str, Any]]] = {}
_reservations: dict[tuple[str, str], dict[str, dict[str, Any]]] = {}
_bought: set[str] = set()

START_TIME = datetime.time(11, 30)
FIRST_DAYS = 3
MAX_INSTANCES = 64
DEFAULT_PAGE = 1000
_UTC = datetime.timezone.utc
_FILTERS = {"instance-type": "InstanceType", "availability-zone": "AvailabilityZone", "state": "State",
            "instance-platform": "InstancePlatform", "tenancy": "Tenancy", "owner-id": "OwnerId",
            "end-date-type": "EndDateType", "instance-match-criteria": "InstanceMatchCriteria",
            "reservation-type": "ReservationType"}


@extensions.on_reset
def _reset() -> None:
    with _lock:
        for store in (_offerings, _extensions, _reservations):
            store.clear()
        _bought.clear()


def _now() -> datetime.datetime:
    return datetime.datetime.now(_UTC)


def _utc(value: Any) -> datetime.datetime | None:
    if not isinstance(value, datetime.datetime):
        return None
    return value if value.tzinfo else value.replace(tzinfo=_UTC)


def _id(prefix: str, *parts: Any) -> str:
    return prefix + hashlib.sha256("|".join(map(str, parts)).encode()).hexdigest()[:17]


def check_duration(hours: int) -> None:
    """InvalidParameterValue unless `hours` is 1 to 7 whole days or 1 to 26 whole weeks."""
    days, rest = divmod(hours, 24)
    if rest or days < 1 or (days > 7 and days % 7) or days > 182:
        raise AwsError("InvalidParameterValue", f"The capacity duration of {hours} hours is not supported. "
                       "Specify 1 to 7 days, or 1 to 26 weeks, in hours.")


def _supports_blocks(instance_type: str, region: str) -> bool:
    info = prices.catalogue().get(instance_type, {})
    return "capacity-block" in info.get("SupportedUsageClasses", []) and \
        instance_type in prices.offered_in_region(region)


def _zone_id(region: str, zone: str) -> str:
    from moto.ec2.models.availability_zones_and_regions import RegionsAndZonesBackend

    return next((z.zone_id for z in RegionsAndZonesBackend.zones.get(region, []) if z.name == zone), "")


def _fee(instance_type: str, region: str, count: int, hours: int) -> str:
    return f"{prices.on_demand_usd(instance_type, region) * count * hours:.2f}"


def _block_starts(params: dict[str, Any]) -> list[datetime.datetime]:
    earliest = max(_utc(params.get("StartDateRange")) or _now(), _now())
    first = datetime.datetime.combine(earliest.date(), START_TIME, _UTC)
    if first < earliest:
        first += datetime.timedelta(days=1)
    return [first + datetime.timedelta(days=d) for d in range(FIRST_DAYS)]


@extensions.operation("ec2", "DescribeCapacityBlockOfferings")
def describe_capacity_block_offerings(call, bed) -> dict[str, Any]:
    params, key = call.params, (call.account_id, call.region)
    hours, instance_type, count = params["CapacityDurationHours"], params.get("InstanceType"), \
        params.get("InstanceCount", 1)
    check_duration(hours)
    if not instance_type:
        raise AwsError("MissingParameter", "The request must contain the parameter InstanceType")
    if not 1 <= count <= MAX_INSTANCES:
        raise AwsError("InvalidParameterValue", f"The instance count {count} is not supported.")
    start, end = _utc(params.get("StartDateRange")), _utc(params.get("EndDateRange"))
    if start and end and end < start:
        raise AwsError("InvalidParameterValue", "EndDateRange must not be earlier than StartDateRange.")
    zones = ()
    if _supports_blocks(instance_type, call.region):
        zones = prices.zones_offering(call.region, instance_type)
    found = []
    for day, begin in enumerate(_block_starts(params) if zones else []):
        finish = begin + datetime.timedelta(hours=hours)
        if end and finish > end:
            continue
        zone = zones[day % len(zones)]
        found.append({
            "CapacityBlockOfferingId": _id("cb-", call.account_id, call.region, instance_type, count, begin,
                                           hours),
            "InstanceType": instance_type, "AvailabilityZone": zone, "InstanceCount": count,
            "StartDate": begin, "EndDate": finish, "CapacityBlockDurationHours": hours,
            "CapacityBlockDurationMinutes": 0, "UpfrontFee": _fee(instance_type, call.region, count, hours),
            "CurrencyCode": "USD", "Tenancy": "default"})
    with _lock:
        _offerings.setdefault(key, {}).update({o["CapacityBlockOfferingId"]: o for o in found})
    items, token = page(found, params, DEFAULT_PAGE, maximum=1000)
    return {"CapacityBlockOfferings": items, "NextToken": token}


def _tags(params: dict[str, Any]) -> list[dict[str, str]]:
    tags = []
    for tag_set in params.get("TagSpecifications", []):
        if tag_set.get("ResourceType") != "capacity-reservation":
            raise AwsError("InvalidParameterValue", f"'{tag_set.get('ResourceType')}' is not a valid taggable "
                                                    "resource type for this operation.")
        tags += tag_set.get("Tags", [])
    return tags


@extensions.operation("ec2", "PurchaseCapacityBlock")
def purchase_capacity_block(call, bed) -> dict[str, Any]:
    from botocore.session import get_session

    params, key = call.params, (call.account_id, call.region)
    platforms = get_session().get_service_model("ec2").shape_for("CapacityReservationInstancePlatform").enum
    if params["InstancePlatform"] not in platforms:
        raise AwsError("InvalidParameterValue", f"Invalid instance platform: {params['InstancePlatform']}.")
    tags = _tags(params)
    offering_id = params["CapacityBlockOfferingId"]
    with _lock:
        offering = _offerings.get(key, {}).get(offering_id)
        if offering is None or offering_id in _bought:
            raise AwsError("InvalidParameterValue",
                           f"The Capacity Block offering {offering_id} is not available.")
        _bought.add(offering_id)
        reservation_id = "cr-" + secrets.token_hex(9)[:17]
        reservation = {
            "CapacityReservationId": reservation_id, "OwnerId": call.account_id,
            "CapacityReservationArn": f"arn:aws:ec2:{call.region}:{call.account_id}:capacity-reservation/"
                                      f"{reservation_id}",
            "AvailabilityZoneId": _zone_id(call.region, offering["AvailabilityZone"]),
            "InstanceType": offering["InstanceType"], "InstancePlatform": params["InstancePlatform"],
            "AvailabilityZone": offering["AvailabilityZone"], "Tenancy": "default",
            "TotalInstanceCount": offering["InstanceCount"],
            "AvailableInstanceCount": offering["InstanceCount"],
            "EbsOptimized": True, "EphemeralStorage": False, "StartDate": offering["StartDate"],
            "EndDate": offering["EndDate"], "EndDateType": "limited", "InstanceMatchCriteria": "targeted",
            "CreateDate": _now(), "Tags": tags, "ReservationType": "capacity-block",
            "CapacityBlockId": "cb-" + reservation_id[3:]}
        _reservations.setdefault(key, {})[reservation_id] = reservation
    return {"CapacityReservation": _with_state(reservation), "CapacityBlocks": []}


def _with_state(reservation: dict[str, Any]) -> dict[str, Any]:
    now = _now()
    if now < reservation["StartDate"]:
        return dict(reservation, State="scheduled")
    return dict(reservation, State="active" if now < reservation["EndDate"] else "expired")


def _filter_accepts(reservation: dict[str, Any], name: str, values: list[str]) -> bool:
    if name.startswith("tag:"):
        actual = [t["Value"] for t in reservation["Tags"] if t["Key"] == name[4:]]
    elif name == "tag-key":
        actual = [t["Key"] for t in reservation["Tags"]]
    elif name in _FILTERS:
        actual = [str(reservation.get(_FILTERS[name]))]
    else:
        raise AwsError("InvalidParameterValue", f"The filter '{name}' is invalid")
    return any(fnmatch.fnmatchcase(a, v) for a in actual for v in values)


@extensions.operation("ec2", "DescribeCapacityReservations")
def describe_capacity_reservations(call, bed) -> dict[str, Any]:
    params, key = call.params, (call.account_id, call.region)
    with _lock:
        reservations = [_with_state(r) for r in _reservations.get(key, {}).values()]
    wanted = params.get("CapacityReservationIds")
    if wanted:
        missing = [i for i in wanted if i not in {r["CapacityReservationId"] for r in reservations}]
        if missing:
            raise AwsError("InvalidCapacityReservationId.NotFound",
                           f"The capacity reservation ID '{missing[0]}' does not exist")
        reservations = [r for r in reservations if r["CapacityReservationId"] in wanted]
    for item in params.get("Filters", []):
        reservations = [r for r in reservations if _filter_accepts(r, item["Name"], item.get("Values", []))]
    items, token = page(reservations, params, DEFAULT_PAGE, maximum=1000)
    return {"CapacityReservations": items, "NextToken": token}


def _reservation(key: tuple[str, str], reservation_id: str) -> dict[str, Any]:
    reservation = _reservations.get(key, {}).get(reservation_id)
    if reservation is None:
        raise AwsError("InvalidCapacityReservationId.NotFound",
                       f"The capacity reservation ID '{reservation_id}' does not exist")
    return reservation


@extensions.operation("ec2", "DescribeCapacityBlockExtensionOfferings")
def describe_capacity_block_extension_offerings(call, bed) -> dict[str, Any]:
    params, key = call.params, (call.account_id, call.region)
    hours = params["CapacityBlockExtensionDurationHours"]
    check_duration(hours)
    with _lock:
        reservation = _with_state(_reservation(key, params["CapacityReservationId"]))
        found = []
        if reservation["State"] != "expired":
            begin, finish = reservation["EndDate"], reservation["EndDate"] + datetime.timedelta(hours=hours)
            found.append({
                "CapacityBlockExtensionOfferingId": _id("cbe-", reservation["CapacityReservationId"], begin,
                                                        hours),
                "InstanceType": reservation["InstanceType"], "InstanceCount": reservation["TotalInstanceCount"],
                "AvailabilityZone": reservation["AvailabilityZone"],
                "AvailabilityZoneId": reservation["AvailabilityZoneId"], "StartDate": reservation["StartDate"],
                "CapacityBlockExtensionStartDate": begin, "CapacityBlockExtensionEndDate": finish,
                "CapacityBlockExtensionDurationHours": hours, "CurrencyCode": "USD", "Tenancy": "default",
                "UpfrontFee": _fee(reservation["InstanceType"], call.region, reservation["TotalInstanceCount"],
                                   hours)})
        owner = reservation["CapacityReservationId"]
        _extensions.setdefault(key, {}).update(
            {o["CapacityBlockExtensionOfferingId"]: dict(o, CapacityReservationId=owner) for o in found})
    items, token = page(found, params, DEFAULT_PAGE, maximum=1000)
    return {"CapacityBlockExtensionOfferings": items, "NextToken": token}


@extensions.operation("ec2", "PurchaseCapacityBlockExtension")
def purchase_capacity_block_extension(call, bed) -> dict[str, Any]:
    params, key = call.params, (call.account_id, call.region)
    offering_id = params["CapacityBlockExtensionOfferingId"]
    with _lock:
        reservation = _reservation(key, params["CapacityReservationId"])
        offering = _extensions.get(key, {}).get(offering_id)
        if offering is None or offering_id in _bought or \
                offering["CapacityReservationId"] != reservation["CapacityReservationId"] or \
                offering["CapacityBlockExtensionStartDate"] != reservation["EndDate"]:
            raise AwsError("InvalidParameterValue",
                           f"The Capacity Block extension offering {offering_id} is not available.")
        _bought.add(offering_id)
        reservation["EndDate"] = offering["CapacityBlockExtensionEndDate"]
    return {"CapacityBlockExtensions": [{
        "CapacityReservationId": reservation["CapacityReservationId"],
        "InstanceType": offering["InstanceType"], "InstanceCount": offering["InstanceCount"],
        "AvailabilityZone": offering["AvailabilityZone"], "AvailabilityZoneId": offering["AvailabilityZoneId"],
        "CapacityBlockExtensionOfferingId": offering_id,
        "CapacityBlockExtensionDurationHours": offering["CapacityBlockExtensionDurationHours"],
        "CapacityBlockExtensionStatus": "payment-succeeded", "CapacityBlockExtensionPurchaseDate": _now(),
        "CapacityBlockExtensionStartDate": offering["CapacityBlockExtensionStartDate"],
        "CapacityBlockExtensionEndDate": offering["CapacityBlockExtensionEndDate"],
        "UpfrontFee": offering["UpfrontFee"], "CurrencyCode": "USD"}]}
