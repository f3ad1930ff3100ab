"""Spot instances launched by RunInstances, as AWS keeps them (moto marks the instance "spot" and
nothing more).

A RunInstances call with InstanceMarketOptions.MarketType "spot" creates one spot instance request per
instance, with the SpotOptions given (type, interruption behaviour, max price; AWS's defaults:
one-time, terminate, the on-demand price), and the instance carries its SpotInstanceRequestId. Stop
interruption behaviour needs a persistent request, as on AWS. The request follows its instance:
stopping disables it, starting makes it active again, terminating reopens a persistent request and
closes a one-time one. Cancelled requests stay visible with state "cancelled"; cancelling or describing
an unknown request id is refused with InvalidSpotInstanceRequestID.NotFound.
"""

from __future__ import annotations

from typing import Any

from moto.ec2.exceptions import EC2ClientError, InvalidParameterCombination
from moto.ec2.models.spot_requests import SpotInstanceRequest, SpotRequestBackend
from moto.ec2.responses.instances import InstanceResponse
from moto.ec2.utils import random_spot_request_id

from . import extensions, prices


class _NotFound(EC2ClientError):
    def __init__(self, request_id: str) -> None:
        super().__init__("InvalidSpotInstanceRequestID.NotFound",
                         f"The spot instance request ID '{request_id}' does not exist")


class _LaunchedSpotRequest(SpotInstanceRequest):
    """A spot request for an instance that RunInstances has already launched."""

    def __init__(self, backend: Any, instance: Any, options: dict[str, Any], tags: dict[str, Any]) -> None:
        self._launched = instance
        spot = options.get("SpotOptions", {})
        price = spot.get("MaxPrice")
        if not price and instance.instance_type in prices.catalogue():  # AWS's default: the on-demand price
            price = f"{prices.on_demand_usd(instance.instance_type, backend.region_name):.6f}"
        super().__init__(
            backend, random_spot_request_id(), price or "0", instance.image_id,
            spot.get("SpotInstanceType", "one-time"), None, spot.get("ValidUntil"), None, None,
            instance.key_name, [g.id for g in instance.security_groups], None, instance.instance_type,
            instance._placement.zone, None, None, False, instance.subnet_id, tags, None,
            spot.get("InstanceInterruptionBehavior", "terminate"))

    def launch_instance(self) -> Any:
        return self._launched


_original_run_instances = InstanceResponse.run_instances


def _run_instances(self: InstanceResponse) -> Any:
    options = self._get_param("InstanceMarketOptions", {}) or {}
    spot = options.get("SpotOptions", {}) or {}
    stops = spot.get("InstanceInterruptionBehavior") in ("stop", "hibernate")
    persistent = spot.get("SpotInstanceType", "one-time") == "persistent"
    if options.get("MarketType") == "spot" and stops and not persistent:
        raise InvalidParameterCombination(
            "The stop and hibernate interruption behaviors require a persistent spot instance request.")
    result = _original_run_instances(self)
    if options.get("MarketType") == "spot":
        tags = self._parse_tag_specification()
        for instance in result.result.instances:
            request = _LaunchedSpotRequest(self.ec2_backend, instance, options, tags)
            self.ec2_backend.spot_instance_requests[request.id] = request
            instance.spot_instance_request_id = request.id
            instance.instance_lifecycle = "spot"
    return result


def _cancel(self: SpotRequestBackend, request_ids: list[str]) -> list[SpotInstanceRequest]:
    requests = [self.spot_instance_requests.get(i) or _raise(_NotFound(i)) for i in request_ids]
    for request in requests:
        running = request.state == "active"
        request.state = "cancelled"
        request._status_code = ("request-canceled-and-instance-running" if running
                                else "canceled-before-fulfillment")
    return requests


def _describe(self: SpotRequestBackend, filters: Any = None,
              spot_instance_ids: list[str] | None = None) -> list[SpotInstanceRequest]:
    for request_id in spot_instance_ids or []:
        if request_id not in self.spot_instance_requests:
            raise _NotFound(request_id)
    return _original_describe(self, filters=filters, spot_instance_ids=spot_instance_ids)


def _raise(error: Exception) -> Any:
    raise error


_original_describe = SpotRequestBackend.describe_spot_instance_requests
InstanceResponse.run_instances = _run_instances
SpotRequestBackend.cancel_spot_instance_requests = _cancel
SpotRequestBackend.describe_spot_instance_requests = _describe

# Instance state change -> (state, status code) of a request, by request type.
_FOLLOW = {
    "StopInstances": {"persistent": ("disabled", "instance-stopped-by-user")},
    "StartInstances": {"persistent": ("active", "fulfilled")},
    "TerminateInstances": {"persistent": ("open", "instance-terminated-by-user"),
                           "one-time": ("closed", "instance-terminated-by-user")},
}


def _follow(call: Any, bed: Any, reply: Any) -> None:
    from moto.ec2.models import ec2_backends

    backend = ec2_backends[call.account_id][call.region]
    changes = _FOLLOW[call.operation]
    for request in list(backend.spot_instance_requests.values()):
        if request.state == "cancelled" or request.instance.id not in call.params.get("InstanceIds", []):
            continue
        if request.type in changes:
            request.state, request._status_code = changes[request.type]


for _operation in _FOLLOW:
    extensions.after("ec2", _operation)(_follow)
