"""Prices of moto's instance type catalogue, made up but stable: the same type, region and zone always
cost the same, zones of a region differ, and larger types cost more.

  on demand (Linux, shared): 0.024 USD per vCPU + 0.006 per GiB + 0.04 per GiB of accelerator memory,
      x0.8 on AWS processors, x0.9 on AMD, times a region factor (1.0 in us-east-1, us-east-2,
      us-west-2; 1.05 to 1.3 elsewhere); m5.large in us-east-1 is 0.096 as on AWS.
      Windows adds 0.046 per vCPU, Red Hat 0.06, SUSE 0.03; dedicated tenancy x1.1.
  spot: between 25% and 55% of the Linux on-demand price, fixed per type and zone.
"""

from __future__ import annotations

import functools
import hashlib
from typing import Any

from .instance_requirements import accelerators

_CHEAP_REGIONS = {"us-east-1", "us-east-2", "us-west-2"}
_OS_EXTRA = {"Linux": (0.0, 0.0), "Windows": (0.046, 0.0), "RHEL": (0.0, 0.06), "SUSE": (0.0, 0.03)}


def _fraction(*parts: str) -> float:
    digest = hashlib.sha256("|".join(parts).encode()).digest()
    return int.from_bytes(digest[:4], "big") / 2**32


def catalogue() -> dict[str, dict[str, Any]]:
    from moto.ec2.models.instance_types import INSTANCE_TYPES

    return INSTANCE_TYPES


@functools.lru_cache(maxsize=None)
def offered_in_region(region: str) -> frozenset[str]:
    from moto.ec2.models.instance_types import INSTANCE_TYPE_OFFERINGS

    return frozenset(o["InstanceType"] for o in INSTANCE_TYPE_OFFERINGS["region"].get(region, []))


@functools.lru_cache(maxsize=None)
def zones_offering(region: str, instance_type: str) -> tuple[str, ...]:
    """The zones of a region where a type is offered, in zone order."""
    from moto.ec2.models.instance_types import INSTANCE_TYPE_OFFERINGS

    return tuple(sorted(o["Location"] for o in INSTANCE_TYPE_OFFERINGS["availability-zone"].get(region, [])
                        if o["InstanceType"] == instance_type))


def region_factor(region: str) -> float:
    return 1.0 if region in _CHEAP_REGIONS else round(1.05 + 0.25 * _fraction("region", region), 2)


def on_demand_usd(instance_type: str, region: str, operating_system: str = "Linux",
                  tenancy: str = "Shared") -> float:
    info = catalogue()[instance_type]
    vcpus = info.get("VCpuInfo", {}).get("DefaultVCpus", 0)
    gib = info.get("MemoryInfo", {}).get("SizeInMiB", 0) / 1024
    accelerator_gib = sum(a["memory"] for a in accelerators(info)) / 1024
    price = 0.024 * vcpus + 0.006 * gib + 0.04 * accelerator_gib
    price *= {"AWS": 0.8, "AMD": 0.9}.get(info.get("ProcessorInfo", {}).get("Manufacturer"), 1.0)
    per_vcpu, flat = _OS_EXTRA.get(operating_system, (0.0, 0.0))
    price = (price + per_vcpu * vcpus + flat) * region_factor(region)
    return round(price * (1.1 if tenancy == "Dedicated" else 1.0), 4)


def spot_usd(instance_type: str, region: str, zone: str) -> float:
    share = 0.25 + 0.3 * _fraction("spot", instance_type, zone)
    return round(on_demand_usd(instance_type, region) * share, 6)
