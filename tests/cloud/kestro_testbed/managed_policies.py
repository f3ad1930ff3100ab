"""AWS managed policies in moto's IAM (AmazonEC2FullAccess, AWSLambdaBasicExecutionRole ...).

moto can load its copy of the AWS managed policies (MOTO_IAM_LOAD_MANAGED_POLICIES), but it parses the
whole list again for every IAM backend it creates, and it creates one per partition of every account a
request touches: several seconds after each reset. Here the list is parsed once, and only the "aws"
partition gets the policies (the only partition the test bed serves).
"""

from __future__ import annotations

import datetime
import functools
import json

from moto.iam import models as iam_models


@functools.lru_cache(maxsize=None)
def _parsed() -> list[tuple[str, dict]]:
    from moto.iam.aws_managed_policies import aws_managed_policies_data

    data = json.loads(aws_managed_policies_data)
    return [(name, dict(entry, Document=json.dumps(entry.get("Document")))) for name, entry in data.items()]


def _init_aws_policies(self) -> list:
    if self.region_name != "aws":
        return []
    return [iam_models.AWSManagedPolicy(
        name, account_id=self.account_id, region=self.region_name,
        default_version_id=entry.get("DefaultVersionId"), path=entry.get("Path"),
        document=entry["Document"],
        create_date=datetime.datetime.fromisoformat(entry["CreateDate"]),
        update_date=datetime.datetime.fromisoformat(entry["UpdateDate"])) for name, entry in _parsed()]


iam_models.IAMBackend._init_aws_policies = _init_aws_policies
