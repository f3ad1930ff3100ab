"""Subnet deletion as AWS does it (moto deletes any subnet and leaves its route table association).

A subnet that still holds network interfaces (instances that are not terminated, file system mount
targets, load balancer nodes) cannot be deleted: DependencyViolation. Deleting a subnet removes its
route table association, so the route table can be deleted afterwards.
"""

from __future__ import annotations

from . import extensions
from .errors import AwsError


def _backend(call):
    from moto.ec2.models import ec2_backends

    return ec2_backends[call.account_id][call.region]


@extensions.before("ec2", "DeleteSubnet")
def _refuse_while_in_use(call, bed) -> None:
    subnet_id = call.params.get("SubnetId")
    for eni in list(_backend(call).enis.values()):
        # moto keeps the interfaces of terminated instances, which AWS deletes with the instance.
        instance = getattr(eni, "instance", None)
        if instance is not None and instance._state.name == "terminated":
            continue
        if getattr(eni.subnet, "id", None) == subnet_id:
            raise AwsError("DependencyViolation",
                           f"The subnet '{subnet_id}' has dependencies and cannot be deleted.")


@extensions.after("ec2", "DeleteSubnet")
def _drop_association(call, bed, reply) -> None:
    subnet_id = call.params.get("SubnetId")
    for table in list(_backend(call).route_tables.values()):
        for association_id, target in list(table._associations.items()):
            if target == subnet_id:
                del table._associations[association_id]
