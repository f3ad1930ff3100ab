"""EC2 GetInstanceTypesFromInstanceRequirements over moto's instance type catalogue (moto lacks it).

The types offered in the call's region are matched on the criteria attribute-based selection defines:
architectures and virtualization types; vCPUs, memory and memory per vCPU; CPU manufacturers;
accelerator names, types, manufacturers, count and total memory; bare metal, burstable performance
and local storage ("included", "required", "excluded", with AWS's defaults: bare metal and burstable
types excluded, local storage included); instance generations; allowed and excluded type patterns.
Price-related criteria only shape fleets on AWS and are accepted without effect. Results come sorted
by type name, 100 to a page unless MaxResults says otherwise.
"""

from __future__ import annotations

import fnmatch
from typing import Any

from . import extensions
from .errors import AwsError
from .paging import page

_CPU_MAKERS = {"Intel": "intel", "AMD": "amd", "AWS": "amazon-web-services", "Apple": "apple"}
_ACCELERATOR_MAKERS = {"NVIDIA": "nvidia", "AWS": "amazon-web-services", "AMD": "amd", "Xilinx": "xilinx",
                       "Habana": "habana"}
DEFAULT_PAGE = 100


def _norm(name: str) -> str:
    return name.lower().replace(" ", "-")


def accelerators(info: dict[str, Any]) -> list[dict[str, Any]]:
    """The accelerators of a catalogue entry: type, manufacturer, name, count and total memory."""
    found = []
    groups = [("gpu", info.get("GpuInfo", {}).get("Gpus", [])),
              ("fpga", info.get("FpgaInfo", {}).get("Fpgas", [])),
              ("media", info.get("MediaAcceleratorInfo", {}).get("Accelerators", []))]
    # Inferentia types list their chips twice (Neuron and inference accelerator info): count once.
    neuron = info.get("NeuronInfo", {}).get("NeuronDevices", [])
    groups.append(("inference", neuron or info.get("InferenceAcceleratorInfo", {}).get("Accelerators", [])))
    for kind, devices in groups:
        for device in devices:
            count = device.get("Count", 0)
            found.append({"type": kind, "maker": _ACCELERATOR_MAKERS.get(device.get("Manufacturer", "AWS"), ""),
                          "name": _norm(device.get("Name", "")), "count": count,
                          "memory": device.get("MemoryInfo", {}).get("SizeInMiB", 0) * count})
    return found


def _in_range(value: float, bounds: dict[str, Any] | None) -> bool:
    if not bounds:
        return True
    return bounds.get("Min", value) <= value <= bounds.get("Max", value)


def _tri_state(setting: str, has: bool) -> bool:
    return {"required": has, "excluded": not has}.get(setting, True)


def _accelerators_match(info: dict[str, Any], req: dict[str, Any]) -> bool:
    devices = accelerators(info)
    for key, field in (("AcceleratorTypes", "type"), ("AcceleratorManufacturers", "maker"),
                       ("AcceleratorNames", "name")):
        if req.get(key):
            devices = [d for d in devices if d[field] in req[key]]
    filtered = any(req.get(k) for k in ("AcceleratorTypes", "AcceleratorManufacturers", "AcceleratorNames"))
    if filtered and not devices:
        return False
    return (_in_range(sum(d["count"] for d in devices), req.get("AcceleratorCount"))
            and _in_range(sum(d["memory"] for d in devices), req.get("AcceleratorTotalMemoryMiB")))


def matches(info: dict[str, Any], architectures: list[str], virtualization: list[str],
            req: dict[str, Any]) -> bool:
    """True when a catalogue entry satisfies the request."""
    name = info["InstanceType"]
    processor = info.get("ProcessorInfo", {})
    vcpus = info.get("VCpuInfo", {}).get("DefaultVCpus", 0)
    mib = info.get("MemoryInfo", {}).get("SizeInMiB", 0)
    checks = (
        not architectures or set(architectures) & set(processor.get("SupportedArchitectures", [])),
        not virtualization or set(virtualization) & set(info.get("SupportedVirtualizationTypes", [])),
        _in_range(vcpus, req.get("VCpuCount")),
        _in_range(mib, req.get("MemoryMiB")),
        vcpus and _in_range(mib / 1024 / vcpus, req.get("MemoryGiBPerVCpu")),
        not req.get("CpuManufacturers")
        or _CPU_MAKERS.get(processor.get("Manufacturer")) in req["CpuManufacturers"],
        _tri_state(req.get("BareMetal", "excluded"), bool(info.get("BareMetal"))),
        _tri_state(req.get("BurstablePerformance", "excluded"),
                   bool(info.get("BurstablePerformanceSupported"))),
        _tri_state(req.get("LocalStorage", "included"), bool(info.get("InstanceStorageSupported"))),
        not req.get("InstanceGenerations")
        or ("current" if info.get("CurrentGeneration") else "previous") in req["InstanceGenerations"],
        not req.get("AllowedInstanceTypes")
        or any(fnmatch.fnmatchcase(name, p) for p in req["AllowedInstanceTypes"]),
        not any(fnmatch.fnmatchcase(name, p) for p in req.get("ExcludedInstanceTypes", [])),
        _accelerators_match(info, req),
    )
    return all(checks)


def offered_types(region: str) -> list[dict[str, Any]]:
    """Catalogue entries of the types offered in a region, sorted by name."""
    from moto.ec2.models.instance_types import INSTANCE_TYPE_OFFERINGS, INSTANCE_TYPES

    names = {o["InstanceType"] for o in INSTANCE_TYPE_OFFERINGS["region"].get(region, [])}
    return [INSTANCE_TYPES[n] for n in sorted(names) if n in INSTANCE_TYPES]


@extensions.operation("ec2", "GetInstanceTypesFromInstanceRequirements")
def get_instance_types_from_instance_requirements(call, bed) -> dict[str, Any]:
    params = call.params
    req = params.get("InstanceRequirements", {})
    if req.get("AllowedInstanceTypes") and req.get("ExcludedInstanceTypes"):
        raise AwsError("InvalidParameterCombination",
                       "You can specify either AllowedInstanceTypes or ExcludedInstanceTypes, but not both.")
    for key in ("VCpuCount", "MemoryMiB"):
        if "Min" not in req.get(key, {}):
            raise AwsError("MissingParameter", f"The request must contain the parameter {key}.Min")
    names = [info["InstanceType"] for info in offered_types(call.region)
             if matches(info, params.get("ArchitectureTypes", []), params.get("VirtualizationTypes", []), req)]
    items, token = page(names, params, DEFAULT_PAGE)
    return {"InstanceTypes": [{"InstanceType": n} for n in items], "NextToken": token}
