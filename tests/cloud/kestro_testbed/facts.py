"""Facts about a call that its parameters imply without naming them, for rules and the call log.

A launch names its zone through Placement, or only through the subnet it is placed in (the system
launches workers by subnet), and an on-demand launch names no market at all. Rules match these facts
under "@" names next to the parameters: {"@zone": "us-east-1a", "@market": "on-demand"}.
"""

from __future__ import annotations

from typing import Any

from .rules import values_at


def _subnet_zone(call: Any, subnet_id: str) -> str | None:
    from moto.ec2.models import ec2_backends

    try:
        return ec2_backends[call.account_id][call.region].get_subnet(subnet_id).availability_zone
    except Exception:  # noqa: BLE001 - an unknown subnet is the launch's own error, answered later
        return None


def _launch(call: Any) -> dict[str, Any]:
    params = call.params
    zone = values_at(params, "Placement.AvailabilityZone")
    subnets = values_at(params, "SubnetId") or values_at(params, "NetworkInterfaces.SubnetId")
    if not zone and subnets:
        zone = [z for z in (_subnet_zone(call, s) for s in subnets) if z]
    market = values_at(params, "InstanceMarketOptions.MarketType")
    return {"zone": zone[0] if zone else None, "market": market[0] if market else "on-demand",
            "instance_type": params.get("InstanceType")}


_BY_OPERATION = {("ec2", "RunInstances"): _launch}


def facts(call: Any) -> dict[str, Any]:
    """The "@" facts of a call (empty for calls that have none)."""
    derive = _BY_OPERATION.get((call.service, call.operation))
    return {f"@{k}": v for k, v in derive(call).items()} if derive and not call.parse_error else {}
